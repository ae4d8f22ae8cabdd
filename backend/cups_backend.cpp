// kestrup as a CUPS backend (backend(7)): cupsd runs it, as root, for each
// job of a queue whose device URI is kestrup:DEVICE, and with no arguments
// to discover the ports. The bytes go out through the tool's own transfer
// and serial layer, its copies through the core's copies loop; only the
// reporting is CUPS's (cups_report.cpp).
//
// What it opens: the one accepted device its URI names (itself, or through
// udev's link, cups_device.h), and the job's file. Discovery only looks at
// the device paths, it opens none of them: the machine's console may be a
// serial port.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "backend/cups_class.h"
#include "backend/cups_report.h"
#include "core/copies.h"
#include "core/device_uri.h"
#include "core/line.h"
#include "core/signals.h"
#include "core/streams.h"
#include "core/transfer.h"
#include "core/waits.h"
#include "serial/rs232.h"

namespace kestrup::backend {

using namespace kestrup::core;

namespace {

// backend(7)'s exit codes, those this backend uses.
enum Saida {
    backend_ok = 0,      // the job went out whole
    backend_failed = 1,  // it did not; the queue's error policy decides
    backend_stop = 4,    // it cannot go out until an administrator acts
};

// Between tries of a port that is missing or locked. cupsd's own usb
// backend waits inside the job the same way: a job that exits to be retried
// is tried only JobRetryLimit times, so a printer switched off for a few
// minutes would lose it.
inline constexpr unsigned espera_porta = 5;

// A printer switched off must not lose the job: it waits for the printer's
// first answer. One that stops answering for this many bytes ends the job,
// which the queue's error policy then prints again from its start, instead
// of the rest going into the void.
inline constexpr Paciencia paciencia = {.espera_a_impressora = true, .desiste_apos = 10};

// How waiting for the port ended.
enum class Porta { aberta, parar, falhou, recusada };

bool passageiro(int motivo)
{
    // Missing (adapter unplugged, not there yet) or locked by another
    // program: both go away by themselves.
    return dispositivo_ausente(motivo) || porta_travada(motivo);
}

// One try's port: the URI's own, or where its link leads now.
struct Alvo {
    int porta = -1;         // -1: the link is not there, or leads nowhere it may
    bool recusado = false;  // it leads nowhere it may: said, and the queue must stop
    std::string nome;       // for the messages: the device, or the link and the device
};

Alvo alvo_da_tentativa(const Dispositivo &dispositivo)
{
    Alvo alvo;
    if (dispositivo.ligacao.empty()) {
        alvo.porta = dispositivo.porta;
        alvo.nome = comports[alvo.porta];
        return alvo;
    }
    alvo.nome = mostravel(dispositivo.ligacao.c_str());
    const Resolucao resolucao = resolve_ligacao_da_uri(dispositivo.ligacao);
    switch (resolucao.destino) {
    case Destino::porta:
        alvo.porta = resolucao.porta;
        alvo.nome += std::string(" (") + comports[alvo.porta] + ")";
        break;
    case Destino::ausente: break;
    case Destino::fora:
        cups_ligacao_fora(dispositivo.ligacao, resolucao.alvo);
        alvo.recusado = true;
        break;
    case Destino::erro:
        cups_ligacao_erro(dispositivo.ligacao, resolucao.alvo, resolucao.motivo);
        alvo.recusado = true;
        break;
    }
    return alvo;
}

// Opens the port the URI names, waiting while it is missing or locked; a
// link is followed again at every try. `porta` is the port opened.
Porta espera_porta_abrir(const Dispositivo &dispositivo, int &porta)
{
    cups_conectando();
    for (;;) {
        if (parar())
            return Porta::parar;
        const Alvo alvo = alvo_da_tentativa(dispositivo);
        if (alvo.recusado)
            return Porta::recusada;
        porta = alvo.porta;
        if (porta >= 0 && abre_porta(porta)) {
            if (dispositivo.ligacao.empty())
                cups_conectado(comports[porta]);
            else
                cups_conectado_pela_ligacao(comports[porta], dispositivo.ligacao);
            return Porta::aberta;
        }
        const int motivo = porta >= 0 ? errno : ENOENT;
        if (motivo == EACCES || motivo == EPERM) {
            cups_sem_permissao(alvo.nome.c_str(), motivo);
            return Porta::recusada;
        }
        if (!passageiro(motivo)) {
            cups_erro_porta(alvo.nome.c_str(), motivo);
            return Porta::falhou;
        }
        if (const char *classe = classe_do_trabalho()) {
            // A pause as CUPS's own backends make, so that a class whose
            // printers are all away does not hand the job round and round.
            cups_para_a_classe(alvo.nome.c_str(), motivo, classe);
            dorme(static_cast<int>(espera_porta) * 1000);
            return Porta::falhou;
        }
        cups_aguardando(alvo.nome.c_str(), motivo, espera_porta);
        dorme(static_cast<int>(espera_porta) * 1000);
    }
}

int copias_de(const char *texto)
{
    char *fim = nullptr;
    const long copias = std::strtol(texto, &fim, 10);
    return fim != texto && *fim == '\0' && copias >= 1 && copias <= 9999 ? static_cast<int>(copias) : 1;
}

int envia(int porta, std::FILE *arquivo, int copias)
{
    EstadoCups estado;
    Relato relato = relato_cups(estado);
    const char *classe = classe_do_trabalho();
    bool largou = false;
    if (classe != nullptr)
        larga_se_nao_responder(relato, classe, largou);
    const Copias pedidas = {.quantas = copias, .comeca = cups_copia, .enviada = {}, .arquivo_da_copia = {}};
    const FimDasCopias fim = envia_copias(arquivo, porta, relato, pedidas, paciencia);
    cups_dica(fecha_porta(porta));
    cups_fim(estado);
    if (largou)
        cups_sem_resposta_para_a_classe(classe);
    return fim.enviadas == copias ? backend_ok : backend_failed;
}

}  // namespace

}  // namespace kestrup::backend

int main(int argc, char *argv[])
{
    using namespace kestrup::backend;
    using namespace kestrup::core;
    if (argc == 1) {
        lista_portas();
        return backend_ok;
    }
    if (argc != 6 && argc != 7) {
        cups_uso();
        return backend_failed;
    }
    // Started with a standard descriptor closed, the port would get its
    // number and the CUPS lines would go to the printer. cupsd never does
    // that; anyone else gets no job.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            return backend_failed;
    }
    instala_sinais();

    const char *uri = std::getenv("DEVICE_URI");
    if (uri == nullptr)
        uri = argv[0];
    Dispositivo dispositivo;
    if (!dispositivo_da_uri(uri, dispositivo)) {
        cups_uri_invalida(uri);
        return backend_stop;
    }

    // With a file, its copies are ours to send; from standard input there
    // is one (cupsd hands the copies to the filters then).
    std::FILE *arquivo = stdin;
    int copias = 1;
    if (argc == 7) {
        arquivo = abre_arquivo(argv[6]);
        if (arquivo == nullptr) {
            cups_erro_arquivo(argv[6], errno);
            return backend_failed;
        }
        copias = copias_de(argv[4]);
    }

    // From standard input the job is what the driver's filters made of the
    // document. When they made nothing (they refused an image, a damaged
    // PDF), the printer gets nothing either, not even an EOT, which it
    // would take for a job of its own: the port is opened once the first
    // byte is there.
    if (arquivo == stdin) {
        const int primeiro = std::getc(stdin);
        if (primeiro == EOF) {
            EstadoCups estado;
            if (parar())
                relato_cups(estado).interrompida();
            else if (std::ferror(stdin))
                cups_falha(estado, Falha::leitura, Contagem{});
            // Otherwise silent: the filter's ERROR: stays the printer's
            // state message.
            kestrup::core::restaura_console();
            return std::ferror(stdin) ? backend_failed : backend_ok;
        }
        std::ungetc(primeiro, stdin);
    }

    int saida = backend_failed;
    int porta = -1;
    switch (espera_porta_abrir(dispositivo, porta)) {
    case Porta::aberta:
        saida = envia(porta, arquivo, copias);
        break;
    case Porta::parar: cups_cancelada_na_espera(); break;
    case Porta::falhou: break;
    case Porta::recusada: saida = backend_stop; break;
    }
    if (arquivo != stdin)
        std::fclose(arquivo);
    kestrup::core::restaura_console();
    return saida;
}
