// printf into a std::string. A C variadic function rather than a template,
// so that the compiler checks every format of the catalogue (core/texts.h)
// against the arguments given with it, at every call.
#ifndef KESTRUP_CORE_FORMAT_H
#define KESTRUP_CORE_FORMAT_H

#include <cstdarg>
#include <string>

namespace kestrup::core {

[[gnu::format(printf, 1, 2)]] std::string formata(const char *formato, ...);

// The same for a caller that is itself a printf-like function.
[[gnu::format(printf, 1, 0)]] std::string formata_lista(const char *formato, std::va_list argumentos);

}  // namespace kestrup::core

#endif
