// The printer application's plain logic, in-process: a document's type by
// its content, the test page's text, the icons' PNGs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "case_name.h"
#include "app/content_type.h"
#include "app/icons.h"
#include "app/test_page.h"

using namespace kestrup::app;
using namespace morvane::driver;

namespace {

struct TipoCase {
    const char *what;
    // Held as a std::string, so a case can carry a NUL: std::string("texto\0texto", 11) keeps all
    // 11 bytes, where the bare literal would end after the first 5.
    std::string inicio;
    const char *tipo;  // nullptr: neither, the bytes go as they are
};

class TipoPeloConteudo : public ::testing::TestWithParam<TipoCase> {};

TEST_P(TipoPeloConteudo, AsCupsTellsThem)
{
    const TipoCase &c = GetParam();
    const char *tipo = tipo_pelo_conteudo(reinterpret_cast<const unsigned char *>(c.inicio.data()), c.inicio.size());
    // `tipo` is streamed only when the check fails, and then it is not null.
    if (c.tipo == nullptr)
        EXPECT_EQ(tipo, nullptr) << tipo;
    else
        EXPECT_STREQ(tipo, c.tipo);
}

// The refused sequences sit just past what UTF-8 allows: c0 af and e0 80 af are long spellings of
// '/', ed a0 80 would be U+D800, and f4 90 80 80 would be U+110000, one above the last code point.
// The last case ends in 01 so that it cannot pass as text either: nullptr then shows that a
// signature at offset 1 does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, TipoPeloConteudo,
    ::testing::Values(
        TipoCase{"a_pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj", "application/pdf"},
        TipoCase{"ascii_text", "Pedido 1042\r\n\tCliente: Maria\f", "text/plain"},
        TipoCase{"utf8_text", "P\xc3\xa3o de queijo: 12 \xc3\x97 R$ 1,50 \xe2\x80\x94 \xf0\x9f\x8d\x9e\n", "text/plain"},
        TipoCase{"text_with_escape_and_backspace", "negrito\x1b[1m a\bb\n", "text/plain"},
        // The header PAPPL reads may end inside a character.
        TipoCase{"utf8_cut_at_the_end", "Concei\xc3", "text/plain"},
        TipoCase{"utf8_cut_in_a_three_byte_one", "tra\xe2\x80", "text/plain"},
        TipoCase{"cp850_text_is_the_printers_already", "Concei\x87\xc6o\n", nullptr},
        TipoCase{"latin1_text", "Concei\xe7\xe3o\n", nullptr},
        TipoCase{"a_nul", std::string("texto\0texto", 11), nullptr},
        TipoCase{"other_controls", "texto\x01\x02", nullptr},
        TipoCase{"delete", "texto\x7f", nullptr},
        TipoCase{"overlong_utf8", "\xc0\xaf", nullptr},
        TipoCase{"overlong_three_bytes", "\xe0\x80\xaf", nullptr},
        TipoCase{"utf16_surrogate", "\xed\xa0\x80", nullptr},
        TipoCase{"past_unicode", "\xf4\x90\x80\x80", nullptr},
        TipoCase{"a_png", "\x89PNG\r\n\x1a\n", nullptr},
        TipoCase{"nothing", "", nullptr},
        TipoCase{"pdf_signature_not_at_the_start", " %PDF-1.4\x01", nullptr}),
    CaseName());

// Splits at each '\n' and leaves it out, so "a\n\nb\n" gives "a", "" and "b". Text after the last
// '\n' is not returned; the check at the end reports it.
std::vector<std::string> linhas(const std::string &texto)
{
    std::vector<std::string> partes;
    std::size_t inicio = 0;
    for (std::size_t fim; (fim = texto.find('\n', inicio)) != std::string::npos; inicio = fim + 1)
        partes.push_back(texto.substr(inicio, fim - inicio));
    // After the last '\n', `inicio` is one past it, which is the text's size only when nothing
    // follows.
    EXPECT_EQ(inicio, texto.size()) << "the page ends with a line end";
    return partes;
}

// Characters, not bytes: the sample lines are UTF-8.
std::size_t largura(const std::string &linha)
{
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and add nothing: "ção" is 5 bytes and counts
    // as 3.
    for (const char c : linha)
        n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return n;
}

TEST(PaginaDeTeste, SaysWhatAUserJudgesTheLineBy)
{
    // 132 takes the ruler past column 99, where the tens need two digits and only the last one is
    // shown.
    for (const int colunas : {32, 40, 80, 132}) {
        PaginaDeTeste pagina;
        pagina.impressora = "balcao";
        pagina.uri = "kestrup:/dev/ttyUSB0";
        pagina.porta = "/dev/ttyUSB0";
        pagina.formato.codificacao = Codificacao::cp860;
        pagina.formato.colunas = colunas;
        pagina.data = "04/01/2027 17:40";
        const std::string texto = texto_da_pagina_de_teste(pagina);
        const std::vector<std::string> l = linhas(texto);
        EXPECT_NE(texto.find("Impressora: balcao\n"), std::string::npos) << texto;
        // Two lines in one search string also fix their order and that nothing stands between
        // them.
        EXPECT_NE(texto.find("URI: kestrup:/dev/ttyUSB0\nPorta: /dev/ttyUSB0\n"), std::string::npos) << texto;
        EXPECT_NE(texto.find("Página de código: CP860\nColunas: " + std::to_string(colunas) + "\n"),
                  std::string::npos)
            << texto;
        EXPECT_NE(texto.find("Data: 04/01/2027 17:40\n"), std::string::npos) << texto;
        EXPECT_NE(texto.find("ç"), std::string::npos) << "accented letters";
        EXPECT_NE(texto.find("╔══╦══╗"), std::string::npos) << "box drawing";
        // The ruler: the units as wide as the columns, the tens over them.
        ASSERT_GE(l.size(), 2u);
        const std::string &unidades = l.back();
        // Relies on the size check above: with a single line, the unsigned index would wrap round.
        const std::string &dezenas = l[l.size() - 2];
        ASSERT_EQ(unidades.size(), static_cast<std::size_t>(colunas)) << unidades;
        // Twelve columns take in the step from 9 to 0.
        EXPECT_EQ(unidades.substr(0, 12), "123456789012");
        EXPECT_EQ(dezenas.substr(0, 10), "         1");
        // The tens line must end in a digit, not in padding: '3' for 32 columns, '8' for 80, and
        // for 132, 13 % 10 gives '3'.
        EXPECT_EQ(dezenas.back(), static_cast<char>('0' + (colunas / 10) % 10)) << dezenas;
        for (const std::string &linha : l)
            EXPECT_LE(largura(linha), static_cast<std::size_t>(colunas)) << linha;
    }
}

// `porta` and `formato` are left as constructed, so this also fixes the defaults: CP850 and 80
// columns.
TEST(PaginaDeTeste, SaysWhenThePortIsMissing)
{
    PaginaDeTeste pagina;
    pagina.impressora = "balcao";
    pagina.uri = "kestrup:/dev/serial/by-id/usb-FTDI-if00-port0";
    const std::string texto = texto_da_pagina_de_teste(pagina);
    EXPECT_NE(texto.find("Porta: não existe agora\n"), std::string::npos) << texto;
    EXPECT_NE(texto.find("Página de código: CP850\nColunas: 80\n"), std::string::npos) << texto;
}

// Reads four bytes, highest first, as PNG stores its numbers: 00 00 02 00 gives 512. The caller
// makes sure that `em` + 4 is within the string. The cast keeps a byte of 0x80 or more from being
// sign-extended over the bytes already read.
std::uint32_t grande(const std::string &png, std::size_t em)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<unsigned char>(png[em + i]);
    return v;
}

// Each icon a PNG of its size whose chunks' CRCs hold and whose image data
// inflates to one filter byte and one palette index per pixel.
TEST(Icones, ArePngsOfTheirSize)
{
    for (const int lado : {48, 128, 512}) {
        const std::string png = icone_png(lado);
        ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        std::string idat;
        std::vector<std::string> tipos;
        // 12 bytes is the smallest chunk: length, type and CRC, 4 each, around no data.
        for (std::size_t em = 8; em + 12 <= png.size();) {
            const std::uint32_t tamanho = grande(png, em);
            ASSERT_LE(em + 12 + tamanho, png.size());
            const std::string tipo = png.substr(em + 4, 4);
            const std::string dados = png.substr(em + 8, tamanho);
            // A chunk's CRC covers its type and data but not its length.
            const std::string com_tipo = png.substr(em + 4, 4 + tamanho);
            EXPECT_EQ(grande(png, em + 8 + tamanho),
                      crc32(0, reinterpret_cast<const Bytef *>(com_tipo.data()), static_cast<uInt>(com_tipo.size())))
                << tipo;
            if (tipo == "IHDR") {
                EXPECT_EQ(grande(dados, 0), static_cast<std::uint32_t>(lado));
                EXPECT_EQ(grande(dados, 4), static_cast<std::uint32_t>(lado));
            }
            if (tipo == "IDAT")
                idat += dados;
            tipos.push_back(tipo);
            em += 12 + tamanho;
        }
        EXPECT_EQ(tipos, (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
        // One byte more than the image needs, 2353 for 48 pixels (48 rows of 49, plus 1), so data
        // one byte too long still inflates and shows up in the size compared below.
        std::string imagem(static_cast<std::size_t>(lado) * static_cast<std::size_t>(lado + 1) + 1, '\0');
        // Goes in as the buffer's capacity and comes back as the number of bytes inflated.
        uLongf tamanho = imagem.size();
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(imagem.data()), &tamanho,
                             reinterpret_cast<const Bytef *>(idat.data()), static_cast<uLong>(idat.size())),
                  Z_OK);
        EXPECT_EQ(tamanho, static_cast<uLongf>(lado) * static_cast<uLongf>(lado + 1));
    }
}

}  // namespace
