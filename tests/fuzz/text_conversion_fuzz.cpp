// The text filter's conversion under arbitrary documents. The input's first
// byte chooses the format (code page, width, line end, page break) and the
// size of the pieces the document is cut into, as the filter reads it; the
// rest is the document.
//
// Besides "no crash, no leak, no undefined behaviour", every run checks
// what the printer and the line protocol rely on:
//   - no byte below 0x20 reaches the printer but LF, CR and FF (the text's
//     own controls, EOT, XON and XOFF above all, would be taken for the
//     protocol's), nor DEL; no code page of the driver's has an escape
//     sequence to emit;
//   - in the 8-bit code pages, one byte a column: no line is wider than the
//     width chosen; in UTF8 the output is well-formed UTF-8;
//   - the pieces change nothing: the text is the whole document's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "driver/text/codepage.h"
#include "fuzz_checks.h"

using namespace morvane::driver;

extern const char fuzz_name[] = "text_conversion_fuzz";

using fuzz::check;
using fuzz::fail;

namespace {

constexpr int larguras[] = {1, 2, 7, 32, 80, 132};
constexpr std::size_t pedacos[] = {1, 3, 64, 65536};

bool utf8_bem_formado(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b < 0x80                 ? 0
                              : b >= 0xC2 && b <= 0xDF ? 1
                              : b >= 0xE0 && b <= 0xEF ? 2
                              : b >= 0xF0 && b <= 0xF4 ? 3
                                                       : 4;
        if (n == 4 || i + n >= s.size())
            return false;
        for (std::size_t j = 1; j <= n; ++j)
            if ((static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80)
                return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned escolha = data[0];
    Formato formato;
    formato.codificacao = static_cast<Codificacao>(escolha % 5);
    formato.colunas = larguras[(escolha / 5) % 6];
    formato.fim_de_linha = (escolha / 30) % 2 != 0 ? FimDeLinha::crlf : FimDeLinha::lf;
    formato.quebra = static_cast<QuebraDePagina>((escolha / 60) % 3);
    const std::size_t pedaco = pedacos[(escolha / 180) % 2 + (size % 2) * 2];
    const std::string_view documento(reinterpret_cast<const char *>(data) + 1, size - 1);

    ConversaoDeTexto conversao(formato);
    std::string saida;
    for (std::size_t i = 0; i < documento.size(); i += pedaco)
        converte_pedaco(conversao, documento.substr(i, pedaco), saida);
    termina_conversao(conversao, saida);
    if (!conversao.imprimiu)
        saida.clear();

    int coluna = 0;
    for (char c : saida) {
        const auto b = static_cast<unsigned char>(c);
        check(b >= 0x20 || b == '\n' || b == '\r' || b == '\f', "a control byte reached the printer");
        check(b != 0x7F, "DEL reached the printer");
        if (formato.codificacao == Codificacao::utf8)
            continue;
        if (b == '\n' || b == '\r' || b == '\f') {
            coluna = 0;
            continue;
        }
        check(++coluna <= formato.colunas, "a line wider than the width chosen");
    }
    if (formato.codificacao == Codificacao::utf8)
        check(utf8_bem_formado(saida), "UTF8 output that is no UTF-8");
    check(converte_texto(documento, formato) == saida, "the pieces changed the text");
    return 0;
}
