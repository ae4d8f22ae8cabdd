// A PDF's words by page, through poppler: the PDF library of the system,
// not a parser of this project's own.
#ifndef KESTRUP_DRIVER_PDF_TEXT_H
#define KESTRUP_DRIVER_PDF_TEXT_H

#include <string>
#include <vector>

#include "codepage.h"
#include "layout.h"

enum class LeituraPdf { lido, danificado, protegido };

struct TextoPdf {
    LeituraPdf leitura = LeituraPdf::danificado;
    // Each page's words, their characters as the code page prints them.
    std::vector<std::vector<Palavra>> paginas;
};

// poppler's complaints about the file go to standard error as DEBUG: lines.
TextoPdf le_pdf(std::string bytes, Codificacao codificacao);

#endif
