#include "driver/text/codepage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>

namespace {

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

// A DOS code page's upper half by character, for a binary search: every
// character of a document goes through it.
struct ByteDos {
    char16_t c;
    // cppcheck-suppress unusedStructMember ; read through the table's iterators
    unsigned char byte;
};
using IndiceDos = std::array<ByteDos, 128>;

constexpr IndiceDos indice(const std::array<char16_t, 128> &metade)
{
    IndiceDos tabela{};
    for (std::size_t i = 0; i < metade.size(); ++i)
        tabela[i] = ByteDos{metade[i], static_cast<unsigned char>(0x80 + i)};
    std::sort(tabela.begin(), tabela.end(), [](const ByteDos &a, const ByteDos &b) { return a.c < b.c; });
    return tabela;
}
constexpr IndiceDos indice_cp850 = indice(metade_cp850);
constexpr IndiceDos indice_cp860 = indice(metade_cp860);

// The byte of `c` in a DOS code page's upper half, or 0.
unsigned char byte_dos(const IndiceDos &tabela, char32_t c)
{
    const auto *e = std::lower_bound(tabela.begin(), tabela.end(), c,
                                     [](const ByteDos &b, char32_t v) { return b.c < v; });
    return e != tabela.end() && e->c == c ? e->byte : 0;
}

bool controle(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Characters that print nothing: dropped on the 8-bit code pages, kept
// (with no width) in UTF8.
bool invisivel(char32_t c)
{
    return c == 0x00AD || (c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF;
}

bool combinante(char32_t c) { return c >= 0x0300 && c <= 0x036F; }

// Does the code page have `c` (printable, not a control)?
bool tem(char32_t c, Codificacao codificacao)
{
    if (controle(c))
        return false;
    switch (codificacao) {
    case Codificacao::utf8: return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    case Codificacao::ascii: return c < 0x80;
    case Codificacao::latin1: return c < 0x100;
    case Codificacao::cp850: return c < 0x80 || byte_dos(indice_cp850, c) != 0;
    case Codificacao::cp860: return c < 0x80 || byte_dos(indice_cp860, c) != 0;
    }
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
constexpr std::u32string_view latin_a_base =
    U"AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi..JjKkkLlLlLlLlLlNnNnNn.NnOoOoOo..RrRrRrSsSs"
    U"SsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
static_assert(latin1_base.size() == 64 && latin_a_base.size() == 128);
static_assert(std::is_sorted(std::begin(trocas), std::end(trocas),
                             [](const Troca &a, const Troca &b) { return a.de < b.de; }));

// A letter and a combining accent, and the letter they make.
struct Composicao {
    char32_t letra, acento;
    // cppcheck-suppress unusedStructMember ; read through the table's iterators
    char32_t composta;
};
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
    return c != fim ? c->composta : 0;
}

// Appends what `c` becomes in ASCII.
void para_ascii(std::u32string &saida, char32_t c)
{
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
        saida += static_cast<char32_t>(c - 0xFEE0);
        return;
    }
    // Box drawing, for the code pages without it: lines and corners.
    if (c >= 0x2500 && c <= 0x257F) {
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
    const auto *t = std::lower_bound(std::begin(trocas), fim, c,
                                     [](const Troca &troca, char32_t v) { return troca.de < v; });
    if (t != fim && t->de == c) {
        for (const char *p = t->para; *p != '\0'; ++p)
            saida += static_cast<char32_t>(static_cast<unsigned char>(*p));
        return;
    }
    saida += U'?';
}

// The UTF-8 sequence at bytes[i]: its length, with its code point in `c`;
// 1 with U+FFFD for a byte that starts no valid sequence; 0 when the end of
// `bytes` cuts the sequence short.
std::size_t sequencia(std::string_view bytes, std::size_t i, char32_t &c)
{
    const auto b = static_cast<unsigned char>(bytes[i]);
    c = substituto;
    if (b < 0x80) {
        c = b;
        return 1;
    }
    std::size_t seguintes = 0;
    char32_t minimo = 0;
    char32_t lido = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        seguintes = 1;
        lido = b & 0x1F;
        minimo = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        seguintes = 2;
        lido = b & 0x0F;
        minimo = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        seguintes = 3;
        lido = b & 0x07;
        minimo = 0x10000;
    } else {
        return 1;
    }
    for (std::size_t j = 1; j <= seguintes; ++j) {
        if (i + j >= bytes.size())
            return 0;
        const auto s = static_cast<unsigned char>(bytes[i + j]);
        if ((s & 0xC0) != 0x80)
            return 1;
        lido = (lido << 6) | (s & 0x3F);
    }
    if (lido < minimo || lido > 0x10FFFF || (lido >= 0xD800 && lido <= 0xDFFF))
        return 1;
    c = lido;
    return seguintes + 1;
}

// UTF-8 to code points, each given to `emite`, as decodifica_utf8()
// describes. Returns how many bytes it took: all of them when `fim`, else
// those before a sequence that the end of `bytes` cuts short and the next
// piece may complete.
template <typename Emite>
std::size_t decodifica(std::string_view bytes, bool fim, Emite &&emite)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t c = 0;
        std::size_t tamanho = sequencia(bytes, i, c);
        if (tamanho == 0) {
            if (!fim)
                return i;
            // Cut short by the document's end: a byte that starts nothing.
            c = substituto;
            tamanho = 1;
        }
        emite(c);
        i += tamanho;
    }
    return i;
}

// translitera(), a character at a time: a letter is held until the next
// character shows whether an accent follows it to be put together with it.
struct Transliteracao {
    Codificacao codificacao = Codificacao::utf8;
    char32_t espera = 0;    // the letter held, or 0
    bool depois_de_algo = false;  // the last character given out was no tab, line or page end
};

template <typename Emite>
void da(Transliteracao &t, char32_t c, Emite &emite)
{
    if (c == U'\t' || c == U'\n' || c == U'\f') {
        t.depois_de_algo = false;
        emite(c);
        return;
    }
    // A code page without the character: first what ASCII makes of it,
    // then each of those (ASCII) characters.
    if (tem(c, t.codificacao)) {
        emite(c);
    } else {
        std::u32string ascii;
        para_ascii(ascii, c);
        for (char32_t a : ascii)
            emite(a);
    }
    t.depois_de_algo = true;
}

template <typename Emite>
void solta_espera(Transliteracao &t, Emite &emite)
{
    if (t.espera != 0) {
        const char32_t c = t.espera;
        t.espera = 0;
        da(t, c, emite);
    }
}

template <typename Emite>
void translitera_caractere(Transliteracao &t, char32_t c, Emite &emite)
{
    if (t.codificacao == Codificacao::utf8) {
        // A byte that was no UTF-8 prints as in the other code pages.
        if (c == substituto)
            emite(U'?');
        else if (c == U'\t' || c == U'\n' || c == U'\f' || (!controle(c) && c != 0xFEFF && tem(c, t.codificacao)))
            emite(c);
        return;
    }
    // The letter held and its accent, as one character.
    if (t.espera != 0 && combinante(c)) {
        if (const char32_t composta = compoe(t.espera, c); composta != 0) {
            t.espera = 0;
            da(t, composta, emite);
            return;
        }
    }
    solta_espera(t, emite);
    if (c == U'\t' || c == U'\n' || c == U'\f') {
        da(t, c, emite);
        return;
    }
    if (controle(c) || invisivel(c))
        return;
    // An accent left alone after its letter: the letter stands for both.
    if (combinante(c)) {
        if (!t.depois_de_algo)
            da(t, c, emite);
        return;
    }
    t.espera = c;
}

template <typename Emite>
void translitera_fim(Transliteracao &t, Emite &emite)
{
    solta_espera(t, emite);
    t.depois_de_algo = false;
}

}  // namespace

std::u32string decodifica_utf8(std::string_view bytes)
{
    std::u32string saida;
    saida.reserve(bytes.size());
    decodifica(bytes, true, [&](char32_t c) { saida += c; });
    return saida;
}

std::u32string translitera(std::u32string_view texto, Codificacao codificacao)
{
    std::u32string saida;
    saida.reserve(texto.size());
    Transliteracao t;
    t.codificacao = codificacao;
    auto emite = [&](char32_t c) { saida += c; };
    for (char32_t c : texto)
        translitera_caractere(t, c, emite);
    translitera_fim(t, emite);
    return saida;
}

int largura(char32_t c, Codificacao codificacao)
{
    if (codificacao == Codificacao::utf8 && (combinante(c) || invisivel(c)))
        return 0;
    return 1;
}

int largura(std::u32string_view texto, Codificacao codificacao)
{
    return std::accumulate(texto.begin(), texto.end(), 0,
                           [&](int total, char32_t c) { return total + largura(c, codificacao); });
}

namespace {

// The blanks a tab at `coluna` becomes: up to the next tab stop.
int brancos_do_tab(int coluna) { return coluna_de_tab - coluna % coluna_de_tab; }

}  // namespace

std::u32string expande_tabs(std::u32string_view linha, Codificacao codificacao)
{
    std::u32string saida;
    saida.reserve(linha.size());
    int coluna = 0;
    for (char32_t c : linha) {
        if (c == U'\t') {
            const int brancos = brancos_do_tab(coluna);
            saida.append(static_cast<std::size_t>(brancos), U' ');
            coluna += brancos;
            continue;
        }
        saida += c;
        coluna += largura(c, codificacao);
    }
    return saida;
}

namespace {

std::u32string_view sem_brancos_no_fim(std::u32string_view t)
{
    const std::size_t fim = t.find_last_not_of(U' ');
    return fim == std::u32string_view::npos ? std::u32string_view{} : t.substr(0, fim + 1);
}

bool so_brancos(std::u32string_view t) { return t.find_first_not_of(U' ') == std::u32string_view::npos; }

// How many characters of `resto` fit in `colunas`; marks of no width stay
// with the character before them.
std::size_t quantos_cabem(std::u32string_view resto, int colunas, Codificacao codificacao)
{
    int usada = 0;
    std::size_t cabem = 0;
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
    const std::size_t branco = resto.substr(0, cabem + 1).find_last_of(U' ');
    if (branco == std::u32string_view::npos || so_brancos(resto.substr(0, branco)))
        return std::u32string_view::npos;
    return branco;
}

// More marks of no width than this on one character print nothing more on
// paper; a line of nothing else must not fill the memory.
constexpr int mais_marcas = 16;

// quebra_em_colunas(), a character at a time. The row being filled never
// holds more than one printed line and the character that overflows it (and
// as many blanks and marks as can matter), so a line of any length wraps in
// time proportional to its length: the rule looks only at this row.
struct Dobra {
    int colunas = 1;
    Codificacao codificacao = Codificacao::utf8;
    std::u32string fileira;
    int largura = 0;           // of the row, its trailing blanks included
    int brancos_no_fim = 0;
    int marcas = 0;            // of no width, after the last character
    bool depois_de_quebra = false;
};

template <typename Emite>
void quebra_fileira(Dobra &d, Emite &emite)
{
    const std::u32string_view resto = d.fileira;
    const std::size_t cabem = quantos_cabem(resto, d.colunas, d.codificacao);
    std::size_t seguinte = ultimo_branco(resto, cabem);
    if (seguinte == std::u32string_view::npos)
        seguinte = cabem;
    // Only blanks fit: an indent wider than the line goes.
    if (!so_brancos(resto.substr(0, seguinte)))
        emite(sem_brancos_no_fim(resto.substr(0, seguinte)));
    std::size_t texto = resto.find_first_not_of(U' ', seguinte);
    if (texto == std::u32string_view::npos)
        texto = resto.size();
    d.fileira.erase(0, texto);
    d.largura = largura(d.fileira, d.codificacao);
    d.brancos_no_fim = static_cast<int>(d.fileira.size() - sem_brancos_no_fim(d.fileira).size());
    d.depois_de_quebra = true;
}

template <typename Emite>
void dobra_caractere(Dobra &d, char32_t c, Emite &emite)
{
    if (c == U' ') {
        // After a break the blanks go; past the edge more of them change
        // nothing.
        if ((d.depois_de_quebra && d.fileira.empty()) || d.brancos_no_fim > d.colunas)
            return;
        d.fileira += c;
        ++d.largura;
        ++d.brancos_no_fim;
        d.marcas = 0;
        return;
    }
    const int l = largura(c, d.codificacao);
    if (l == 0) {
        if (d.marcas++ >= mais_marcas)
            return;
    } else {
        d.marcas = 0;
    }
    d.fileira += c;
    d.largura += l;
    d.brancos_no_fim = 0;
    while (d.largura - d.brancos_no_fim > d.colunas)
        quebra_fileira(d, emite);
}

template <typename Emite>
void dobra_fim(Dobra &d, Emite &emite)
{
    // An empty line stays one; what is left after a break only if it is
    // something.
    const std::u32string_view resto = sem_brancos_no_fim(d.fileira);
    if (!d.depois_de_quebra || !resto.empty())
        emite(resto);
    d.fileira.clear();
    d.largura = d.brancos_no_fim = d.marcas = 0;
    d.depois_de_quebra = false;
}

Dobra dobra_de(int colunas, Codificacao codificacao)
{
    Dobra d;
    d.colunas = std::max(colunas, 1);
    d.codificacao = codificacao;
    return d;
}

}  // namespace

std::vector<std::u32string> quebra_em_colunas(std::u32string_view linha, int colunas,
                                              Codificacao codificacao)
{
    std::vector<std::u32string> linhas;
    Dobra d = dobra_de(colunas, codificacao);
    auto emite = [&](std::u32string_view parte) { linhas.emplace_back(parte); };
    for (char32_t c : linha)
        dobra_caractere(d, c, emite);
    dobra_fim(d, emite);
    return linhas;
}

namespace {

void codifica_em(std::string &saida, std::u32string_view texto, Codificacao codificacao)
{
    for (char32_t c : texto) {
        if (c < 0x80) {
            saida += static_cast<char>(c);
            continue;
        }
        switch (codificacao) {
        case Codificacao::utf8:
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
            const unsigned char b = byte_dos(codificacao == Codificacao::cp850 ? indice_cp850 : indice_cp860, c);
            saida += b != 0 ? static_cast<char>(b) : '?';
            break;
        }
        case Codificacao::ascii:
            saida += '?';
            break;
        }
    }
}

}  // namespace

std::string codifica(std::u32string_view texto, Codificacao codificacao)
{
    std::string saida;
    saida.reserve(texto.size());
    codifica_em(saida, texto, codificacao);
    return saida;
}

void escreve_fim_de_linha(std::string &saida, const Formato &formato)
{
    saida += formato.fim_de_linha == FimDeLinha::crlf ? "\r\n" : "\n";
}

void escreve_fim_de_pagina(std::string &saida, const Formato &formato)
{
    switch (formato.quebra) {
    case QuebraDePagina::avanco: saida += '\f'; break;
    case QuebraDePagina::linhas_em_branco:
        escreve_fim_de_linha(saida, formato);
        escreve_fim_de_linha(saida, formato);
        break;
    case QuebraDePagina::nenhuma: break;
    }
}

// --- a document as it is read ----------------------------------------------

struct ConversaoDeTexto::Estado {
    Transliteracao transliteracao;
    Dobra dobra;
    std::string bytes;            // the start of a UTF-8 sequence cut by a piece's end
    bool depois_de_cr = false;    // a CR ended the last line: an LF right after it is the same end
    bool linha_comecada = false;  // the line has a character of the document
    bool pagina_comecada = false;
    int coluna = 0;               // of the line, before it wraps, for the tabs
    int pagina = 1;               // being read
    bool escolhida = true;        // is it printed?
};

ConversaoDeTexto::ConversaoDeTexto(const Formato &formato_, Intervalos intervalos_)
    : formato(formato_), intervalos(std::move(intervalos_)), estado(std::make_unique<Estado>())
{
    estado->transliteracao.codificacao = formato.codificacao;
    estado->dobra = dobra_de(formato.colunas, formato.codificacao);
    estado->escolhida = pagina_escolhida(intervalos, 1);
}

ConversaoDeTexto::~ConversaoDeTexto() = default;

namespace {

// Each piece of a wrapped line, encoded, with its line end.
struct Linhas {
    ConversaoDeTexto &conversao;
    std::string &saida;
    void operator()(std::u32string_view parte) const
    {
        if (!conversao.estado->escolhida)
            return;
        if (!conversao.imprimiu &&
            std::any_of(parte.begin(), parte.end(), [&](char32_t c) {
                return c != U' ' && largura(c, conversao.formato.codificacao) > 0;
            }))
            conversao.imprimiu = true;
        codifica_em(saida, parte, conversao.formato.codificacao);
        escreve_fim_de_linha(saida, conversao.formato);
    }
};

// A transliterated character, its tabs expanded, into the row.
struct Colunas {
    ConversaoDeTexto &conversao;
    std::string &saida;
    void operator()(char32_t c) const
    {
        ConversaoDeTexto::Estado &e = *conversao.estado;
        Linhas linhas{conversao, saida};
        if (c == U'\t') {
            for (int brancos = brancos_do_tab(e.coluna); brancos > 0; --brancos, ++e.coluna)
                dobra_caractere(e.dobra, U' ', linhas);
            return;
        }
        dobra_caractere(e.dobra, c, linhas);
        e.coluna += largura(c, conversao.formato.codificacao);
    }
};

void termina_linha(ConversaoDeTexto &conversao, std::string &saida)
{
    ConversaoDeTexto::Estado &e = *conversao.estado;
    Colunas colunas{conversao, saida};
    translitera_fim(e.transliteracao, colunas);
    Linhas linhas{conversao, saida};
    dobra_fim(e.dobra, linhas);
    e.coluna = 0;
    e.linha_comecada = false;
}

void termina_pagina(ConversaoDeTexto &conversao, std::string &saida)
{
    ConversaoDeTexto::Estado &e = *conversao.estado;
    if (e.escolhida) {
        escreve_fim_de_pagina(saida, conversao.formato);
        ++conversao.paginas;
    }
    // Past the largest int nothing is chosen any more, nor counted.
    if (e.pagina < std::numeric_limits<int>::max())
        ++e.pagina;
    e.escolhida = pagina_escolhida(conversao.intervalos, e.pagina);
    e.pagina_comecada = false;
}

void le_caractere(ConversaoDeTexto &conversao, char32_t c, std::string &saida)
{
    ConversaoDeTexto::Estado &e = *conversao.estado;
    if (e.depois_de_cr) {
        e.depois_de_cr = false;
        if (c == U'\n')
            return;
    }
    if (c == U'\n' || c == U'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029) {
        termina_linha(conversao, saida);
        e.pagina_comecada = true;
        e.depois_de_cr = c == U'\r';
    } else if (c == U'\f') {
        if (e.linha_comecada)
            termina_linha(conversao, saida);
        termina_pagina(conversao, saida);
    } else {
        e.linha_comecada = true;
        e.pagina_comecada = true;
        Colunas colunas{conversao, saida};
        translitera_caractere(e.transliteracao, c, colunas);
    }
}

}  // namespace

void converte_pedaco(ConversaoDeTexto &conversao, std::string_view bytes, std::string &saida)
{
    ConversaoDeTexto::Estado &e = *conversao.estado;
    auto le = [&](char32_t c) { le_caractere(conversao, c, saida); };
    if (!e.bytes.empty()) {
        // The cut sequence and at most the rest of it from this piece.
        const std::size_t junta = std::min<std::size_t>(bytes.size(), 4 - e.bytes.size());
        const std::size_t antes = e.bytes.size();
        e.bytes.append(bytes.substr(0, junta));
        const std::size_t usados = decodifica(e.bytes, false, le);
        if (usados < antes) {
            // Still cut short: the piece was smaller than the sequence.
            e.bytes.erase(0, usados);
            return;
        }
        bytes.remove_prefix(usados - antes);
        e.bytes.clear();
    }
    const std::size_t usados = decodifica(bytes, false, le);
    e.bytes.assign(bytes.substr(usados));
}

void termina_conversao(ConversaoDeTexto &conversao, std::string &saida)
{
    ConversaoDeTexto::Estado &e = *conversao.estado;
    decodifica(e.bytes, true, [&](char32_t c) { le_caractere(conversao, c, saida); });
    e.bytes.clear();
    if (e.linha_comecada)
        termina_linha(conversao, saida);
    if (e.pagina_comecada)
        termina_pagina(conversao, saida);
}

std::string converte_texto(std::string_view entrada, const Formato &formato, int *paginas)
{
    ConversaoDeTexto conversao(formato);
    std::string saida;
    saida.reserve(entrada.size() + entrada.size() / 16);
    converte_pedaco(conversao, entrada, saida);
    termina_conversao(conversao, saida);
    if (!conversao.imprimiu) {
        saida.clear();
        conversao.paginas = 0;
    }
    if (paginas != nullptr)
        *paginas = conversao.paginas;
    return saida;
}
