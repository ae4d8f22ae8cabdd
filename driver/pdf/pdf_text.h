// A PDF's words, page by page, through poppler: the PDF library of the
// system, not a parser of this project's own. Only one page's words are
// held at a time, so the memory follows the document's bytes and its
// largest page, not its text.
#ifndef KESTRUP_DRIVER_PDF_TEXT_H
#define KESTRUP_DRIVER_PDF_TEXT_H

#include <functional>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "driver/text/codepage.h"
#include "driver/text/layout.h"

namespace poppler {
class document;
}

namespace morvane::driver {


enum class LeituraPdf { lido, danificado, protegido };

struct FechaPoppler {
    void operator()(poppler::document *documento) const;
};

// An open PDF: poppler's document, which holds the bytes it was given.
// A file mapped into memory for poppler to read (abre_pdf_de()).
struct Mapeado {
    const char *bytes = nullptr;
    std::size_t tamanho = 0;
    Mapeado() = default;
    Mapeado(const Mapeado &) = delete;
    Mapeado &operator=(const Mapeado &) = delete;
    ~Mapeado();
    // Lets go of the pages read so far: the file stays mapped, and a page
    // poppler reads again comes back from the page cache.
    void esquece() const;
};

struct Pdf {
    LeituraPdf leitura = LeituraPdf::danificado;
    // The page count the page tree declares, as poppler reports it: it may
    // claim pages the file does not hold.
    int paginas_declaradas = 0;
    // Before the document, which reads it, so that it goes after it.
    std::unique_ptr<Mapeado> mapeado;
    std::unique_ptr<poppler::document, FechaPoppler> documento;
    // Some font's program could not be read (font_map.h): its characters
    // are left out of the words.
    bool fontes_ilegiveis = false;
};

// The document's fonts without a Unicode map given theirs (font_map.h),
// then opened by poppler. poppler's complaints about the file go to
// standard error as DEBUG: lines.
Pdf abre_pdf(std::string bytes);

// The same for the document in a regular file open on `descritor` (which
// stays the caller's): read where it lies, never copied into memory. qpdf
// reads what it needs of the file; poppler reads it mapped into memory
// (its own file reading makes a system call every 256 bytes, which costs
// more than the rest of a page's reading), and the walk lets go of what
// it read of the mapping every few pages, so that the memory does not grow
// with the document's size.
Pdf abre_pdf_de(int descritor);

// Below this many points across or down, a page has no room for a single
// line of text: poppler drops every character that falls outside the page's
// box, so such a page reads as empty whatever it draws. The smallest page
// the usual PDF viewers accept is this size too.
inline constexpr double menor_lado_de_pagina = 3.0;
// Above this many points (a kilometre and more) a box is no page but a
// damaged number: poppler's placing of characters loses them on it.
inline constexpr double maior_lado_de_pagina = 3.0e6;

struct PaginaPdf {
    int numero = 0;  // from 1, as the document numbers it
    double largura = 0, altura = 0;  // its crop box, in points
    // Each word, its characters as the code page prints them.
    std::vector<Palavra> palavras;
};

// A page with no words that poppler could not lay out: its box is too small
// to hold text, absurdly large, or no box at all, which is a damaged page,
// not a page of images.
bool sem_medidas(const PaginaPdf &pagina);

// After this many pages in a row that poppler cannot create, the walk takes
// the page tree to have ended: what it claimed beyond is not in the file.
// poppler walks the tree in order and stops at its end or at a page it
// cannot build, so one missing page already means the rest are missing;
// the margin only spares a page that could come after a broken one. Each
// missing page costs poppler a failed look-up, so the walk's time follows
// the pages the file holds, never the count it claims.
inline constexpr int faltas_seguidas = 16;

struct Percurso {
    int existentes = 0;  // pages walked that poppler created
    int ausentes = 0;    // pages walked that it could not: the page tree claims more than it holds
};

// Walks the pages from the first to `ultima` (or the declared count, if
// that comes first). The words of a page are read only if `escolhida` says
// so by its number; each such page is handed to `cada`, which may stop the
// walk by returning false.
Percurso percorre_paginas(const Pdf &pdf, Codificacao codificacao, int ultima,
                          const std::function<bool(int)> &escolhida,
                          const std::function<bool(const PaginaPdf &)> &cada);

}  // namespace morvane::driver

#endif
