// Fonts that carry no Unicode map, read through their own character map.
//
// How it works. A PDF says which characters its text shows through each
// font's ToUnicode map. Some writers leave it out: cups-filters' texttopdf
// (what a client machine uses to send text to a driverless queue) embeds a
// TrueType font as a CID font with the Identity-H encoding and no ToUnicode,
// so the codes in its text are the font's glyph numbers. poppler then takes
// each code for a character of its own number ("Padaria" comes out as
// "3DGDULD"), and even loses some: glyphs 9 to 13 fall on the numbers of tab
// and line ends, which it takes for blanks.
//
// Such a font still says what its glyphs are: a TrueType font's cmap table
// maps characters to glyphs. So, before poppler reads the document:
//   - qpdf walks the fonts of every page and of the forms they draw, and
//     keeps those poppler would read by code number: a Type0 font with an
//     Identity-H or Identity-V encoding, no ToUnicode, over a CIDFontType2
//     of the Identity ordering whose program is embedded (FontFile2);
//   - FreeType loads each such program from the PDF, and its Unicode cmap,
//     reversed (glyph -> the lowest character drawn with it), with the
//     font's CIDToGIDMap (code -> glyph), gives every code its character,
//     U+FFFD (`?`) to a glyph the cmap does not reach (a ligature);
//   - that map goes into the font as the ToUnicode CMap it lacked (its
//     codes in runs where it can: poppler reads it again on every page the
//     font is used on), and the fonts so mended are appended to the
//     document as an incremental update (or, for a document that cannot
//     take one, qpdf writes it anew, its streams copied as they are) for
//     poppler to read as any other, blanks and word breaks included.
// A font whose program cannot be read, or has no Unicode cmap, is renamed
// with a mark (prefixo_fonte_ilegivel) for the reading of the text to drop
// its characters: its glyph numbers are no text, and a page with nothing
// else is a page without text, never a line of garbage. (A ToUnicode map
// cannot say that: poppler reads the codes it does not list as before.)
//
// Bounded: a font program (decoded) is read up to 16 MiB, all of them up to
// 64 MiB, at most 32 programs per document (past them a font is marked as
// below; fonts that share a program read it once); a font's glyphs are at most 65536
// by the format, its cmap is walked over Unicode's range only. Any failure
// of qpdf (a damaged file, a password) leaves the document as it came:
// poppler then reads, repairs or refuses it as always. qpdf's own warnings
// are kept quiet (cupsd would take them for the job's), FreeType prints
// nothing.
#ifndef KESTRUP_DRIVER_FONT_MAP_H
#define KESTRUP_DRIVER_FONT_MAP_H

#include <cstdio>
#include <memory>
#include <string>

#include "driver/file.h"

namespace morvane::driver {

// The start of the name a font without a readable program is given; poppler
// tells each character's font by that name.
inline constexpr char prefixo_fonte_ilegivel[] = "KestrupSemMapa-";

struct FontesSemMapa {
    int lidas = 0;       // given a map from their own cmap
    int ilegiveis = 0;  // marked: their program said nothing
};

// Gives the fonts of `documento` that have no Unicode map the one their
// program holds; `documento` is replaced by the document so mended when
// there was any, and left alone otherwise.
FontesSemMapa mapeia_fontes(std::string &documento);

// The same for a document in a file, read where it lies (qpdf reads what it
// needs of it, never the whole into memory): the mended document, when
// there was anything to mend, is written to a file `temporario` makes and
// handed back in `mendado` (left empty otherwise, and on any failure).
FontesSemMapa mapeia_fontes(std::FILE *documento, Arquivo &mendado,
                            std::FILE *(*temporario)());

}  // namespace morvane::driver

#endif
