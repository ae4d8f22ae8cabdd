// A page's words onto the printer's columns: rows, blanks, alignment,
// indentation, empty lines, wrapping. Words are given by hand, in points,
// y growing downwards, 12 points high unless said otherwise.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"

#include "driver/text/layout.h"

using namespace morvane::driver;

namespace {

Palavra w(const char32_t *texto, double x0, double y0, double x1, bool espaco = true, double altura = 12)
{
    return Palavra{texto, x0, y0, x1, y0 + altura, espaco};
}

// 80 columns over 800 points: ten points a column.
const Area area{0, 800};

struct Layout {
    const char *what;
    std::vector<Palavra> palavras;
    int colunas;
    std::vector<std::u32string> linhas;
};
[[maybe_unused]] void PrintTo(const Layout &c, std::ostream *os) { *os << c.what; }

class Page : public testing::TestWithParam<Layout> {};

TEST_P(Page, Table)
{
    const Layout &c = GetParam();
    EXPECT_EQ(dispoe_pagina(c.palavras, area, c.colunas, Codificacao::ascii), c.linhas);
}

INSTANTIATE_TEST_SUITE_P(
    Words, Page,
    testing::Values(
        Layout{"nothing", {}, 80, {}},
        // Rows top to bottom, words left to right, whatever order the PDF
        // gave them in.
        Layout{"reading order",
               {w(U"dois", 34, 100, 60), w(U"tres", 0, 112, 30), w(U"um", 0, 100, 30)}, 80,
               {U"um dois", U"tres"}},
        // Blanks as in a sentence, whatever the font's spacing; none where
        // the PDF has no gap (a font change inside a word).
        Layout{"one blank between words", {w(U"um", 0, 0, 20), w(U"dois", 24, 0, 60)}, 80, {U"um dois"}},
        Layout{"glued", {w(U"neg", 0, 0, 30, false), w(U"rito", 30, 0, 70)}, 80, {U"negrito"}},
        Layout{"a small gap without the PDF's blank", {w(U"a", 0, 0, 10, false), w(U"b", 13, 0, 20)}, 80,
               {U"a b"}},
        // After a wide gap (a tab, a table's column) the word goes to the
        // column its position scales to, or one blank on if it is past it.
        Layout{"a table's column", {w(U"Item", 0, 0, 40), w(U"Preco", 400, 0, 450)}, 80,
               {U"Item" + std::u32string(36, U' ') + U"Preco"}},
        Layout{"a wide gap already passed",
               {w(U"Descricao", 0, 0, 30), w(U"x", 50, 0, 55)}, 80, {U"Descricao x"}},
        // The first word of a row is indented by its position.
        Layout{"indentation", {w(U"centro", 300, 0, 360)}, 80, {std::u32string(30, U' ') + U"centro"}},
        // A row's words are those whose middles are within half a row of
        // its first: a raised, smaller word belongs to it.
        Layout{"a superscript", {w(U"1", 0, 100, 10, false), w(U"o", 10, 97, 16, true, 7)}, 80, {U"1o"}},
        // Empty rows of the page become empty lines, at most three.
        Layout{"one empty row", {w(U"a", 0, 0, 10), w(U"b", 0, 24, 10)}, 80, {U"a", U"", U"b"}},
        Layout{"a gap of less than half a row", {w(U"a", 0, 0, 10), w(U"b", 0, 17, 10)}, 80, {U"a", U"b"}},
        Layout{"at most three", {w(U"a", 0, 0, 10), w(U"b", 0, 500, 10)}, 80, {U"a", U"", U"", U"", U"b"}},
        // A row wider than the line wraps at a blank.
        Layout{"wraps", {w(U"abcdef", 0, 0, 60), w(U"ghij", 64, 0, 100)}, 8, {U"abcdef", U"ghij"}}),
    CaseName());

TEST(Area, TheWholeDocumentsText)
{
    const std::vector<std::vector<Palavra>> paginas = {
        {w(U"a", 72, 0, 100), w(U"b", 150, 12, 500)},
        {},
        {w(U"c", 60, 0, 80)},
    };
    const Area a = area_do_texto(paginas);
    EXPECT_EQ(a.esquerda, 60);
    EXPECT_EQ(a.direita, 500);
}

TEST(Document, EachPageEndsWithItsBreak)
{
    // The same margin on both pages: both rows start at column 0.
    const std::vector<std::vector<Palavra>> paginas = {{w(U"um", 72, 72, 92)}, {}, {w(U"tres", 72, 72, 500)}};
    Formato f;
    f.codificacao = Codificacao::ascii;
    EXPECT_EQ(converte_paginas(paginas, f), "um\n\f\ftres\n\f");
    f.fim_de_linha = FimDeLinha::crlf;
    f.quebra = QuebraDePagina::linhas_em_branco;
    EXPECT_EQ(converte_paginas(paginas, f), "um\r\n\r\n\r\n\r\n\r\ntres\r\n\r\n\r\n");
}

}  // namespace
