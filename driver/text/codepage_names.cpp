// What a character the code page lacks is written with in ASCII, and the
// letters combining accents make.
#include <algorithm>
#include <iterator>
#include <string_view>

#include "driver/text/codepage_tables.h"

namespace morvane::driver {

namespace paginas_de_codigo {

namespace {

// What to print for a character the code page lacks, in plain ASCII.
struct Troca {
    // The search key. One entry per character: the sort check below lets equal keys through, but
    // the search takes the first of them, so a second one would go unused.
    char32_t de;
    // cppcheck-suppress unusedStructMember ; read through the table's iterators
    const char *para;
};

// Sorted by code point.
constexpr Troca trocas[] = {
    {0x00A0, " "}, {0x00A1, "!"}, {0x00A2, "c"}, {0x00A3, "GBP"}, {0x00A4, "?"}, {0x00A5, "JPY"},
    {0x00A6, "|"}, {0x00A7, "S"}, {0x00A8, "\""}, {0x00A9, "(C)"}, {0x00AA, "a"}, {0x00AB, "<<"},
    {0x00AC, "-"}, {0x00AE, "(R)"}, {0x00AF, "-"}, {0x00B0, "o"}, {0x00B1, "+/-"}, {0x00B2, "2"},
    {0x00B3, "3"}, {0x00B4, "'"}, {0x00B5, "u"}, {0x00B6, "P"}, {0x00B7, "."}, {0x00B8, ","},
    {0x00B9, "1"}, {0x00BA, "o"}, {0x00BB, ">>"}, {0x00BC, "1/4"}, {0x00BD, "1/2"}, {0x00BE, "3/4"},
    {0x00BF, "?"}, {0x00C6, "AE"}, {0x00D0, "D"}, {0x00D7, "x"}, {0x00DE, "Th"}, {0x00DF, "ss"},
    {0x00E6, "ae"}, {0x00F0, "d"}, {0x00F7, "/"}, {0x00FE, "th"},
    {0x0132, "IJ"}, {0x0133, "ij"}, {0x0149, "'n"}, {0x0152, "OE"}, {0x0153, "oe"},
    {0x0192, "f"}, {0x02C6, "^"}, {0x02DC, "~"},
    {0x2002, " "}, {0x2003, " "}, {0x2004, " "}, {0x2005, " "}, {0x2006, " "}, {0x2007, " "},
    {0x2008, " "}, {0x2009, " "}, {0x200A, " "},
    {0x2010, "-"}, {0x2011, "-"}, {0x2012, "-"}, {0x2013, "-"}, {0x2014, "-"}, {0x2015, "-"},
    {0x2017, "_"}, {0x2018, "'"}, {0x2019, "'"}, {0x201A, ","}, {0x201B, "'"}, {0x201C, "\""},
    {0x201D, "\""}, {0x201E, "\""}, {0x201F, "\""}, {0x2020, "+"}, {0x2021, "+"}, {0x2022, "*"},
    {0x2024, "."}, {0x2025, ".."}, {0x2026, "..."}, {0x202F, " "}, {0x2030, "o/oo"}, {0x2032, "'"},
    {0x2033, "\""}, {0x2039, "<"}, {0x203A, ">"}, {0x2044, "/"}, {0x205F, " "},
    {0x207F, "n"}, {0x20A7, "Pts"}, {0x20AC, "EUR"},
    {0x2116, "No"}, {0x2122, "TM"}, {0x2190, "<-"}, {0x2192, "->"}, {0x2194, "<->"},
    {0x2212, "-"}, {0x2215, "/"}, {0x2219, "."}, {0x221A, "V"}, {0x221E, "oo"}, {0x2248, "~"},
    {0x2260, "/="}, {0x2261, "="}, {0x2264, "<="}, {0x2265, ">="},
    {0x2320, "("}, {0x2321, ")"}, {0x25A0, "#"}, {0x25CF, "*"}, {0x2713, "v"},
    {0x3000, " "},
    {0xFB00, "ff"}, {0xFB01, "fi"}, {0xFB02, "fl"}, {0xFB03, "ffi"}, {0xFB04, "ffl"},
    {0xFB05, "st"}, {0xFB06, "st"},
};

// The letters of U+00C0..U+00FF and U+0100..U+017F without their accents,
// one character each; '.' where the table above or a multi-letter form has
// the character.
constexpr std::u32string_view latin1_base =
    U"AAAAAA.CEEEEIIII.NOOOOO.OUUUUY.."
    U"aaaaaa.ceeeeiiii.nooooo.ouuuuy.y";
// The position is the code point less 0x100: ē (U+0113) is at 19, an 'e'. The dots at 50 and 51
// leave U+0132 and U+0133 to the table's "IJ" and "ij".
constexpr std::u32string_view latin_a_base =
    U"AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi..JjKkkLlLlLlLlLlNnNnNn.NnOoOoOo..RrRrRrSsSs"
    U"SsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
// A letter left out would shift every one after it onto the wrong character; the sizes also keep
// the indexing in para_ascii() within bounds.
static_assert(latin1_base.size() == 64 && latin_a_base.size() == 128);
// para_ascii() searches by halves, so an entry out of order could be missed and its character
// printed as '?'.
static_assert(std::is_sorted(std::begin(trocas), std::end(trocas),
                             [](const Troca &a, const Troca &b) { return a.de < b.de; }));

// A letter and a combining accent, and the letter they make.
struct Composicao {
    // Both together are the key: the same letter has an entry for each accent it takes.
    char32_t letra, acento;
    // cppcheck-suppress unusedStructMember ; read through the table's iterators
    char32_t composta;
};
// Every result is a letter of U+00C0..U+00FF. A pair not listed, such as 'e' with U+030C, makes
// nothing here.
constexpr Composicao composicoes[] = {
    {U'A', 0x300, U'À'}, {U'E', 0x300, U'È'}, {U'I', 0x300, U'Ì'}, {U'O', 0x300, U'Ò'}, {U'U', 0x300, U'Ù'},
    {U'a', 0x300, U'à'}, {U'e', 0x300, U'è'}, {U'i', 0x300, U'ì'}, {U'o', 0x300, U'ò'}, {U'u', 0x300, U'ù'},
    {U'A', 0x301, U'Á'}, {U'E', 0x301, U'É'}, {U'I', 0x301, U'Í'}, {U'O', 0x301, U'Ó'}, {U'U', 0x301, U'Ú'},
    {U'Y', 0x301, U'Ý'}, {U'a', 0x301, U'á'}, {U'e', 0x301, U'é'}, {U'i', 0x301, U'í'}, {U'o', 0x301, U'ó'},
    {U'u', 0x301, U'ú'}, {U'y', 0x301, U'ý'},
    {U'A', 0x302, U'Â'}, {U'E', 0x302, U'Ê'}, {U'I', 0x302, U'Î'}, {U'O', 0x302, U'Ô'}, {U'U', 0x302, U'Û'},
    {U'a', 0x302, U'â'}, {U'e', 0x302, U'ê'}, {U'i', 0x302, U'î'}, {U'o', 0x302, U'ô'}, {U'u', 0x302, U'û'},
    {U'A', 0x303, U'Ã'}, {U'N', 0x303, U'Ñ'}, {U'O', 0x303, U'Õ'},
    {U'a', 0x303, U'ã'}, {U'n', 0x303, U'ñ'}, {U'o', 0x303, U'õ'},
    {U'A', 0x308, U'Ä'}, {U'E', 0x308, U'Ë'}, {U'I', 0x308, U'Ï'}, {U'O', 0x308, U'Ö'}, {U'U', 0x308, U'Ü'},
    {U'a', 0x308, U'ä'}, {U'e', 0x308, U'ë'}, {U'i', 0x308, U'ï'}, {U'o', 0x308, U'ö'}, {U'u', 0x308, U'ü'},
    {U'y', 0x308, U'ÿ'},
    {U'C', 0x327, U'Ç'}, {U'c', 0x327, U'ç'},
};

}  // namespace

// Scans the pairs for an exact match, capitals and small letters apart. No entry makes U+0000, so
// 0 can stand for "no such letter".
char32_t compoe(char32_t letra, char32_t acento)
{
    const auto *fim = std::end(composicoes);
    const auto *c = std::find_if(std::begin(composicoes), fim,
                                 [&](const Composicao &k) { return k.letra == letra && k.acento == acento; });
    return c != fim ? c->composta : 0;
}

// Appends what `c` becomes in ASCII.
void para_ascii(std::u32string &saida, char32_t c)
{
    // ç (U+00E7) is at 39, a 'c'. A dot falls through to the table: ß has one at 31 and comes out
    // as "ss" there.
    if (c >= 0xC0 && c <= 0xFF && latin1_base[c - 0xC0] != U'.') {
        saida += latin1_base[c - 0xC0];
        return;
    }
    if (c >= 0x100 && c < 0x100 + latin_a_base.size() && latin_a_base[c - 0x100] != U'.') {
        saida += latin_a_base[c - 0x100];
        return;
    }
    // Fullwidth forms of ASCII.
    if (c >= 0xFF01 && c <= 0xFF5E) {
        // The two ranges run in parallel: U+FF21 less 0xFEE0 is 0x41, 'A'. The bounds keep the
        // result within '!' to '~'.
        saida += static_cast<char32_t>(c - 0xFEE0);
        return;
    }
    // Box drawing, for the code pages without it: lines and corners.
    if (c >= 0x2500 && c <= 0x257F) {
        // Single, heavy, dashed and double strokes alike. What is in neither list, such as
        // corners, crossings and diagonals, becomes '+', so a frame keeps its shape and its width.
        constexpr std::u32string_view horizontais = U"\u2500\u2501\u2504\u2505\u2508\u2509\u254C\u254D\u2550";
        constexpr std::u32string_view verticais = U"\u2502\u2503\u2506\u2507\u250A\u250B\u254E\u254F\u2551";
        saida += horizontais.find(c) != std::u32string_view::npos ? U'-'
                 : verticais.find(c) != std::u32string_view::npos ? U'|'
                                                                  : U'+';
        return;
    }
    // Blocks and shades, one '#' each, so that they too keep their column.
    if (c >= 0x2580 && c <= 0x259F) {
        saida += U'#';
        return;
    }
    const auto *fim = std::end(trocas);
    // This finds the first entry not below `c`, which may be another character's or the end, hence
    // the test that follows. U+00AD has no entry and lands on that of U+00AE; without the test it
    // would print "(R)".
    const auto *t = std::lower_bound(std::begin(trocas), fim, c,
                                     [](const Troca &troca, char32_t v) { return troca.de < v; });
    if (t != fim && t->de == c) {
        // One character can become several, as U+2030 becomes "o/oo", so columns have to be
        // counted on the result, not on the source text.
        for (const char *p = t->para; *p != '\0'; ++p)
            saida += static_cast<char32_t>(static_cast<unsigned char>(*p));
        return;
    }
    // Whatever matched nothing above, such as Greek α. Plain ASCII has no case here either: 'A'
    // would end up as '?', so this is only for characters the code page lacks.
    saida += U'?';
}

}  // namespace paginas_de_codigo

}  // namespace morvane::driver
