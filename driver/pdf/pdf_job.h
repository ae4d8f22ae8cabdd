// A PDF job: the pages the job chose, checked, laid out and handed on to the
// backend, a page at a time, in one walk over the document.
//
// Each page is read once: its words are laid out and handed on before the
// next page is read, so the first page is on its way while the rest are
// still to come and one page's words are held at most. The text's left and
// right edges are scaled onto the printer's columns: those of the pages
// printed so far, which a later page only widens (a document's first page
// usually spans its text width, and every page after it lines up with it).
// Nothing is sent before the first page that shows text: the blank pages
// before it are held back as a count, so that a document with nothing to
// print is refused, at its end, without a byte sent. Pages the page tree
// claims but poppler cannot create are never printed, not even blank: a
// WARNING: gives the count claimed and the count there is.
#ifndef KESTRUP_DRIVER_PDF_JOB_H
#define KESTRUP_DRIVER_PDF_JOB_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/cups/filter.h"
#include "driver/text/layout.h"
#include "driver/pdf/pdf_text.h"

namespace morvane::driver {

// The walk's verdict, in the filter's lines (ERROR:, WARNING:, each ending
// in a line feed), so that the filter and the printer application say the
// same; both are known at the document's end.
struct PassagemPdf {
    std::string erro;                 // nothing to print: the reason (nothing was sent); empty otherwise
    std::vector<std::string> avisos;  // what was printed all the same
    int impressas = 0;                // pages handed on; -1 when `envia` stopped the walk
};

// Examines and converts the pages the job chose in one walk, each page's
// text to `envia` as it is made, in order; `envia` may stop the walk by
// returning false.
PassagemPdf passa_pdf(const Pdf &pdf, const Formato &formato, const Intervalos &paginas,
                      const std::function<bool(std::string_view)> &envia);

// The filter's exit status; every refusal has its ERROR: line.
int imprime_pdf(const Pdf &pdf, const Trabalho &trabalho);

}  // namespace morvane::driver

#endif
