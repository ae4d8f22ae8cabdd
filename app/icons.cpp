/*
 * Draws the printer's icon by arithmetic and encodes it as a palette PNG, with zlib for
 * compression and checksums. poe_icones asks icone_png for three sizes once per process; icone_png
 * takes a palette index from cor_em for each pixel, compresses the rows and wraps the parts with
 * bloco. The strings are static because the driver data points into them.
 */
#include "app/icons.h"

#include <array>
#include <cstdint>
#include <mutex>

#include <zlib.h>

namespace kestrup::app {


namespace {

// The palette: transparent, the printer's body, its shadow, the paper, the
// printed lines.
constexpr unsigned char paleta[] = {0, 0, 0, 0x5a, 0x63, 0x70, 0x2e, 0x34, 0x3c, 0xff, 0xff, 0xff, 0x1f, 0x4e, 0x8c};
constexpr unsigned char transparencia[] = {0, 255, 255, 255, 255};
// A value is both the pixel's byte and its index in paleta and transparencia, so the three keep
// one order: tinta, 4, is the fifth colour.
enum Cor : unsigned char { fundo, corpo, sombra, papel, tinta };

// The drawing in a unit square: a sheet rising from the printer's slot,
// lines of text on it, the body below with its slot.
Cor cor_em(double x, double y)
{
    // Tested first, so the sheet hides the body and slot where they overlap.
    const bool na_folha = x >= 0.22 && x <= 0.78 && y >= 0.06 && y <= 0.62;
    if (na_folha) {
        const double linha = (y - 0.14) / 0.08;
        const int n = static_cast<int>(linha);
        const bool escrito = linha >= 0 && n < 5 && linha - n < 0.45 && x >= 0.28 && x <= (n % 2 == 0 ? 0.72 : 0.6);
        return escrito ? tinta : papel;
    }
    if (x >= 0.08 && x <= 0.92 && y >= 0.45 && y <= 0.9)
        return y >= 0.52 && y <= 0.57 && x >= 0.18 && x <= 0.82 ? sombra : corpo;
    if (x >= 0.12 && x <= 0.88 && y > 0.9 && y <= 0.95)
        return sombra;
    return fundo;
}

void bloco(std::string &png, const char tipo[5], const std::string &dados)
{
    const auto grande = [&png](std::uint32_t v) {
        for (int d = 24; d >= 0; d -= 8)
            png.push_back(static_cast<char>((v >> d) & 0xff));
    };
    // The length counts the data alone, while the checksum covers the type as well; both go high
    // byte first, so 13 is 00 00 00 0d.
    grande(static_cast<std::uint32_t>(dados.size()));
    const std::string corpo_ = std::string(tipo, 4) + dados;
    png += corpo_;
    grande(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(corpo_.data()), static_cast<uInt>(corpo_.size()))));
}

}  // namespace

std::string icone_png(int lado)
{
    std::string linhas;
    for (int y = 0; y < lado; ++y) {
        linhas.push_back('\0');  // no filter
        // Half a pixel is added to sample at its centre, which scales the drawing alike at any
        // size.
        for (int x = 0; x < lado; ++x)
            linhas.push_back(static_cast<char>(cor_em((x + 0.5) / lado, (y + 0.5) / lado)));
    }
    // compressBound gives the worst case; compress2 then sets tamanho to the bytes used, and the
    // resize drops the rest.
    uLongf tamanho = compressBound(static_cast<uLong>(linhas.size()));
    std::string comprimido(tamanho, '\0');
    compress2(reinterpret_cast<Bytef *>(comprimido.data()), &tamanho, reinterpret_cast<const Bytef *>(linhas.data()),
              static_cast<uLong>(linhas.size()), Z_BEST_COMPRESSION);
    comprimido.resize(tamanho);

    std::string cabecalho;
    for (int d = 24; d >= 0; d -= 8)
        cabecalho.push_back(static_cast<char>((lado >> d) & 0xff));
    // Width doubled into width and height, as the icon is square.
    cabecalho += cabecalho;
    cabecalho += std::string("\x08\x03\x00\x00\x00", 5);  // 8 bits, palette, deflate, no filter, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // PNG fixes this order: the header first, the palette before its transparency, both before the
    // pixels, the end last.
    bloco(png, "IHDR", cabecalho);
    bloco(png, "PLTE", std::string(reinterpret_cast<const char *>(paleta), sizeof paleta));
    bloco(png, "tRNS", std::string(reinterpret_cast<const char *>(transparencia), sizeof transparencia));
    bloco(png, "IDAT", comprimido);
    bloco(png, "IEND", "");
    return png;
}

void poe_icones(pappl_icon_t (&icons)[3])
{
    static std::once_flag feitos;
    static std::array<std::string, 3> pngs;
    static constexpr int lados[3] = {48, 128, 512};
    // Later printers reuse these strings, which must not change once icons hold their pointers.
    std::call_once(feitos, [] {
        for (int i = 0; i < 3; ++i)
            pngs[static_cast<std::size_t>(i)] = icone_png(lados[i]);
    });
    for (std::size_t i = 0; i < 3; ++i) {
        icons[i].filename[0] = '\0';
        icons[i].data = pngs[i].data();
        icons[i].datalen = pngs[i].size();
    }
}

}  // namespace kestrup::app
