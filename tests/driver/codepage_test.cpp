// The printer's text from a text document: decoding, each code page, the
// control bytes, tabs, wrapping, line ends and page breaks, as tables.
#include <iconv.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"

#include "driver/text/codepage.h"

using namespace morvane::driver;

namespace {

Formato formato(Codificacao c, int colunas = 80, FimDeLinha f = FimDeLinha::lf,
                QuebraDePagina q = QuebraDePagina::avanco)
{
    return Formato{c, colunas, f, q};
}

// --- UTF-8 decoding --------------------------------------------------------

struct Decoding {
    const char *what;
    std::string bytes;
    std::u32string chars;
};
[[maybe_unused]] void PrintTo(const Decoding &c, std::ostream *os) { *os << c.what; }

class Decode : public testing::TestWithParam<Decoding> {};

TEST_P(Decode, Table) { EXPECT_EQ(decodifica_utf8(GetParam().bytes), GetParam().chars); }

INSTANTIATE_TEST_SUITE_P(
    Utf8, Decode,
    testing::Values(
        // One to four bytes a character.
        Decoding{"every length", "a\xc3\xa7\xe2\x82\xac\xf0\x9f\x98\x80", U"aç€\U0001F600"},
        // Each byte that starts no valid sequence is one replacement, and
        // the text after it is read as it is.
        Decoding{"stray continuation", "a\x80" "b", U"a\uFFFDb"},
        Decoding{"Latin-1 byte", "Concei\xe7\xe3o", U"Concei\uFFFD\uFFFDo"},
        Decoding{"overlong slash", "\xc0\xaf", U"\uFFFD\uFFFD"},
        Decoding{"overlong three bytes", "\xe0\x80\xaf", U"\uFFFD\uFFFD\uFFFD"},
        Decoding{"surrogate", "\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},
        Decoding{"beyond U+10FFFF", "\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        // Cut short by the next character, and by the end of the text.
        Decoding{"cut short", "\xe2\x82" "a", U"\uFFFD\uFFFDa"},
        Decoding{"cut at the end", "a\xe2\x82", U"a\uFFFD\uFFFD"},
        Decoding{"a zero byte is a character", std::string("a\0b", 3), std::u32string(U"a\0b", 3)}),
    CaseName());

// --- the code pages --------------------------------------------------------

struct Printing {
    const char *what;
    Codificacao codificacao;
    std::string utf8;  // the document's text
    std::string bytes;  // what the printer gets
};
[[maybe_unused]] void PrintTo(const Printing &c, std::ostream *os) { *os << c.what; }

class CodePage : public testing::TestWithParam<Printing> {};

TEST_P(CodePage, Table)
{
    const Printing &c = GetParam();
    const std::u32string impresso = translitera(decodifica_utf8(c.utf8), c.codificacao);
    EXPECT_EQ(codifica(impresso, c.codificacao), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Printed, CodePage,
    testing::Values(
        // ç ã é º in each code page, and what each one lacks.
        Printing{"UTF8 keeps everything", Codificacao::utf8, "ç ã é º € “x” –", "ç ã é º € “x” –"},
        Printing{"CP850", Codificacao::cp850, "ç ã é º €", "\x87 \xc6 \x82 \xa7 EUR"},
        Printing{"CP860", Codificacao::cp860, "ç ã é º €", "\x87 \x84 \x82 \xa7 EUR"},
        Printing{"Latin1", Codificacao::latin1, "ç ã é º €", "\xe7 \xe3 \xe9 \xba EUR"},
        Printing{"ASCII", Codificacao::ascii, "ç ã é º €", "c a e o EUR"},
        // Letters CP850 has and CP860 has not, and the other way round.
        Printing{"CP850 has Å and ø", Codificacao::cp850, "Åø", "\x8f\x9b"},
        Printing{"CP860 has neither", Codificacao::cp860, "Åø", "Ao"},
        Printing{"CP860 has Õ and Ì", Codificacao::cp860, "ÕÌ", "\x99\x98"},
        // Punctuation no 8-bit page here has.
        Printing{"quotes and dashes", Codificacao::latin1, "“sim” ‘não’ – — …", "\"sim\" 'n\xe3o' - - ..."},
        Printing{"ligatures", Codificacao::cp850, "ﬁm ﬂor", "fim flor"},
        Printing{"letters of Latin Extended-A", Codificacao::ascii, "ŁódźŒuvre", "LodzOEuvre"},
        Printing{"a non-breaking space", Codificacao::ascii, "5\u00a0kg", "5 kg"},
        // Nothing to transliterate to: '?', never nothing.
        Printing{"no stand-in", Codificacao::cp850, "α→ω 中", "?->? ?"},
        Printing{"a replaced byte", Codificacao::cp850, "a\xff" "b", "a?b"},
        // UTF8 too: the printer would show U+FFFD as three bytes of its own.
        Printing{"a replaced byte in UTF8", Codificacao::utf8, "a\xff" "b", "a?b"},
        // What prints nothing anyway goes; a UTF-8 file's byte-order mark
        // too, in every code page.
        Printing{"byte-order mark", Codificacao::cp850, "\xef\xbb\xbfOi", "Oi"},
        Printing{"byte-order mark in UTF8", Codificacao::utf8, "\xef\xbb\xbfOi", "Oi"},
        Printing{"soft hyphen and zero width", Codificacao::latin1, "im\u00adpres\u200bso", "impresso"},
        // A decomposed accent put together with its letter; one that makes
        // no letter the page has leaves the letter.
        Printing{"combining cedilla", Codificacao::cp850, "c\u0327a\u0303", "\x87\xc6"},
        Printing{"combining dot below", Codificacao::cp850, "e\u0323", "e"},
        // The control bytes the line protocol gives a meaning, and the
        // others, never reach the printer; tab, line feed and form feed stay.
        Printing{"controls", Codificacao::cp850, "a\x04" "b\x11" "c\x13" "d\x1b" "e\x7f" "f\u0085g\t\n\f",
                 "abcdefg\t\n\f"},
        Printing{"controls in UTF8", Codificacao::utf8, "a\x04\x11\x13\x1b\x7f" "b", "ab"}),
    CaseName());

// Every byte of the DOS code pages' upper half stands for the character
// glibc's iconv says it does; but the soft hyphen, which prints nothing
// and is not sent.
void expect_like_iconv(const char *nome, Codificacao codificacao)
{
    iconv_t conversor = iconv_open("UTF-32LE", nome);
    ASSERT_NE(conversor, reinterpret_cast<iconv_t>(-1)) << nome;
    for (int b = 0x80; b <= 0xFF; ++b) {
        char entrada = static_cast<char>(b);
        char32_t c = 0;
        char *de = &entrada;
        auto *para = reinterpret_cast<char *>(&c);
        std::size_t resta_de = 1;
        std::size_t resta_para = sizeof c;
        ASSERT_NE(iconv(conversor, &de, &resta_de, &para, &resta_para), static_cast<std::size_t>(-1)) << b;
        if (c == 0x00AD)
            continue;
        EXPECT_EQ(codifica(translitera(std::u32string(1, c), codificacao), codificacao),
                  std::string(1, static_cast<char>(b)))
            << nome << " byte 0x" << std::hex << b;
    }
    iconv_close(conversor);
}

TEST(CodePages, Cp850IsIbm850) { expect_like_iconv("IBM850", Codificacao::cp850); }
TEST(CodePages, Cp860IsIbm860) { expect_like_iconv("IBM860", Codificacao::cp860); }

// --- tabs and wrapping -----------------------------------------------------

TEST(Tabs, ToTheNextMultipleOfEight)
{
    EXPECT_EQ(expande_tabs(U"\tx", Codificacao::cp850), U"        x");
    EXPECT_EQ(expande_tabs(U"abc\tx\ty", Codificacao::cp850), U"abc     x       y");
    EXPECT_EQ(expande_tabs(U"12345678\tx", Codificacao::cp850), U"12345678        x");
    // A mark of no width takes no column.
    EXPECT_EQ(expande_tabs(U"e\u0301\tx", Codificacao::utf8), U"e\u0301       x");
}

struct Wrapping {
    const char *what;
    std::u32string linha;
    int colunas;
    std::vector<std::u32string> linhas;
};
[[maybe_unused]] void PrintTo(const Wrapping &c, std::ostream *os) { *os << c.what; }

class Wrap : public testing::TestWithParam<Wrapping> {};

TEST_P(Wrap, Table)
{
    const Wrapping &c = GetParam();
    EXPECT_EQ(quebra_em_colunas(c.linha, c.colunas, Codificacao::utf8), c.linhas);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, Wrap,
    testing::Values(
        Wrapping{"fits", U"abc def", 7, {U"abc def"}},
        Wrapping{"empty stays one line", U"", 10, {U""}},
        Wrapping{"trailing blanks go", U"abc   ", 4, {U"abc"}},
        // At the last blank that lets the first part fit.
        Wrapping{"at a blank", U"um dois tres quatro", 11, {U"um dois", U"tres quatro"}},
        Wrapping{"exactly the width", U"um dois tres quatro", 12, {U"um dois tres", U"quatro"}},
        Wrapping{"a blank right at the edge", U"abcd efgh", 4, {U"abcd", U"efgh"}},
        Wrapping{"blanks at the break go", U"abc     def", 5, {U"abc", U"def"}},
        // A word longer than the line is cut at the edge, nothing lost.
        Wrapping{"a long word", U"abcdefghij", 4, {U"abcd", U"efgh", U"ij"}},
        Wrapping{"a long word after a short one", U"a bcdefghij", 4, {U"a", U"bcde", U"fghi", U"j"}},
        // Indentation is kept on the first line; an indent wider than the
        // line is dropped rather than printed as empty lines.
        Wrapping{"indented", U"   abc def", 7, {U"   abc", U"def"}},
        Wrapping{"an indent wider than the line", U"          abc", 4, {U"abc"}},
        // Combining marks take no column and stay with their letter.
        Wrapping{"marks of no width", U"e\u0301e\u0301e\u0301e\u0301", 2,
                 {U"e\u0301e\u0301", U"e\u0301e\u0301"}}),
    CaseName());

// --- whole text documents --------------------------------------------------

struct Document {
    const char *what;
    std::string entrada;
    Formato formato;
    std::string saida;
    int paginas;
};
[[maybe_unused]] void PrintTo(const Document &c, std::ostream *os) { *os << c.what; }

class TextDocument : public testing::TestWithParam<Document> {};

TEST_P(TextDocument, Table)
{
    const Document &c = GetParam();
    int paginas = -1;
    EXPECT_EQ(converte_texto(c.entrada, c.formato, &paginas), c.saida);
    EXPECT_EQ(paginas, c.paginas);
}

INSTANTIATE_TEST_SUITE_P(
    Text, TextDocument,
    testing::Values(
        // Each page ends with the break, the last one too.
        Document{"one page", "Ola\nmundo\n", formato(Codificacao::ascii), "Ola\nmundo\n\f", 1},
        Document{"no line end at the end", "Ola", formato(Codificacao::ascii), "Ola\n\f", 1},
        Document{"empty", "", formato(Codificacao::ascii), "", 0},
        // LF, CR LF and a lone CR each end a line; CR LF out.
        Document{"every line end in, CR LF out", "a\nb\r\nc\rd", formato(Codificacao::ascii, 80, FimDeLinha::crlf),
                 "a\r\nb\r\nc\r\nd\r\n\f", 1},
        // A form feed ends a page, even in the middle of a line; one at the
        // end leaves no empty page after it.
        Document{"form feeds", "a\fb\n\f", formato(Codificacao::ascii), "a\n\fb\n\f", 2},
        Document{"an empty page in the middle", "a\n\f\fb\n", formato(Codificacao::ascii), "a\n\f\fb\n\f", 3},
        Document{"two blank lines", "a\fb", formato(Codificacao::ascii, 80, FimDeLinha::lf, QuebraDePagina::linhas_em_branco),
                 "a\n\n\nb\n\n\n", 2},
        Document{"two blank lines, CR LF",
                 "a", formato(Codificacao::ascii, 80, FimDeLinha::crlf, QuebraDePagina::linhas_em_branco),
                 "a\r\n\r\n\r\n", 1},
        Document{"no page break", "a\fb", formato(Codificacao::ascii, 80, FimDeLinha::lf, QuebraDePagina::nenhuma),
                 "a\nb\n", 2},
        // Tabs expand before the line wraps; transliteration widens a
        // character before it is counted.
        Document{"a tab then a wrap", "a\tbc de", formato(Codificacao::ascii, 10), "a       bc\nde\n\f", 1},
        Document{"a stand-in counts its width", "1€ 2€", formato(Codificacao::ascii, 4), "1EUR\n2EUR\n\f", 1},
        // None of the line protocol's bytes in the text reaches the line.
        Document{"EOT XON XOFF", "a\x04" "b\x11" "c\x13" "d\n", formato(Codificacao::cp850), "abcd\n\f", 1},
        Document{"Portuguese in CP860", "Ação\n", formato(Codificacao::cp860), "A\x87\x84o\n\f", 1},
        // A file in Latin-1 prints, its accents replaced.
        Document{"Latin-1 file", "Concei\xe7\xe3o\n", formato(Codificacao::cp850), "Concei??o\n\f", 1}),
    CaseName());

}  // namespace
