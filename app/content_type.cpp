#include "app/content_type.h"

#include <cstring>

namespace kestrup::app {


namespace {

// The controls a text may hold: tab, line feed, form feed, carriage
// return, backspace and escape (CUPS's "printable" takes the same).
bool controle_de_texto(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\b' || c == 0x1b;
}

// The length of the UTF-8 sequence `c` starts, 0 when it starts none.
int tamanho_utf8(unsigned char c)
{
    if (c >= 0xc2 && c <= 0xdf)
        return 2;
    if (c >= 0xe0 && c <= 0xef)
        return 3;
    if (c >= 0xf0 && c <= 0xf4)
        return 4;
    return 0;
}

// The bytes the UTF-8 character at `c` (of `resta` bytes) takes; 0 when
// none starts there; `resta` itself when the header ends inside one that
// fits so far.
std::size_t caractere_utf8(const unsigned char *c, std::size_t resta)
{
    const int n = tamanho_utf8(c[0]);
    if (n == 0)
        return 0;
    // Overlong and out-of-range forms of the 3- and 4-byte sequences.
    if (resta > 1 && ((c[0] == 0xe0 && c[1] < 0xa0) || (c[0] == 0xed && c[1] > 0x9f) ||
                      (c[0] == 0xf0 && c[1] < 0x90) || (c[0] == 0xf4 && c[1] > 0x8f)))
        return 0;
    const std::size_t tamanho = static_cast<std::size_t>(n);
    for (std::size_t k = 1; k < tamanho; ++k) {
        if (k >= resta)
            return resta;
        if ((c[k] & 0xc0) != 0x80)
            return 0;
    }
    return tamanho;
}

// Text for the text filter: UTF-8 with no controls but a text's. The
// first bytes may end inside a character: what is there must fit it. A
// text in an 8-bit code page is the printer's already and is not taken
// for one.
bool e_texto(const unsigned char *inicio, std::size_t bytes)
{
    if (bytes == 0)
        return false;
    for (std::size_t i = 0; i < bytes;) {
        const unsigned char c = inicio[i];
        if (c >= 0x80) {
            const std::size_t n = caractere_utf8(inicio + i, bytes - i);
            if (n == 0)
                return false;
            i += n;
            continue;
        }
        if ((c < 0x20 && !controle_de_texto(c)) || c == 0x7f)
            return false;
        ++i;
    }
    return true;
}

const char *pelo_conteudo(const unsigned char *header, size_t headersize, [[maybe_unused]] void *data)
{
    return tipo_pelo_conteudo(header, headersize);
}

}  // namespace

const char *tipo_pelo_conteudo(const unsigned char *inicio, std::size_t bytes)
{
    if (bytes >= 5 && std::memcmp(inicio, "%PDF-", 5) == 0)
        return "application/pdf";
    if (e_texto(inicio, bytes))
        return "text/plain";
    return nullptr;
}

void registra_deteccao_de_tipo(pappl_system_t *system)
{
    papplSystemSetMIMECallback(system, pelo_conteudo, nullptr);
}

}  // namespace kestrup::app
