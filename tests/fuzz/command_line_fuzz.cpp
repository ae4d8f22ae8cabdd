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

#include "command_line.h"
#include "texts.h"

namespace {

// More words than any line the walk treats differently; past this the
// fuzzer only spends its time copying.
constexpr std::size_t max_words = 16;

[[noreturn]] void falha(const char *what)
{
    std::fflush(stdout);
    std::fprintf(stderr, "command_line_fuzz: %s\n", what);
    std::abort();
}

void confere(bool ok, const char *what)
{
    if (!ok)
        falha(what);
}

// stdout, sent to an unlinked scratch file for the whole process.
int saida = -1;

void desvia_stdout()
{
    std::fflush(stdout);
    std::FILE *scratch = std::tmpfile();
    if (scratch == nullptr || dup2(fileno(scratch), STDOUT_FILENO) < 0)
        falha("cannot redirect stdout to a scratch file");
    saida = STDOUT_FILENO;
}

// What the call printed: stdout is flushed and the scratch file read back.
std::string impresso()
{
    std::fflush(stdout);
    const off_t fim = lseek(saida, 0, SEEK_CUR);
    confere(fim >= 0, "cannot tell the scratch file's size");
    std::string texto(static_cast<std::size_t>(fim), '\0');
    confere(pread(saida, texto.data(), texto.size(), 0) == static_cast<ssize_t>(texto.size()),
            "cannot read the scratch file back");
    return texto;
}

void limpa_saida()
{
    std::fflush(stdout);
    confere(ftruncate(saida, 0) == 0 && lseek(saida, 0, SEEK_SET) == 0,
            "cannot empty the scratch file");
}

bool porta_valida(int porta)
{
    return porta == cport_padrao ||
           std::find(std::begin(portas_aceitas), std::end(portas_aceitas), porta) !=
               std::end(portas_aceitas);
}

bool comeca_com(const std::string &texto, const char *inicio)
{
    return texto.compare(0, std::strlen(inicio), inicio) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (saida < 0)
        desvia_stdout();

    // argv[0], then one word per NUL-separated field of the input.
    std::vector<std::unique_ptr<char[]>> palavras;
    auto guarda = [&palavras](const char *inicio, std::size_t tamanho) {
        auto palavra = std::make_unique<char[]>(tamanho + 1);
        std::memcpy(palavra.get(), inicio, tamanho);
        palavra[tamanho] = '\0';
        palavras.push_back(std::move(palavra));
    };
    guarda("kestrup", 7);
    const char *inicio = reinterpret_cast<const char *>(data);
    const char *fim = inicio + size;
    while (size > 0 && palavras.size() <= max_words) {
        const char *nul = static_cast<const char *>(std::memchr(inicio, '\0', static_cast<std::size_t>(fim - inicio)));
        const char *corte = nul != nullptr ? nul : fim;
        guarda(inicio, static_cast<std::size_t>(corte - inicio));
        if (nul == nullptr)
            break;
        inicio = nul + 1;
    }
    std::vector<char *> argv;
    for (auto &palavra : palavras)
        argv.push_back(palavra.get());
    argv.push_back(nullptr);

    // As at start-up; the bytes after file_name's NUL are not zero, so a copy
    // that forgets its terminator shows.
    cport_nr = cport_padrao;
    std::memset(file_name, 'Z', file_name_size);
    file_name[0] = '\0';

    limpa_saida();
    const Linha linha = le_linha_de_comando(static_cast<int>(palavras.size()), argv.data());
    const std::string texto = impresso();

    switch (linha) {
    case Linha::seguir:
        confere(std::memchr(file_name, '\0', file_name_size) != nullptr,
                "file_name is not terminated within its buffer");
        confere(porta_valida(cport_nr), "cport_nr is not a port -D may select");
        break;
    case Linha::ajuda:
        confere(comeca_com(texto, texto::uso), "help did not print the usage");
        break;
    case Linha::recusada:
        confere(comeca_com(texto, "\n\rErro!!!"), "a refusal printed no error message");
        break;
    default:
        falha("le_linha_de_comando returned no Linha value");
    }
    return 0;
}
