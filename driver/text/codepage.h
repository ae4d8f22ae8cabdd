// The printer's text: what a document's characters become on a Morvane
// printer. Decoding UTF-8, the code pages and their transliteration, tabs,
// control bytes, column wrapping, line ends and page breaks. Plain logic, no
// CUPS and no PDF here: both filters and their unit tests use it.
#ifndef KESTRUP_DRIVER_CODEPAGE_H
#define KESTRUP_DRIVER_CODEPAGE_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/text/encoding.h"
#include "driver/text/page_ranges.h"

namespace morvane::driver {


// LineEnd.
enum class FimDeLinha { lf, crlf };

// PageBreak: a form feed, two empty lines, or nothing but the line end.
enum class QuebraDePagina { avanco, linhas_em_branco, nenhuma };

// What the job asked for, with the PPD's defaults.
struct Formato {
    Codificacao codificacao = Codificacao::cp850;
    int colunas = 80;
    FimDeLinha fim_de_linha = FimDeLinha::lf;
    QuebraDePagina quebra = QuebraDePagina::avanco;
};

// Tab stops every this many columns.
inline constexpr int coluna_de_tab = 8;

// UTF-8 to code points. A byte that starts no valid sequence (stray
// continuation, overlong form, surrogate, beyond U+10FFFF, cut short) becomes
// one U+FFFD and decoding goes on with the next byte; every code page prints
// it as '?' (translitera()).
std::u32string decodifica_utf8(std::string_view bytes);

// UTF-16 code units (poppler's text) to code points; a surrogate that has
// not its other half becomes one U+FFFD.
std::u32string decodifica_utf16(const char16_t *unidades, std::size_t quantas);

// The characters of `texto` as the code page can print them: each one the
// code page has is kept; any other is transliterated (ç -> c, – -> -,
// “ ” -> ", € -> EUR), or becomes '?' when nothing fits; none is dropped
// but those that print nothing anyway (a byte-order mark, a soft hyphen,
// zero-width spaces) and control characters. Of the controls only tab, line
// feed and form feed stay; with UTF8 every printable character stays as it
// is, but U+FFFD (what decoding made of a byte that was no UTF-8), which is
// '?' there too. A combining accent after a letter is put together with it
// first (c + U+0327 -> ç).
std::u32string translitera(std::u32string_view texto, Codificacao codificacao);

// How many columns a character takes on the printer (0 for the combining
// marks and zero-width characters UTF8 keeps, 1 for the others). Only for
// characters translitera() let through.
int largura(char32_t c, Codificacao codificacao);
int largura(std::u32string_view texto, Codificacao codificacao);

// Tabs to spaces, up to the next multiple of coluna_de_tab.
std::u32string expande_tabs(std::u32string_view linha, Codificacao codificacao);

// One line cut into lines of at most `colunas` columns: at the last blank
// that lets the first part fit, else (a word longer than the line) right at
// the edge. Nothing is lost but the blanks at a break and at the end of the
// line, and, in UTF8, marks of no width past the 16th on one character. An
// empty line stays one empty line. Time proportional to the line's length.
std::vector<std::u32string> quebra_em_colunas(std::u32string_view linha, int colunas,
                                              Codificacao codificacao);

// The bytes of characters translitera() let through.
std::string codifica(std::u32string_view texto, Codificacao codificacao);

// The line end, LF or CR LF.
void escreve_fim_de_linha(std::string &saida, const Formato &formato);

// Ends a page: the form feed, the two empty lines, or nothing.
void escreve_fim_de_pagina(std::string &saida, const Formato &formato);

// A text document converted as it is read, a piece at a time, in memory
// that grows neither with the document nor with its longest line: the
// pieces' bytes (UTF-8, invalid bytes replaced, a sequence cut between two
// pieces put together), its lines (LF, CR LF and a lone CR all end one),
// each transliterated, its tabs expanded, wrapped and encoded; its pages (a
// form feed in the text ends one, numbered from 1), each ended as `formato`
// says, the last one too, so that the next document of the job starts on a
// page of its own. Only the pages `intervalos` chooses are written (all
// when it is empty).
struct ConversaoDeTexto {
    explicit ConversaoDeTexto(const Formato &formato, Intervalos intervalos = {});
    ~ConversaoDeTexto();
    ConversaoDeTexto(const ConversaoDeTexto &) = delete;
    ConversaoDeTexto &operator=(const ConversaoDeTexto &) = delete;

    const Formato formato;
    const Intervalos intervalos;
    int paginas = 0;         // written so far
    bool imprimiu = false;   // has a written line shown anything but blanks?
    struct Estado;
    std::unique_ptr<Estado> estado;
};

// The next piece of the document; its text appended to `saida`. At most a
// few bytes (a cut UTF-8 sequence) and one line's worth of characters stay
// in `conversao` for the next piece.
void converte_pedaco(ConversaoDeTexto &conversao, std::string_view bytes, std::string &saida);

// The document's end: its last line and page.
void termina_conversao(ConversaoDeTexto &conversao, std::string &saida);

// A whole text document, as ConversaoDeTexto converts it, every page. A
// document with nothing to show (empty, only a byte-order mark, only blanks,
// line and page ends) gives nothing. `paginas`, if given, gets the number of
// pages.
std::string converte_texto(std::string_view entrada, const Formato &formato, int *paginas = nullptr);

}  // namespace morvane::driver

#endif
