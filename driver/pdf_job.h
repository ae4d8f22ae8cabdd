// A PDF job: the pages the job chose, checked, laid out and handed on to the
// backend, a page at a time.
//
// The document is read twice, and one page's words are held at most. The
// first walk finds the text's left and right edges over every page printed
// (they are scaled onto the printer's columns, alike on every page) and
// whether there is any text at all, so that a document with nothing to
// print is refused before a byte is sent; the second lays each page out and
// hands it on as it is made. Pages the page tree claims but poppler cannot
// create are never printed, not even blank: a WARNING: gives the count
// claimed and the count there is.
#ifndef KESTRUP_DRIVER_PDF_JOB_H
#define KESTRUP_DRIVER_PDF_JOB_H

#include "filter.h"
#include "pdf_text.h"

// The filter's exit status; every refusal has its ERROR: line.
int imprime_pdf(const Pdf &pdf, const Trabalho &trabalho);

#endif
