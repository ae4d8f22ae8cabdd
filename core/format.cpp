/*
 * Formats into a std::string in two passes, one to measure and one to write, so the text needs no
 * fixed buffer.
 */
#include "core/format.h"

#include <cstdarg>
#include <cstdio>

namespace kestrup::core {

std::string formata_lista(const char *formato, std::va_list argumentos)
{
    // The measuring pass uses up its list, so it gets a copy.
    std::va_list copia;
    va_copy(copia, argumentos);
    const int tamanho = std::vsnprintf(nullptr, 0, formato, copia);
    va_end(copia);
    std::string texto;
    if (tamanho > 0) {
        // Room for vsnprintf's closing NUL, trimmed off below: "40%" takes 4, then 3.
        texto.resize(static_cast<std::size_t>(tamanho) + 1);
        std::vsnprintf(texto.data(), texto.size(), formato, argumentos);
        texto.resize(static_cast<std::size_t>(tamanho));
    }
    return texto;
}

std::string formata(const char *formato, ...)
{
    std::va_list argumentos;
    va_start(argumentos, formato);
    std::string texto = formata_lista(formato, argumentos);
    va_end(argumentos);
    return texto;
}

}  // namespace kestrup::core
