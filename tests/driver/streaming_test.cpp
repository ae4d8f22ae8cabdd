// The text document read a piece at a time, as the filter reads it: the
// same text whatever the pieces, pages chosen by page-ranges, documents
// with nothing to show, a line longer than any buffer; and the page-ranges
// syntax itself.
#include <algorithm>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"

#include "driver/text/codepage.h"
#include "driver/text/page_ranges.h"

using namespace morvane::driver;

namespace {

Formato formato(Codificacao c, int colunas = 80, FimDeLinha f = FimDeLinha::lf,
                QuebraDePagina q = QuebraDePagina::avanco)
{
    return Formato{c, colunas, f, q};
}

// The document cut into pieces of `tamanho` bytes.
std::string em_pedacos(std::string_view documento, const Formato &f, std::size_t tamanho,
                       const Intervalos &intervalos = {}, int *paginas = nullptr)
{
    ConversaoDeTexto conversao(f, intervalos);
    std::string saida;
    for (std::size_t i = 0; i < documento.size(); i += tamanho)
        converte_pedaco(conversao, documento.substr(i, tamanho), saida);
    termina_conversao(conversao, saida);
    if (paginas != nullptr)
        *paginas = conversao.paginas;
    return saida;
}

// --- the pieces change nothing ---------------------------------------------

struct Cut {
    const char *what;
    std::string documento;
    Formato formato;
};
[[maybe_unused]] void PrintTo(const Cut &c, std::ostream *os) { *os << c.what; }

class Pieces : public testing::TestWithParam<Cut> {};

// Every size of piece, down to one byte: a UTF-8 sequence, a CR LF, a
// letter and its accent, a tab and a wrap all fall across a piece's end.
TEST_P(Pieces, AnySizeGivesTheWholeDocumentsText)
{
    const Cut &c = GetParam();
    int paginas = 0;
    const std::string inteiro = converte_texto(c.documento, c.formato, &paginas);
    ASSERT_FALSE(inteiro.empty());
    for (std::size_t tamanho = 1; tamanho <= c.documento.size(); ++tamanho) {
        int em_partes = 0;
        EXPECT_EQ(em_pedacos(c.documento, c.formato, tamanho, {}, &em_partes), inteiro) << "pieces of " << tamanho;
        EXPECT_EQ(em_partes, paginas) << "pieces of " << tamanho;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Text, Pieces,
    testing::Values(
        Cut{"accents and line ends", "Ação\r\nSão João\rPão\n\fçe\u0301\xff\xe2\x82\xac fim",
            formato(Codificacao::cp850, 32)},
        Cut{"UTF8 with cut sequences", "\xf0\x9f\x98\x80 e\xcc\x81\xe2\x82\n\xe4\xb8\xad\xc3",
            formato(Codificacao::utf8, 4)},
        Cut{"tabs and a wrap", "a\tbc de\tfghij klmno\n\tp", formato(Codificacao::ascii, 10, FimDeLinha::crlf)},
        Cut{"blanks at the edge", "abcd      efgh     ijkl   \n  \n", formato(Codificacao::latin1, 4)}),
    CaseName());

// --- page-ranges on text pages ----------------------------------------------

struct Choice {
    const char *what;
    const char *intervalos;
    std::string saida;
    int paginas;
};
[[maybe_unused]] void PrintTo(const Choice &c, std::ostream *os) { *os << c.what; }

class Ranges : public testing::TestWithParam<Choice> {};

// Four pages, the last without its form feed, each with its own break.
TEST_P(Ranges, OnlyTheChosenPages)
{
    const Choice &c = GetParam();
    Intervalos intervalos;
    ASSERT_TRUE(le_intervalos(c.intervalos, intervalos));
    int paginas = -1;
    EXPECT_EQ(em_pedacos("um\fdois\nmais\f\ftres", formato(Codificacao::ascii), 3, intervalos, &paginas), c.saida);
    EXPECT_EQ(paginas, c.paginas);
}

INSTANTIATE_TEST_SUITE_P(
    Text, Ranges,
    testing::Values(Choice{"one page", "2", "dois\nmais\n\f", 1},
                    Choice{"an empty page is a page", "3", "\f", 1},
                    Choice{"a list", "1,4", "um\n\ftres\n\f", 2},
                    Choice{"open at the end", "2-", "dois\nmais\n\f\ftres\n\f", 3},
                    Choice{"from the first", "-1", "um\n\f", 1},
                    Choice{"past the end", "5-9", "", 0}),
    CaseName());

// --- nothing to show ----------------------------------------------------------

struct Empty {
    const char *what;
    std::string documento;
    Formato formato;
};
[[maybe_unused]] void PrintTo(const Empty &c, std::ostream *os) { *os << c.what; }

class NothingToShow : public testing::TestWithParam<Empty> {};

TEST_P(NothingToShow, SendsNothing)
{
    const Empty &c = GetParam();
    int paginas = -1;
    EXPECT_EQ(converte_texto(c.documento, c.formato, &paginas), "");
    EXPECT_EQ(paginas, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Text, NothingToShow,
    testing::Values(Empty{"empty", "", formato(Codificacao::cp850)},
                    Empty{"a byte-order mark", "\xef\xbb\xbf", formato(Codificacao::cp850)},
                    Empty{"a byte-order mark in UTF8", "\xef\xbb\xbf\n", formato(Codificacao::utf8)},
                    Empty{"blanks, tabs and line ends", " \t \r\n\n   \n\t", formato(Codificacao::ascii)},
                    Empty{"form feeds", "\n\f\f \f", formato(Codificacao::cp850, 80, FimDeLinha::crlf)},
                    Empty{"controls and zero-width spaces", "\x04\x11\xe2\x80\x8b\n", formato(Codificacao::latin1)}),
    CaseName());

// What does show keeps the blank lines and pages before it.
TEST(NothingToShow, TheBlankStartOfADocumentThatHasTextStays)
{
    EXPECT_EQ(converte_texto("\xef\xbb\xbf\n\n\fx", formato(Codificacao::ascii)), "\n\n\fx\n\f");
}

// --- a line longer than any buffer ------------------------------------------

// A 2 MB line of words and a 1 MB word, made here: every printed line fits
// the width, and the words come out whole and in order.
TEST(LongLine, WrapsIntoLinesThatFit)
{
    std::string linha;
    for (int i = 0; linha.size() < 2 * 1024 * 1024; ++i)
        linha += "palavra" + std::to_string(i % 1000) + (i % 7 == 0 ? "   " : " ");
    const std::string palavra(1024 * 1024, 'x');
    const std::string documento = linha + "\n" + palavra;
    const std::string saida = em_pedacos(documento, formato(Codificacao::ascii, 64), 65536);

    std::string sem_quebras;
    std::size_t inicio = 0;
    std::size_t linhas = 0;
    while (inicio < saida.size() && saida[inicio] != '\f') {
        const std::size_t fim = saida.find('\n', inicio);
        ASSERT_NE(fim, std::string::npos);
        ASSERT_LE(fim - inicio, 64U) << "line " << linhas;
        sem_quebras.append(saida, inicio, fim - inicio);
        sem_quebras += ' ';
        inicio = fim + 1;
        ++linhas;
    }
    std::string esperado;
    for (char c : documento)
        if (!(c == ' ' && !esperado.empty() && esperado.back() == ' '))
            esperado += c == '\n' ? ' ' : c;
    std::string obtido;
    for (char c : sem_quebras)
        if (c != ' ' || (!obtido.empty() && obtido.back() != ' '))
            obtido += c;
    // The 1 MB word is cut at the edge, with no blank between its pieces.
    obtido.erase(std::remove(obtido.begin(), obtido.end(), ' '), obtido.end());
    esperado.erase(std::remove(esperado.begin(), esperado.end(), ' '), esperado.end());
    EXPECT_EQ(obtido, esperado);
    EXPECT_EQ(saida.substr(inicio), "\f");
}

// Marks of no width stacked on a letter: a few print, a flood does not
// fill the memory.
TEST(LongLine, AFloodOfMarksOnOneLetter)
{
    std::string marcas;
    for (int i = 0; i < 100000; ++i)
        marcas += "\xcc\x81";
    const std::string saida = em_pedacos("e" + marcas + "\n", formato(Codificacao::utf8), 4096);
    EXPECT_EQ(saida.substr(0, 1), "e");
    EXPECT_LT(saida.size(), 100U);
    EXPECT_EQ(saida.substr(saida.size() - 2), "\n\f");
}

// --- the page-ranges syntax -------------------------------------------------

struct RangeText {
    const char *what;
    const char *texto;
    bool aceito;
    Intervalos intervalos;
};
[[maybe_unused]] void PrintTo(const RangeText &c, std::ostream *os) { *os << c.what; }

class PageRanges : public testing::TestWithParam<RangeText> {};

TEST_P(PageRanges, Table)
{
    const RangeText &c = GetParam();
    Intervalos lidos{{7, 7}};
    EXPECT_EQ(le_intervalos(c.texto, lidos), c.aceito);
    ASSERT_EQ(lidos.size(), c.intervalos.size());
    for (std::size_t i = 0; i < lidos.size(); ++i) {
        EXPECT_EQ(lidos[i].de, c.intervalos[i].de) << i;
        EXPECT_EQ(lidos[i].ate, c.intervalos[i].ate) << i;
    }
}

constexpr int fim = std::numeric_limits<int>::max();

INSTANTIATE_TEST_SUITE_P(
    Syntax, PageRanges,
    testing::Values(RangeText{"one page", "3", true, {{3, 3}}},
                    RangeText{"a range", "2-5", true, {{2, 5}}},
                    RangeText{"a list", "1-3,5,7-", true, {{1, 3}, {5, 5}, {7, fim}}},
                    RangeText{"from the first", "-4", true, {{1, 4}}},
                    RangeText{"empty", "", false, {}},
                    RangeText{"page zero", "0-2", false, {}},
                    RangeText{"backwards", "5-2", false, {}},
                    RangeText{"a dash alone", "-", false, {}},
                    RangeText{"an empty item", "1,,2", false, {}},
                    RangeText{"a trailing comma", "1,", false, {}},
                    RangeText{"blanks", "1, 2", false, {}},
                    RangeText{"a word", "all", false, {}},
                    RangeText{"two dashes", "1--2", false, {}},
                    RangeText{"beyond an int", "99999999999", false, {}}),
    CaseName());

TEST(PageRanges, ChosenPages)
{
    const Intervalos intervalos{{1, 3}, {5, 5}, {9, fim}};
    std::vector<int> escolhidas;
    for (int p : {1, 3, 4, 5, 6, 8, 9, 1000000, fim})
        if (pagina_escolhida(intervalos, p))
            escolhidas.push_back(p);
    EXPECT_EQ(escolhidas, (std::vector<int>{1, 3, 5, 9, 1000000, fim}));
    EXPECT_TRUE(pagina_escolhida({}, 42));
}

}  // namespace
