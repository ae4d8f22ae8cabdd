/*
 * Takes a CUPS filter's command line apart, reads the document whole into memory and writes the
 * finished text to standard output, repeated for each copy. le_argumentos fills the Trabalho,
 * whose format comes from the queue's PPD or, without one, from the job's options alone. The
 * caller makes the text from the bytes le_documento gathers and hands it to entrega, which needs
 * the copies and format set earlier. Messages go to standard error, since standard output carries
 * the print data.
 */
#include "filter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <cups/cups.h>
// libcups marks its PPD calls deprecated in favour of the IPP destination
// API, which a filter cannot use: cupsd hands it a PPD and option strings.
// CUPS's own filters still read them this way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include "options.h"
#include "texts.h"

namespace {

// The PPD's choices, defaults and those the job's options marked.
void do_ppd(const char *caminho, int quantas, cups_option_t *opcoes, Formato &formato)
{
    ppd_file_t *ppd = ppdOpenFile(caminho);
    // A PPD that cannot be opened does not end the job: formato keeps the values it came with.
    if (ppd == nullptr) {
        int linha = 0;
        const ppd_status_t status = ppdLastError(&linha);
        std::fprintf(stderr, "DEBUG: PPD %s: %s (linha %d)\n", caminho, ppdErrorString(status), linha);
        return;
    }
    // Defaults are marked before the job's options, so that an option replaces the default; the
    // other way round the defaults would win.
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, quantas, opcoes);
    for (const char *opcao : {opcao_codificacao, opcao_colunas, opcao_fim_de_linha, opcao_quebra}) {
        // The marked choice belongs to the PPD, so it is used before ppdClose. An option with
        // nothing marked leaves its part of formato alone.
        if (const ppd_choice_t *marcada = ppdFindMarkedChoice(ppd, opcao); marcada != nullptr)
            escolhe(opcao, marcada->choice, formato);
    }
    ppdClose(ppd);
}

}  // namespace

bool le_argumentos(int argc, char *argv[], Trabalho &trabalho)
{
    if (argc != 6 && argc != 7) {
        const char *nome = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
        std::fprintf(stderr, texto_driver::uso_fmt, nome != nullptr ? nome + 1 : argc > 0 ? argv[0] : "filtro");
        return false;
    }
    trabalho.arquivo = argc == 7 ? argv[6] : nullptr;
    // A copies field that is no number counts as one, as in the backend.
    char *fim = nullptr;
    const long copias = std::strtol(argv[4], &fim, 10);
    // The whole field must be a number from 1 to 9999: "3" gives 3, while "3x", "", "0" and
    // "10000" give 1. The range check also makes the narrowing to int fit.
    trabalho.copias = fim != argv[4] && *fim == '\0' && copias >= 1 && copias <= 9999 ? static_cast<int>(copias) : 1;
    trabalho.formato = formato_do_trabalho(argv[5]);
    return true;
}

Formato formato_do_trabalho(const char *texto_opcoes)
{
    Formato formato;
    cups_option_t *opcoes = nullptr;
    const int quantas = cupsParseOptions(texto_opcoes, 0, &opcoes);
    const char *ppd = std::getenv("PPD");
    // An empty PPD variable counts as none.
    if (ppd != nullptr && *ppd != '\0') {
        do_ppd(ppd, quantas, opcoes, formato);
    } else {
        for (const char *opcao : {opcao_codificacao, opcao_colunas, opcao_fim_de_linha, opcao_quebra}) {
            const char *escolha = cupsGetOption(opcao, quantas, opcoes);
            if (escolha != nullptr && !escolhe(opcao, escolha, formato))
                std::fprintf(stderr, texto_driver::aviso_opcao_fmt, opcao, escolha, "o padrao");
        }
    }
    cupsFreeOptions(quantas, opcoes);
    return formato;
}

// Appends to bytes until end of file. A read broken off by a signal is tried again; another error
// returns false, with what was read before it still in bytes.
bool le_documento(const char *arquivo, std::string &bytes)
{
    int fd = STDIN_FILENO;
    if (arquivo != nullptr) {
        fd = open(arquivo, O_RDONLY | O_CLOEXEC);
        if (fd == -1) {
            std::fprintf(stderr, texto_driver::erro_arquivo_fmt, arquivo, std::strerror(errno));
            return false;
        }
    }
    char bloco[65536];
    bool ok = true;
    for (;;) {
        const ssize_t lidos = read(fd, bloco, sizeof bloco);
        if (lidos > 0) {
            bytes.append(bloco, static_cast<std::size_t>(lidos));
        } else if (lidos == 0) {
            break;
        } else if (errno != EINTR) {
            std::fprintf(stderr, texto_driver::erro_leitura_fmt, std::strerror(errno));
            ok = false;
            break;
        }
    }
    // Only a descriptor opened here is closed; standard input stays open.
    if (fd != STDIN_FILENO)
        close(fd);
    return ok;
}

bool escreve_saida(std::string_view texto)
{
    while (!texto.empty()) {
        const ssize_t escritos = write(STDOUT_FILENO, texto.data(), texto.size());
        if (escritos < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, texto_driver::erro_escrita_fmt, std::strerror(errno));
            return false;
        }
        // write may take only part: of 100 bytes with 60 taken, the loop goes on with the last 40.
        texto.remove_prefix(static_cast<std::size_t>(escritos));
    }
    return true;
}

int entrega(const std::string &texto, int paginas, const Trabalho &trabalho)
{
    std::string saida;
    // Room for all copies at once, so appending them does not reallocate: 3 copies of 1000 bytes
    // reserve 3000.
    saida.reserve(texto.size() * static_cast<std::size_t>(trabalho.copias));
    for (int copia = 0; copia < trabalho.copias; ++copia)
        saida += texto;
    const std::string nome(nome_da_codificacao(trabalho.formato.codificacao));
    // The summary counts pages over all copies, 4 pages in 3 copies being 12, and is written
    // before the output is tried.
    std::fprintf(stderr, texto_driver::convertido_fmt, paginas * trabalho.copias, saida.size(), nome.c_str(),
                 trabalho.formato.colunas);
    return escreve_saida(saida) ? filtro_ok : filtro_falhou;
}

#pragma GCC diagnostic pop
