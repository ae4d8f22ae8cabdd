#include "core/format.h"

#include <cstdarg>
#include <cstdio>

namespace kestrup::core {

std::string formata(const char *formato, ...)
{
    std::va_list argumentos;
    va_start(argumentos, formato);
    std::va_list copia;
    va_copy(copia, argumentos);
    const int tamanho = std::vsnprintf(nullptr, 0, formato, argumentos);
    va_end(argumentos);
    std::string texto;
    if (tamanho > 0) {
        texto.resize(static_cast<std::size_t>(tamanho) + 1);
        std::vsnprintf(texto.data(), texto.size(), formato, copia);
        texto.resize(static_cast<std::size_t>(tamanho));
    }
    va_end(copia);
    return texto;
}

}  // namespace kestrup::core
