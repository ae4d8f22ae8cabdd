/*
 * Turns each DOS code page's list of characters by byte into a table of bytes by character, at
 * compile time. The lists are the source to edit; por_caractere() inverts them, and byte_dos() and
 * tem() read only the inverted tables, where 0 means the page lacks the character.
 */
#include "driver/text/codepage_tables.h"

namespace morvane::driver {

namespace paginas_de_codigo {

namespace {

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

// The position gives the byte, so order matters: ã, fifth here, is 0x84, a byte that is ä in the
// list above.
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

// Ç, first in both lists, gives tabela[0xC7] = 0x80. ASCII characters stay 0 as well, which is why
// tem() accepts them before it looks here.
constexpr BytesDos por_caractere(const std::array<char16_t, 128> &metade) noexcept
{
    // Zeroed first: 0 marks a missing character, and no listed one can have it, their bytes
    // starting at 0x80.
    BytesDos tabela{};
    for (std::size_t i = 0; i < metade.size(); ++i)
        tabela[metade[i]] = static_cast<unsigned char>(0x80 + i);
    return tabela;
}

}  // namespace

// Built before the program runs, so other static initialisers can use them.
constinit const BytesDos bytes_cp850 = por_caractere(metade_cp850);
constinit const BytesDos bytes_cp860 = por_caractere(metade_cp860);

}  // namespace paginas_de_codigo

}  // namespace morvane::driver
