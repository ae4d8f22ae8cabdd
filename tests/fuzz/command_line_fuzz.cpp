// The command line under arbitrary argv: an input is split on NUL bytes into
// words that follow the program name, and le_linha_de_comando must take or
// refuse them without touching memory it does not own.
//
// Each word lives in an allocation of exactly its own size, so that reading
// past its NUL (a value check that runs on, an unterminated copy) is caught by
// AddressSanitizer. stdout goes to a scratch file so that what a refusal
// prints can be checked, and so the fuzzer's console stays readable.
//
// Besides "no crash, no undefined behaviour", every run checks what the rest
// of the tool relies on after the call:
//   - the result is one of the three Linha values;
//   - a refusal printed its message (they all start "\n\rErro!!!");
//   - the help printed the usage;
//   - when the run goes on, file_name ends within its 140 bytes and cport_nr
//     is one that -D may select, or the default: main indexes comports with
//     it and opens file_name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "console/command_line.h"
#include "fuzz_checks.h"
#include "texts/catalogue.h"

using namespace kestrup::core;
using namespace kestrup::console;

extern const char fuzz_name[] = "command_line_fuzz";

using fuzz::check;
using fuzz::fail;

namespace {

// More words than any line the walk treats differently; past this the
// fuzzer only spends its time copying.
constexpr std::size_t max_words = 16;

bool selectable_port(int port)
{
    return port == cport_padrao ||
           std::find(std::begin(portas_aceitas), std::end(portas_aceitas), port) !=
               std::end(portas_aceitas);
}

bool starts_with(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (fuzz::scratch_out < 0)
        fuzz::redirect_stdout();

    // argv[0], then one word per NUL-separated field of the input.
    std::vector<std::unique_ptr<char[]>> words;
    auto keep = [&words](const char *from, std::size_t length) {
        auto word = std::make_unique<char[]>(length + 1);
        std::memcpy(word.get(), from, length);
        word[length] = '\0';
        words.push_back(std::move(word));
    };
    keep("kestrup", 7);
    const char *begin = reinterpret_cast<const char *>(data);
    const char *end = begin + size;
    // A trailing NUL leaves an empty last word, as "" on a command line does.
    while (size > 0 && words.size() <= max_words) {
        const char *nul = static_cast<const char *>(std::memchr(begin, '\0', static_cast<std::size_t>(end - begin)));
        const char *cut = nul != nullptr ? nul : end;
        keep(begin, static_cast<std::size_t>(cut - begin));
        if (nul == nullptr)
            break;
        begin = nul + 1;
    }
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.get());
    argv.push_back(nullptr);

    // As at start-up; the bytes after file_name's NUL are not zero, so a copy
    // that forgets its terminator shows.
    cport_nr = cport_padrao;
    std::memset(file_name, 'Z', file_name_size);
    file_name[0] = '\0';

    fuzz::empty_scratch();
    const Linha result = le_linha_de_comando(static_cast<int>(words.size()), argv.data());
    const std::string out = fuzz::printed();

    switch (result) {
    case Linha::seguir:
        check(std::memchr(file_name, '\0', file_name_size) != nullptr,
              "file_name is not terminated within its buffer");
        // A stable name whose adapter is not plugged in leaves the port to
        // the open to report as missing.
        check(selectable_port(cport_nr) || (cport_nr == porta_ausente && !ligacao_porta.empty()),
              "cport_nr is not a port -D may select");
        break;
    case Linha::ajuda:
        check(starts_with(out, texto::uso), "help did not print the usage");
        break;
    case Linha::recusada:
        check(starts_with(out, "\n\rErro!!!"), "a refusal printed no error message");
        break;
    default:
        fail("le_linha_de_comando returned no Linha value");
    }
    return 0;
}
