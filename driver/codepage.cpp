/*
 * Turns UTF-8 text into the bytes a printer expects in one of five encodings, laid out in lines
 * and pages. The text is first decoded into code points and cut at line ends and form feeds; each
 * line is then transliterated, has its tabs expanded, is wrapped to the column count and is
 * encoded. That order matters: a replacement may be longer than the character it stands for, so
 * columns can be counted only after it. The functions share no changing state, just constant
 * tables, and malformed or unprintable input is replaced or dropped rather than reported.
 */
#include "codepage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <numeric>

namespace {

// Put in by decodifica_utf8 for a byte it cannot use. UTF8 output keeps it; on the other code
// pages it has no entry in the tables and ends as '?'.
constexpr char32_t substituto = 0xFFFD;

// The upper half (0x80..0xFF) of the two DOS code pages, by byte.
constexpr std::array<char16_t, 128> metade_cp850 = {
    u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç', u'ê', u'ë', u'è', u'ï', u'î', u'ì', u'Ä', u'Å',
    u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û', u'ù', u'ÿ', u'Ö', u'Ü', u'ø', u'£', u'Ø', u'×', u'ƒ',
    u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ', u'ª', u'º', u'¿', u'®', u'¬', u'½', u'¼', u'¡', u'«', u'»',
    u'░', u'▒', u'▓', u'│', u'┤', u'Á', u'Â', u'À', u'©', u'╣', u'║', u'╗', u'╝', u'¢', u'¥', u'┐',
    u'└', u'┴', u'┬', u'├', u'─', u'┼', u'ã', u'Ã', u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'¤',
    u'ð', u'Ð', u'Ê', u'Ë', u'È', u'ı', u'Í', u'Î', u'Ï', u'┘', u'┌', u'█', u'▄', u'¦', u'Ì', u'▀',
    u'Ó', u'ß', u'Ô', u'Ò', u'õ', u'Õ', u'µ', u'þ', u'Þ', u'Ú', u'Û', u'Ù', u'ý', u'Ý', u'¯', u'´',
    u'\u00AD', u'±', u'‗', u'¾', u'¶', u'§', u'÷', u'¸', u'°', u'¨', u'·', u'¹', u'³', u'²', u'■', u'\u00A0',
};

// The position is the byte less 0x80, so the order of the entries is the encoding itself. The same
// letter may sit elsewhere in the other page: ã is 0x84 here and 0xC6 in cp850.
constexpr std::array<char16_t, 128> metade_cp860 = {
    u'Ç', u'ü', u'é', u'â', u'ã', u'à', u'Á', u'ç', u'ê', u'Ê', u'è', u'Í', u'Ô', u'ì', u'Ã', u'Â',
    u'É', u'À', u'È', u'ô', u'õ', u'ò', u'Ú', u'ù', u'Ì', u'Õ', u'Ü', u'¢', u'£', u'Ù', u'₧', u'Ó',
    u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ', u'ª', u'º', u'¿', u'Ò', u'¬', u'½', u'¼', u'¡', u'«', u'»',
    u'░', u'▒', u'▓', u'│', u'┤', u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗', u'╝', u'╜', u'╛', u'┐',
    u'└', u'┴', u'┬', u'├', u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'╧',
    u'╨', u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘', u'┌', u'█', u'▄', u'▌', u'▐', u'▀',
    u'α', u'ß', u'Γ', u'π', u'Σ', u'σ', u'µ', u'τ', u'Φ', u'Θ', u'Ω', u'δ', u'∞', u'φ', u'ε', u'∩',
    u'≡', u'±', u'≥', u'≤', u'⌠', u'⌡', u'÷', u'≈', u'°', u'∙', u'·', u'√', u'ⁿ', u'²', u'■', u'\u00A0',
};

// The byte of `c` in a DOS code page's upper half, or 0.
unsigned char byte_dos(const std::array<char16_t, 128> &metade, char32_t c)
{
    for (std::size_t i = 0; i < metade.size(); ++i) {
        // The entry is widened to 32 bits for the comparison, so a character above U+FFFF matches
        // nothing instead of being cut down to a false match.
        if (metade[i] == c)
            return static_cast<unsigned char>(0x80 + i);
    }
    // 0 is free to mean "not there", as a character that is found gives 0x80 or more.
    return 0;
}

// C0, DEL and C1. The last range matters for latin1, where tem() would otherwise accept
// U+0080..U+009F as printable.
bool controle(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Characters that print nothing: dropped on the 8-bit code pages, kept
// (with no width) in UTF8.
bool invisivel(char32_t c)
{
    // The soft hyphen has a byte in cp850 and latin1, yet it never gets that far: translitera asks
    // here before it asks tem().
    return c == 0x00AD || (c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF;
}

bool combinante(char32_t c) { return c >= 0x0300 && c <= 0x036F; }

// Does the code page have `c` (printable, not a control)?
bool tem(char32_t c, Codificacao codificacao)
{
    if (controle(c))
        return false;
    switch (codificacao) {
    // Surrogates and values past U+10FFFF have no valid UTF-8 form, so codifica must not be handed
    // them.
    case Codificacao::utf8: return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    case Codificacao::ascii: return c < 0x80;
    case Codificacao::latin1: return c < 0x100;
    // Below 0x80 the DOS pages agree with ASCII; the table is searched for the upper half alone.
    case Codificacao::cp850: return c < 0x80 || byte_dos(metade_cp850, c) != 0;
    case Codificacao::cp860: return c < 0x80 || byte_dos(metade_cp860, c) != 0;
    }
    // Reached only by a value that matches none of the cases: such a code page has nothing.
    return false;
}

// What to print for a character the code page lacks, in plain ASCII.
struct Troca {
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
// Indexed by the code point less 0x100: U+0141 (Ł) is entry 65, 'L'. The '.' at entry 50 is
// U+0132, which trocas spells "IJ".
constexpr std::u32string_view latin_a_base =
    U"AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi..JjKkkLlLlLlLlLlNnNnNn.NnOoOoOo..RrRrRrSsSs"
    U"SsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
// para_ascii indexes both strings straight from the code point, so a letter too few or too many
// would shift all that follow it and could take the index past the end.
static_assert(latin1_base.size() == 64 && latin_a_base.size() == 128);
// The binary search in para_ascii relies on this order; an entry added out of place stops the
// build instead of going unfound.
static_assert(std::is_sorted(std::begin(trocas), std::end(trocas),
                             [](const Troca &a, const Troca &b) { return a.de < b.de; }));

// A letter and a combining accent, and the letter they make.
struct Composicao {
    char32_t letra, acento;
    // cppcheck-suppress unusedStructMember ; read through the table's iterators
    char32_t composta;
};
// Every result lies in U+00C0..U+00FF. A pair that is not listed loses its accent in translitera:
// 'a' with U+030A prints as plain 'a'.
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

char32_t compoe(char32_t letra, char32_t acento)
{
    const auto *fim = std::end(composicoes);
    const auto *c = std::find_if(std::begin(composicoes), fim,
                                 [&](const Composicao &k) { return k.letra == letra && k.acento == acento; });
    // 0 stands for "no such pair"; no entry composes to it.
    return c != fim ? c->composta : 0;
}

// Appends what `c` becomes in ASCII.
void para_ascii(std::u32string &saida, char32_t c)
{
    // U+00E9 gives entry 41, 'e'. A '.' is no answer but a sign to go on to trocas, which is how
    // U+00C6 becomes "AE".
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
        // The fullwidth block follows ASCII's order at a fixed distance: U+FF21 less 0xFEE0 is
        // 0x41, 'A'.
        saida += static_cast<char32_t>(c - 0xFEE0);
        return;
    }
    // Box drawing, for the code pages without it: lines and corners.
    if (c >= 0x2500 && c <= 0x257F) {
        // Single, heavy, dashed and double lines are told apart by direction only. What is in
        // neither list, corners and crossings among them, becomes '+'.
        constexpr std::u32string_view horizontais = U"\u2500\u2501\u2504\u2505\u2508\u2509\u254C\u254D\u2550";
        constexpr std::u32string_view verticais = U"\u2502\u2503\u2506\u2507\u250A\u250B\u254E\u254F\u2551";
        saida += horizontais.find(c) != std::u32string_view::npos ? U'-'
                 : verticais.find(c) != std::u32string_view::npos ? U'|'
                                                                  : U'+';
        return;
    }
    if (c >= 0x2580 && c <= 0x259F) {
        saida += U'#';
        return;
    }
    const auto *fim = std::end(trocas);
    // Finds the first entry not below `c`, which may be a later character or the end of the table;
    // hence both checks before it is used.
    const auto *t = std::lower_bound(std::begin(trocas), fim, c,
                                     [](const Troca &troca, char32_t v) { return troca.de < v; });
    if (t != fim && t->de == c) {
        // One character may become several, as U+2030 becomes the four of "o/oo"; this is why
        // wrapping has to wait until after transliteration.
        for (const char *p = t->para; *p != '\0'; ++p)
            saida += static_cast<char32_t>(static_cast<unsigned char>(*p));
        return;
    }
    // The last resort, so that a character with no replacement still leaves a visible mark and
    // takes up a column.
    saida += U'?';
}

// Appends `c` as the code page prints it.
void acrescenta(std::u32string &saida, char32_t c, Codificacao codificacao)
{
    if (tem(c, codificacao)) {
        saida += c;
        return;
    }
    // A code page without the character: first what ASCII makes of it,
    // then each of those (ASCII) characters.
    std::u32string ascii;
    // para_ascii yields nothing but ASCII, which all the code pages have, so its output needs no
    // second look at tem().
    para_ascii(ascii, c);
    for (char32_t a : ascii)
        saida += a;
}

}  // namespace

// A bad sequence costs one byte and one U+FFFD, and decoding starts again at the very next byte.
// So C3 28 gives U+FFFD and then '(', and the good character is not swallowed.
std::u32string decodifica_utf8(std::string_view bytes)
{
    std::u32string saida;
    // Enough for any input: no byte yields more than one code point.
    saida.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            saida += b;
            ++i;
            continue;
        }
        int seguintes = 0;
        char32_t c = 0;
        // The smallest code point this length may carry. It rejects overlong forms: E0 80 AF
        // decodes to 0x2F, below 0x800, and is refused.
        char32_t minimo = 0;
        // C0 and C1 are left out because they could start only overlong forms; like a stray
        // continuation byte, they fall to the last branch.
        if (b >= 0xC2 && b <= 0xDF) {
            seguintes = 1;
            c = b & 0x1F;
            minimo = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            seguintes = 2;
            c = b & 0x0F;
            minimo = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            seguintes = 3;
            c = b & 0x07;
            minimo = 0x10000;
        } else {
            saida += substituto;
            ++i;
            continue;
        }
        bool valido = true;
        for (std::size_t j = 1; j <= static_cast<std::size_t>(seguintes); ++j) {
            // The text ends in the middle of a character: the lead byte is treated as bad, as are
            // the continuation bytes left after it.
            if (i + j >= bytes.size()) {
                valido = false;
                break;
            }
            const auto s = static_cast<unsigned char>(bytes[i + j]);
            if ((s & 0xC0) != 0x80) {
                valido = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            c = (c << 6) | (s & 0x3F);
        }
        // The upper limit is still needed after the check of the lead byte, as F4 with high
        // continuation bytes reaches 0x13FFFF.
        if (!valido || c < minimo || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            saida += substituto;
            ++i;
            continue;
        }
        saida += c;
        i += static_cast<std::size_t>(seguintes) + 1;
    }
    return saida;
}

std::u32string translitera(std::u32string_view texto, Codificacao codificacao)
{
    std::u32string saida;
    saida.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size(); ++i) {
        char32_t c = texto[i];
        // Layout characters pass untouched: the tab is still to be expanded by expande_tabs, which
        // must see it.
        if (c == U'\t' || c == U'\n' || c == U'\f') {
            saida += c;
            continue;
        }
        // Any other control goes, ESC included, so the text cannot carry printer commands that
        // start with it.
        if (controle(c))
            continue;
        if (codificacao == Codificacao::utf8) {
            // In UTF8 accents are neither composed nor dropped; they go out as they came and
            // largura counts them as no column.
            if (c != 0xFEFF && tem(c, codificacao))
                saida += c;
            continue;
        }
        if (invisivel(c))
            continue;
        // A letter followed by its accent, as one character.
        if (i + 1 < texto.size() && combinante(texto[i + 1])) {
            // 'e' and U+0301 become é, which has a byte of its own in cp850 (0x82). The accent is
            // skipped with it; a second accent on the same letter is dropped below.
            if (const char32_t composta = compoe(c, texto[i + 1]); composta != 0) {
                c = composta;
                ++i;
            }
        }
        // An accent left alone after its letter: the letter stands for both.
        if (combinante(c) && !saida.empty() && saida.back() != U'\n' && saida.back() != U'\t' &&
            saida.back() != U'\f')
            continue;
        // An accent with no letter before it on its line gets here too, and prints as '?'.
        acrescenta(saida, c, codificacao);
    }
    return saida;
}

int largura(char32_t c, Codificacao codificacao)
{
    // On the 8-bit pages these characters are gone or replaced after translitera, so what remains
    // takes one column each.
    if (codificacao == Codificacao::utf8 && (combinante(c) || invisivel(c)))
        return 0;
    return 1;
}

int largura(std::u32string_view texto, Codificacao codificacao)
{
    return std::accumulate(texto.begin(), texto.end(), 0,
                           [&](int total, char32_t c) { return total + largura(c, codificacao); });
}

std::u32string expande_tabs(std::u32string_view linha, Codificacao codificacao)
{
    std::u32string saida;
    saida.reserve(linha.size());
    // Counted from the start of `linha`, so the caller must pass a single line.
    int coluna = 0;
    for (char32_t c : linha) {
        if (c == U'\t') {
            // At least one blank, even when already on a stop. If coluna_de_tab were 8, a tab at
            // column 3 would add five blanks and one at column 8 eight.
            do {
                saida += U' ';
                ++coluna;
            } while (coluna % coluna_de_tab != 0);
            continue;
        }
        saida += c;
        coluna += largura(c, codificacao);
    }
    return saida;
}

namespace {

std::u32string sem_brancos_no_fim(std::u32string_view t)
{
    // Only U+0020 counts as a blank: a no-break space that the code page has is kept and stops the
    // trimming.
    const std::size_t fim = t.find_last_not_of(U' ');
    return std::u32string(fim == std::u32string_view::npos ? std::u32string_view{} : t.substr(0, fim + 1));
}

bool so_brancos(std::u32string_view t) { return t.find_first_not_of(U' ') == std::u32string_view::npos; }

// How many characters of `resto` fit in `colunas`; marks of no width stay
// with the character before them.
std::size_t quantos_cabem(std::u32string_view resto, int colunas, Codificacao codificacao)
{
    int usada = 0;
    std::size_t cabem = 0;
    // A mark of no width passes the test even when the line is full. With `colunas` at least 1 and
    // no character wider than 1, one character or more fits, which quebra_em_colunas needs in
    // order to advance.
    while (cabem < resto.size() && usada + largura(resto[cabem], codificacao) <= colunas)
        usada += largura(resto[cabem++], codificacao);
    while (cabem < resto.size() && largura(resto[cabem], codificacao) == 0)
        ++cabem;
    return cabem;
}

// The last blank among the first `cabem` characters, or right after them,
// with something before it; npos when there is none.
std::size_t ultimo_branco(std::u32string_view resto, std::size_t cabem)
{
    // One character past the fit is looked at too: in "abcd ef" with 4 columns the blank after
    // "abcd" is a good break, and the word need not move. Blanks of an indent are no break, as
    // nothing would stand before them.
    const std::size_t branco = resto.substr(0, cabem + 1).find_last_of(U' ');
    if (branco == std::u32string_view::npos || so_brancos(resto.substr(0, branco)))
        return std::u32string_view::npos;
    return branco;
}

}  // namespace

std::vector<std::u32string> quebra_em_colunas(std::u32string_view linha, int colunas,
                                              Codificacao codificacao)
{
    std::vector<std::u32string> linhas;
    std::u32string_view resto = linha;
    // With zero or fewer columns nothing would ever fit and the loop below would not end.
    colunas = std::max(colunas, 1);
    for (;;) {
        // Blanks at the end do not count towards the width. An empty line passes here as well and
        // yields one empty entry, so blank lines survive.
        std::u32string inteira = sem_brancos_no_fim(resto);
        if (largura(inteira, codificacao) <= colunas) {
            linhas.push_back(std::move(inteira));
            return linhas;
        }
        const std::size_t cabem = quantos_cabem(resto, colunas, codificacao);
        // A word longer than the line has no blank to break at and is cut at the margin: "abcdef"
        // in 4 columns gives "abcd" and "ef".
        std::size_t seguinte = ultimo_branco(resto, cabem);
        if (seguinte == std::u32string_view::npos)
            seguinte = cabem;
        // Only blanks fit: an indent wider than the line goes.
        if (!so_brancos(resto.substr(0, seguinte)))
            linhas.push_back(sem_brancos_no_fim(resto.substr(0, seguinte)));
        // The blanks at the break are dropped, so a continuation starts with its text, at the
        // first column.
        resto = resto.substr(seguinte);
        const std::size_t texto = resto.find_first_not_of(U' ');
        if (texto == std::u32string_view::npos)
            return linhas;
        resto = resto.substr(texto);
    }
}

// Expects text that translitera has already fitted to the code page; the '?' answers cover callers
// that pass anything else.
std::string codifica(std::u32string_view texto, Codificacao codificacao)
{
    std::string saida;
    saida.reserve(texto.size());
    for (char32_t c : texto) {
        if (c < 0x80) {
            saida += static_cast<char>(c);
            continue;
        }
        switch (codificacao) {
        case Codificacao::utf8:
            // The lead byte and any middle ones are written here, the last one after the branches.
            // U+20AC gives E2, 82, and then AC.
            if (c < 0x800) {
                saida += static_cast<char>(0xC0 | (c >> 6));
            } else if (c < 0x10000) {
                saida += static_cast<char>(0xE0 | (c >> 12));
                saida += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            } else {
                saida += static_cast<char>(0xF0 | (c >> 18));
                saida += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                saida += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            }
            saida += static_cast<char>(0x80 | (c & 0x3F));
            break;
        case Codificacao::latin1:
            saida += c < 0x100 ? static_cast<char>(c) : '?';
            break;
        case Codificacao::cp850:
        case Codificacao::cp860: {
            const unsigned char b = byte_dos(codificacao == Codificacao::cp850 ? metade_cp850 : metade_cp860, c);
            saida += b != 0 ? static_cast<char>(b) : '?';
            break;
        }
        case Codificacao::ascii:
            saida += '?';
            break;
        }
    }
    return saida;
}

void escreve_fim_de_linha(std::string &saida, const Formato &formato)
{
    saida += formato.fim_de_linha == FimDeLinha::crlf ? "\r\n" : "\n";
}

void escreve_linha(std::string &saida, std::u32string_view linha, const Formato &formato)
{
    // In this order because the tab stops depend on the final characters: on a page without the
    // euro sign, "EUR" moves the next tab by three columns, not one.
    const std::u32string impressa = expande_tabs(translitera(linha, formato.codificacao), formato.codificacao);
    // At least one part comes back, so an empty line still writes its line end.
    for (const std::u32string &parte : quebra_em_colunas(impressa, formato.colunas, formato.codificacao)) {
        saida += codifica(parte, formato.codificacao);
        escreve_fim_de_linha(saida, formato);
    }
}

void escreve_fim_de_pagina(std::string &saida, const Formato &formato)
{
    switch (formato.quebra) {
    case QuebraDePagina::avanco: saida += '\f'; break;
    // The line before has already been ended, so two more ends leave two blank lines.
    case QuebraDePagina::linhas_em_branco:
        escreve_fim_de_linha(saida, formato);
        escreve_fim_de_linha(saida, formato);
        break;
    case QuebraDePagina::nenhuma: break;
    }
}

std::string converte_texto(std::string_view entrada, const Formato &formato, int *paginas)
{
    int contadas = 0;
    const std::u32string texto = decodifica_utf8(entrada);
    std::string saida;
    // A guess with a sixteenth to spare for added line ends and replacements; the string grows if
    // it is not enough.
    saida.reserve(entrada.size() + entrada.size() / 16);
    std::u32string linha;
    // Whether anything came since the last form feed. It keeps a text that ends in one from
    // getting an extra page: "a\f" is one page, "a\fb" two, and an empty text none.
    bool pagina_comecada = false;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const char32_t c = texto[i];
        // Tested before the line goes to translitera, which would throw away U+0085 and a carriage
        // return as controls.
        const bool fim = c == U'\n' || c == U'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029;
        if (fim) {
            // CR LF is one line end; without the skip it would print a blank line after each line.
            if (c == U'\r' && i + 1 < texto.size() && texto[i + 1] == U'\n')
                ++i;
            escreve_linha(saida, linha, formato);
            linha.clear();
            pagina_comecada = true;
        } else if (c == U'\f') {
            // After a line end there is nothing pending, and writing it would add a blank line at
            // the foot of the page.
            if (!linha.empty())
                escreve_linha(saida, linha, formato);
            linha.clear();
            escreve_fim_de_pagina(saida, formato);
            // Counted even when the page is empty, so two form feeds in a row are two pages.
            ++contadas;
            pagina_comecada = false;
        } else {
            linha += c;
            pagina_comecada = true;
        }
    }
    if (!linha.empty())
        escreve_linha(saida, linha, formato);
    // The last page is closed like the others when the text did not do so itself.
    if (pagina_comecada) {
        escreve_fim_de_pagina(saida, formato);
        ++contadas;
    }
    if (paginas != nullptr)
        *paginas = contadas;
    return saida;
}
