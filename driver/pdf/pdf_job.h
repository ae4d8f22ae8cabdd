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

#include <functional>
#include <string>
#include <vector>

#include "driver/cups/filter.h"
#include "driver/text/layout.h"
#include "driver/pdf/pdf_text.h"

// The first walk's verdict, in the filter's lines (ERROR:, WARNING:, each
// ending in a line feed), so that the filter and the printer application
// say the same.
struct ExamePdf {
    std::string erro;                 // nothing to print: the reason; empty otherwise
    std::vector<std::string> avisos;  // what is printed all the same
    Area area;                        // the text's edges over the pages printed
};
ExamePdf examina_pdf(const Pdf &pdf, const Formato &formato, const Intervalos &paginas);

// The second walk: each page's text, in order, to `envia`, which may stop
// the walk by returning false. Result: the pages handed on, -1 when `envia`
// stopped it.
int converte_pdf(const Pdf &pdf, const Formato &formato, const Intervalos &paginas, const Area &area,
                 const std::function<bool(const std::string &)> &envia);

// The filter's exit status; every refusal has its ERROR: line.
int imprime_pdf(const Pdf &pdf, const Trabalho &trabalho);

#endif
