// A PDF page's words, placed on the printer's columns: the rows the page
// shows, top to bottom, each row's words left to right, the page's text
// area scaled onto the columns. Plain logic: the PDF filter hands it the
// words and their boxes that poppler found.
#ifndef KESTRUP_DRIVER_LAYOUT_H
#define KESTRUP_DRIVER_LAYOUT_H

#include <string>
#include <vector>

#include "driver/text/codepage.h"

namespace morvane::driver {

// One word of a page: its characters as the code page prints them
// (translitera()), and its box in points, y growing downwards.
struct Palavra {
    std::u32string texto;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool espaco_depois = false;  // the PDF has a blank after it
};

// The horizontal span that is scaled onto the printer's columns: the
// leftmost and rightmost edges of the text of the whole document, so that
// the margins take no columns and every page lines up alike.
struct Area {
    double esquerda = 0, direita = 0;
};

Area area_do_texto(const std::vector<std::vector<Palavra>> &paginas);

// The same area, for a document read a page at a time: from area_vazia,
// each page's words added as they come; an area that got no word is
// area_do_texto's of a document without text.
struct AreaParcial {
    double esquerda, direita;
};
inline constexpr AreaParcial area_vazia{1e308, -1e308};
void estende_area(AreaParcial &area, const std::vector<Palavra> &pagina);
Area area_final(const AreaParcial &area);

// The page's lines, none wider than `colunas`:
// - words whose vertical middles fall within half a row's height of the
//   row's first word make one row (the taller one's height: a raised,
//   smaller superscript belongs to its row);
// - between rows, as many empty lines as whole empty rows the page shows
//   (at most mais_linhas_em_branco);
// - in a row, words the PDF spaces like words of one sentence are one blank
//   apart (none when the PDF has no gap between them), and a word after a
//   wider gap (a tab, a table's next column) goes to the column its position
//   scales to, at least one blank on;
// - the first word of a row is indented by its position;
// - a row wider than the line wraps (quebra_em_colunas), nothing is cut.
inline constexpr int mais_linhas_em_branco = 3;
std::vector<std::u32string> dispoe_pagina(std::vector<Palavra> palavras, const Area &area, int colunas,
                                          Codificacao codificacao);

// One page's text: its lines, encoded, each with its line end, and the
// page's end, as `formato` says.
std::string converte_pagina(const std::vector<Palavra> &pagina, const Area &area, const Formato &formato);

// The text of a whole document: each page's, the last one ended too.
std::string converte_paginas(const std::vector<std::vector<Palavra>> &paginas, const Formato &formato);

}  // namespace morvane::driver

#endif
