#include "driver/text/codepage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>

#include "driver/text/codepage_tables.h"

namespace morvane::driver {

using namespace paginas_de_codigo;

namespace {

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

std::u32string decodifica_utf16(const char16_t *unidades, std::size_t quantas)
{
    std::u32string saida;
    saida.reserve(quantas);
    for (std::size_t i = 0; i < quantas; ++i) {
        const char32_t u = unidades[i];
        if (u < 0xD800 || u > 0xDFFF) {
            saida += u;
        } else if (u <= 0xDBFF && i + 1 < quantas && unidades[i + 1] >= 0xDC00 && unidades[i + 1] <= 0xDFFF) {
            const char32_t alta = u - char32_t{0xD800};
            const char32_t baixa = static_cast<char32_t>(unidades[i + 1]) - char32_t{0xDC00};
            saida.push_back(char32_t{0x10000} + (alta << 10) + baixa);
            ++i;
        } else {
            saida += substituto;
        }
    }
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
            const unsigned char b = byte_dos(codificacao == Codificacao::cp850 ? bytes_cp850 : bytes_cp860, c);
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
    // The line the fast path is putting together (linha_direta()): its
    // characters' bytes, and where each character's bytes start, room for
    // the longest line it takes made once.
    std::string direta;
    std::vector<std::uint32_t> inicios;
    std::size_t caracteres = 0;
    std::size_t tamanho = 0;
    std::u32string ascii;  // what para_ascii() gave
    void junta(char byte)
    {
        inicios[caracteres++] = static_cast<std::uint32_t>(tamanho);
        direta[tamanho++] = byte;
    }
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

// --- the fast path: a line at a time --------------------------------------
//
// Most lines of a document are short runs of characters the code page has
// (or names in ASCII), none of which combines with the next: their text is
// their bytes, one column each. Such a line, whole in the piece, is decoded,
// transliterated, expanded, wrapped and encoded in one pass over its bytes,
// with the very rules of the way a character at a time (quebra_em_colunas()
// on characters one column wide); any other line (a control or a form feed,
// an accent to put together, a mark of no width, a byte that is no UTF-8, a
// line longer than linha_direta_maxima) goes that way instead.

constexpr std::size_t linha_direta_maxima = std::size_t{4} * 1024;
// What such a line can become at most: a tab takes a byte and makes eight
// blanks, a character takes two bytes or more and makes at most four.
constexpr std::size_t direta_maxima = 8 * linha_direta_maxima + 8;

bool no_comeco_da_linha(const ConversaoDeTexto::Estado &e)
{
    return !e.depois_de_cr && !e.linha_comecada && e.transliteracao.espera == 0 && e.dobra.fileira.empty() &&
           !e.dobra.depois_de_quebra && e.coluna == 0;
}

// One character of the line onto e.direta; false when it is not one for the
// fast path.
bool junta_direto(ConversaoDeTexto::Estado &e, char32_t c, Codificacao codificacao)
{
    if (controle(c) || invisivel(c) || combinante(c) || c == substituto || c == 0x2028 || c == 0x2029)
        return false;
    if (c < 0x80) {
        e.junta(static_cast<char>(c));
        return true;
    }
    if (!tem(c, codificacao)) {
        std::u32string &ascii = e.ascii;
        ascii.clear();
        para_ascii(ascii, c);
        for (char32_t a : ascii)
            e.junta(static_cast<char>(a));
        return true;
    }
    switch (codificacao) {
    case Codificacao::utf8:
        if (c < 0x800) {
            e.junta(static_cast<char>(0xC0 | (c >> 6)));
        } else if (c < 0x10000) {
            e.junta(static_cast<char>(0xE0 | (c >> 12)));
            e.direta[e.tamanho++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            e.junta(static_cast<char>(0xF0 | (c >> 18)));
            e.direta[e.tamanho++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            e.direta[e.tamanho++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        e.direta[e.tamanho++] = static_cast<char>(0x80 | (c & 0x3F));
        break;
    case Codificacao::latin1: e.junta(static_cast<char>(c)); break;
    case Codificacao::cp850: e.junta(static_cast<char>(byte_dos(bytes_cp850, c))); break;
    case Codificacao::cp860: e.junta(static_cast<char>(byte_dos(bytes_cp860, c))); break;
    case Codificacao::ascii: return false;
    }
    return true;
}

// The line's characters linha_direta() put together, wrapped as Dobra
// wraps characters one column wide, each part encoded with its line end.
struct Direta {
    ConversaoDeTexto &conversao;
    std::string &saida;
    const ConversaoDeTexto::Estado &e = *conversao.estado;

    bool branco(std::size_t i) const { return e.inicios[i + 1] - e.inicios[i] == 1 && e.direta[e.inicios[i]] == ' '; }
    // The first of [de, ate) that is no blank, or `ate`.
    std::size_t algo(std::size_t de, std::size_t ate) const
    {
        while (de < ate && branco(de))
            ++de;
        return de;
    }
    // Where the row from `inicio` breaks: at the last blank among its first
    // colunas + 1 characters with something before it, else at the edge.
    std::size_t quebra(std::size_t inicio, std::size_t colunas) const
    {
        for (std::size_t j = inicio + colunas + 1; j-- > inicio;) {
            if (branco(j))
                return algo(inicio, j) < j ? j - inicio : colunas;
        }
        return colunas;
    }
    // Characters [de, ate), blanks at the end left out, as one line.
    void escreve(std::size_t de, std::size_t ate)
    {
        while (ate > de && branco(ate - 1))
            --ate;
        if (!e.escolhida)
            return;
        if (ate > de)
            conversao.imprimiu = true;
        saida.append(e.direta, e.inicios[de], e.inicios[ate] - e.inicios[de]);
        escreve_fim_de_linha(saida, conversao.formato);
    }
};

void escreve_direto(ConversaoDeTexto &conversao, std::string &saida)
{
    ConversaoDeTexto::Estado &e = *conversao.estado;
    const std::size_t n = e.caracteres;
    const std::size_t colunas = static_cast<std::size_t>(std::max(conversao.formato.colunas, 1));
    e.inicios[n] = static_cast<std::uint32_t>(e.tamanho);
    Direta d{conversao, saida};
    std::size_t inicio = 0;  // of the row being filled
    bool depois_de_quebra = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (d.branco(i)) {
            // After a break the blanks go.
            if (depois_de_quebra && inicio == i)
                inicio = i + 1;
            continue;
        }
        while (i + 1 - inicio > colunas) {
            const std::size_t seguinte = d.quebra(inicio, colunas);
            // Only blanks fit: an indent wider than the line goes.
            if (d.algo(inicio, inicio + seguinte) < inicio + seguinte)
                d.escreve(inicio, inicio + seguinte);
            inicio = d.algo(inicio + seguinte, i);
            depois_de_quebra = true;
        }
    }
    if (!depois_de_quebra || d.algo(inicio, n) < n)
        d.escreve(inicio, n);
}

// The line at the start of `bytes`, and its end, through the fast path;
// how many bytes that took, 0 when the line is not one for it.
std::size_t linha_direta(ConversaoDeTexto &conversao, std::string_view bytes, std::string &saida)
{
    ConversaoDeTexto::Estado &e = *conversao.estado;
    const void *achado = std::memchr(bytes.data(), '\n', std::min(bytes.size(), linha_direta_maxima));
    if (achado == nullptr)
        return 0;
    const std::size_t fim_da_linha = static_cast<std::size_t>(static_cast<const char *>(achado) - bytes.data());
    std::size_t fim = fim_da_linha;
    if (fim > 0 && bytes[fim - 1] == '\r')
        --fim;
    const Codificacao codificacao = conversao.formato.codificacao;
    if (e.direta.empty()) {
        e.direta.resize(direta_maxima);
        e.inicios.resize(direta_maxima + 1);
    }
    e.caracteres = 0;
    e.tamanho = 0;
    std::size_t i = 0;
    while (i < fim) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b < 0x7F) {
            e.junta(static_cast<char>(b));
            ++i;
            continue;
        }
        if (b == '\t') {
            for (std::size_t brancos = coluna_de_tab - e.caracteres % coluna_de_tab; brancos > 0; --brancos)
                e.junta(' ');
            ++i;
            continue;
        }
        char32_t c = 0;
        const std::size_t tamanho = sequencia(bytes.substr(0, fim), i, c);
        if (tamanho == 0 || !junta_direto(e, c, codificacao))
            return 0;
        i += tamanho;
    }
    escreve_direto(conversao, saida);
    e.pagina_comecada = true;
    return fim_da_linha + 1;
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
    while (!bytes.empty()) {
        if (no_comeco_da_linha(e)) {
            if (const std::size_t usados = linha_direta(conversao, bytes, saida); usados > 0) {
                bytes.remove_prefix(usados);
                continue;
            }
        }
        // A character at a time, to the line's end: an LF ends any UTF-8
        // sequence before it, so none is cut there.
        const void *achado = std::memchr(bytes.data(), '\n', bytes.size());
        if (achado == nullptr)
            break;
        const std::size_t linha = static_cast<std::size_t>(static_cast<const char *>(achado) - bytes.data()) + 1;
        decodifica(bytes.substr(0, linha), false, le);
        bytes.remove_prefix(linha);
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

}  // namespace morvane::driver
