// kestrup: sends one file to a Morvane printer over an RS-232 line.
// The run: banner, command line, settings, port, file, transfer, port closed.
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "console/command_line.h"
#include "console/console_reason_line.h"
#include "console/console_report.h"
#include "console/hints.h"
#include "core/build_info.h"
#include "core/copies.h"
#include "core/line.h"
#include "core/signals.h"
#include "core/streams.h"
#include "texts/catalogue.h"
#include "core/transfer.h"
#include "serial/rs232.h"

namespace kestrup::console {

using namespace kestrup::core;

namespace {

// Exit statuses.
enum Status {
    status_ok = 0,          // the file and its EOT went out, or -h
    status_falhou = 1,      // the run failed after the command line was taken
    status_recusada = 2,    // the command line was refused
    status_sem_resposta = 3,  // all went out, but the printer did not answer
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
    if (ligacao_porta.empty())
        std::printf(texto::porta_fmt, comports[cport_nr]);
    else if (cport_nr == porta_ausente)
        std::printf(texto::porta_fmt, ligacao_porta.c_str());
    else
        std::printf(texto::porta_ligacao_fmt, comports[cport_nr], ligacao_porta.c_str());
    std::printf(texto::velocidade_fmt, bdrate);
    std::printf(texto::bits_fmt, mode[0]);
    std::fputs(texto::paridade, stdout);
    std::printf(texto::stop_fmt, mode[2]);
}

// A program started with standard input, output or error closed would hand
// that number to the next open, the port's: the console would then be
// written to the printer. Each closed one becomes /dev/null first.
void garante_console()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int nulo = open("/dev/null", O_RDWR);
        // open() takes the lowest free number, this one; anything else (or
        // no /dev/null at all) must not go on to open the port.
        if (nulo != fd)
            _exit(status_falhou);
    }
}

int termina(int status)
{
    kestrup::core::restaura_console();
    return status;
}

int status_de(Desfecho desfecho)
{
    switch (desfecho) {
    case Desfecho::enviado: return status_ok;
    case Desfecho::falhou: return status_falhou;
    case Desfecho::sem_resposta: return status_sem_resposta;
    case Desfecho::interrompido: break;
    }
    return status_sinal + sinal_recebido;
}

}  // namespace

}  // namespace kestrup::console

int main(int argc, char *argv[])
{
    using namespace kestrup::console;
    using namespace kestrup::core;
    garante_console();
    showabertura();
    switch (le_linha_de_comando(argc, argv)) {
    case Linha::ajuda: return termina(status_ok);
    case Linha::recusada: return termina(status_recusada);
    case Linha::seguir: break;
    }
    showconfig();

    instala_sinais();
    // The serial layer says why an open fails on standard error: the
    // settings must be out before it, not cut by it on a terminal. (After
    // the signals: a console whose reader left must not end the run here.)
    std::fflush(stdout);
    if (cport_nr == porta_ausente || !abre_porta_no_console(cport_nr)) {
        const int motivo = cport_nr == porta_ausente ? ENOENT : errno;
        std::fputs(texto::erro_porta, stdout);
        dica_porta(cport_nr == porta_ausente ? ligacao_porta.c_str() : comports[cport_nr], motivo);
        return termina(status_falhou);
    }

    std::printf(texto::abrindo_fmt, file_name);
    std::FILE *arquivo = abre_arquivo(file_name);
    if (arquivo == nullptr) {
        const int motivo = errno;
        // A FIFO with no writer holds the open until a stop cuts it: that is
        // no fault of the file.
        const bool interrompido = motivo == EINTR && parar();
        if (interrompido) {
            kestrup::core::solta_console();
            std::fputs(texto::interrompida, stdout);
        } else {
            std::fputs(texto::erro_arquivo, stdout);
            dica_arquivo(file_name, motivo);
        }
        mostra_dica(fecha_porta(cport_nr));
        return termina(interrompido ? status_de(Desfecho::interrompido) : status_falhou);
    }

    Contagem contagem;
    const Desfecho desfecho = envia_arquivo(arquivo, cport_nr, relato_console(), contagem);
    std::fclose(arquivo);
    espera_apos_eot(-1);
    mostra_dica(fecha_porta(cport_nr));
    return termina(status_de(desfecho));
}
