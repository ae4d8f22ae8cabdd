// printf into a std::string. A C variadic function rather than a template,
// so that the compiler checks every format of the catalogue (core/texts.h)
// against the arguments given with it, at every call.
#ifndef KESTRUP_CORE_FORMAT_H
#define KESTRUP_CORE_FORMAT_H

#include <string>

namespace kestrup::core {

[[gnu::format(printf, 1, 2)]] std::string formata(const char *formato, ...);

}  // namespace kestrup::core

#endif
