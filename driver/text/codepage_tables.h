// The code pages' tables and what each character is, for the converter
// (codepage.cpp) and the transliteration (codepage_names.cpp): every
// character of a document is looked up here, so each look-up is one index
// into a table, never a search.
#ifndef KESTRUP_DRIVER_CODEPAGE_TABLES_H
#define KESTRUP_DRIVER_CODEPAGE_TABLES_H

#include <array>
#include <string>

#include "driver/text/encoding.h"

namespace morvane::driver {

namespace paginas_de_codigo {

inline constexpr char32_t substituto = 0xFFFD;

// The DOS code pages hold nothing above this character: their bytes by
// character, below it.
inline constexpr char32_t fim_das_tabelas_dos = 0x2600;
using BytesDos = std::array<unsigned char, fim_das_tabelas_dos>;
extern const BytesDos bytes_cp850;
extern const BytesDos bytes_cp860;

// The byte of `c` in a DOS code page's upper half, or 0.
inline unsigned char byte_dos(const BytesDos &tabela, char32_t c)
{
    return c < fim_das_tabelas_dos ? tabela[c] : 0;
}

inline bool controle(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Characters that print nothing: dropped on the 8-bit code pages, kept
// (with no width) in UTF8.
inline bool invisivel(char32_t c)
{
    return c == 0x00AD || (c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF;
}

inline bool combinante(char32_t c) { return c >= 0x0300 && c <= 0x036F; }

// Does the code page have `c` (printable, not a control)?
inline bool tem(char32_t c, Codificacao codificacao)
{
    if (controle(c))
        return false;
    switch (codificacao) {
    case Codificacao::utf8: return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    case Codificacao::ascii: return c < 0x80;
    case Codificacao::latin1: return c < 0x100;
    case Codificacao::cp850: return c < 0x80 || byte_dos(bytes_cp850, c) != 0;
    case Codificacao::cp860: return c < 0x80 || byte_dos(bytes_cp860, c) != 0;
    }
    return false;
}

// The letter a letter and a combining accent make, or 0
// (codepage_names.cpp).
char32_t compoe(char32_t letra, char32_t acento);

// Appends what `c` becomes in ASCII: its letter without the accent, the
// name ASCII writes it with (EUR, (C), ...), or '?' (codepage_names.cpp).
void para_ascii(std::u32string &saida, char32_t c);

}  // namespace paginas_de_codigo

}  // namespace morvane::driver

#endif
