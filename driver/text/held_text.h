// What a text gave before anything that shows (blank lines, page breaks).
// A document that is nothing else sends nothing, so that part waits: in
// memory, and past retido_em_memoria in a temporary file, until something
// shows (then it goes out first, in its order) or the document ends (then
// it is dropped). The CUPS filter and the printer application hold text
// back alike; each says its failures its own way.
#ifndef KESTRUP_DRIVER_HELD_TEXT_H
#define KESTRUP_DRIVER_HELD_TEXT_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "driver/file.h"

namespace morvane::driver {

inline constexpr std::size_t retido_em_memoria = std::size_t{1} << 20;

struct Retido {
    std::FILE *(*temporario)() = std::tmpfile;  // where the excess goes
    std::string memoria;
    Arquivo arquivo;  // older than memoria
    int erro = 0;  // errno of the temporary file's failure
};

// Takes the text made so far out of `texto`: held back while nothing has
// shown (`imprimiu` false), else what was held and then it to `saida`.
// false when `saida` refused (it has said why) or the temporary file failed
// (retido.erro).
bool passa(bool imprimiu, Retido &retido, std::string &texto,
           const std::function<bool(std::string_view)> &saida);

}  // namespace morvane::driver

#endif
