// kestrup: sends one file to a Morvane printer over an RS-232 line.
// The run: banner, command line, settings, port, file, transfer, port closed.
#include <cerrno>
#include <cstdio>

#include <sys/stat.h>

#include "build_info.h"
#include "command_line.h"
#include "hints.h"
#include "rs232.h"
#include "signals.h"
#include "texts.h"
#include "transfer.h"

namespace {

inline constexpr int bdrate = 2400;
inline constexpr char mode[] = "8N1";

// Exit statuses.
enum Status {
    status_ok = 0,          // the file and its EOT went out, or -h
    status_falhou = 1,      // the run failed after the command line was taken
    status_recusada = 2,    // the command line was refused
    status_sinal = 128,     // plus the number of the signal that stopped the run
};

void showabertura()
{
    std::printf(texto::versao_fmt, versao);
    std::fputs(texto::descricao, stdout);
    std::printf(texto::credito_fmt, desenvolvedor, contato);
}

void showconfig()
{
    std::fputs(texto::config, stdout);
    std::printf(texto::porta_fmt, comports[cport_nr]);
    std::printf(texto::velocidade_fmt, bdrate);
    std::printf(texto::bits_fmt, mode[0]);
    std::fputs(texto::paridade, stdout);
    std::printf(texto::stop_fmt, mode[2]);
}

// fopen() takes a directory for reading; it only fails at the first read.
std::FILE *abre_arquivo(const char *nome)
{
    std::FILE *arquivo = std::fopen(nome, "r");
    if (arquivo == nullptr)
        return nullptr;
    struct stat info = {};
    if (fstat(fileno(arquivo), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(arquivo);
        return nullptr;
    }
    return arquivo;
}

int termina(int status)
{
    std::fflush(stdout);
    return sinal_recebido != 0 ? status_sinal + sinal_recebido : status;
}

}  // namespace

int main(int argc, char *argv[])
{
    showabertura();
    switch (le_linha_de_comando(argc, argv)) {
    case Linha::ajuda: return termina(status_ok);
    case Linha::recusada: return termina(status_recusada);
    case Linha::seguir: break;
    }
    showconfig();

    instala_sinais();
    if (RS232_OpenComport(cport_nr, bdrate, mode) != 0) {
        const int reason = errno;
        std::fputs(texto::erro_porta, stdout);
        dica_porta(cport_nr, reason);
        return termina(status_falhou);
    }
    RS232_flushTX(cport_nr);
    RS232_flushRX(cport_nr);

    std::printf(texto::abrindo_fmt, file_name);
    std::FILE *arquivo = abre_arquivo(file_name);
    if (arquivo == nullptr) {
        std::fputs(texto::erro_arquivo, stdout);
        RS232_CloseComport(cport_nr);
        dica_latencia(cport_nr);
        return termina(status_falhou);
    }

    Contagem contagem;
    const Desfecho desfecho = envia_arquivo(arquivo, cport_nr, contagem);
    RS232_CloseComport(cport_nr);
    dica_latencia(cport_nr);
    return termina(desfecho == Desfecho::enviado ? status_ok : status_falhou);
}
