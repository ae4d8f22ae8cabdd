// The backend's side of the conversation with cupsd: every line it writes,
// in the scheduler's message protocol (filter(7)) on standard error, and the
// discovery lines on standard output.
#ifndef KESTRUP_CUPS_REPORT_H
#define KESTRUP_CUPS_REPORT_H

#include <string>
#include <vector>

#include "core/transfer.h"

namespace kestrup::backend {

// What the backend remembers of a job to say at its end.
struct EstadoCups {
    std::string motivo_da_falha;  // the first failure, said again as the job's last line
    bool interrompida = false;    // a stop cut a copy short
    bool sem_resposta = false;    // offline-report is raised
    bool pausa = false;           // the XOFF reason (texto::cups_motivo_pausa) is raised
};

// A wrong argument count.
void cups_uso();

// A text from outside (the device URI, a link's name or target, a file
// name) as a message may show it: a control character in it would end the
// line early and start another message of its own, and a long one would
// pass cupsd's limit for a line.
std::string mostravel(const char *texto);

// Discovery: one line for the device path `caminho`, with its info text.
void cups_descoberta(const char *caminho, const std::string &info);

// Discovery (backend(7), run with no arguments: lpinfo -v): every port
// core/discovery.h finds, a cups_descoberta line each, on standard output.
void lista_portas();

// The device URI names no accepted device.
void cups_uri_invalida(const char *uri);

// udev's link (cups_device.h) leads to `alvo`, which is no accepted device;
// or it cannot be followed, for `motivo` (an errno), past `alvo`.
void cups_ligacao_fora(const std::string &ligacao, const std::string &alvo);
void cups_ligacao_erro(const std::string &ligacao, const std::string &alvo, int motivo);

// The port is being opened or waited for, and once it is open (named by
// udev's link, the link follows the device).
void cups_conectando();
void cups_conectado(const char *caminho);
void cups_conectado_pela_ligacao(const char *caminho, const std::string &ligacao);

// A stop signal came while waiting for the port: nothing was sent.
void cups_cancelada_na_espera();

// The port could not be opened yet for `motivo` (an errno); tried again in
// `segundos`.
void cups_aguardando(const char *caminho, int motivo, unsigned segundos);

// The port cannot be opened: refused for lack of permission, or any other
// reason that waiting will not mend.
void cups_sem_permissao(const char *caminho, int motivo);
void cups_erro_porta(const char *caminho, int motivo);

void cups_erro_arquivo(const char *nome, int motivo);

// Before each copy of a job of several.
void cups_copia(int copia, int copias);

// What the transfer tells, as CUPS lines, remembered in `estado`.
core::Relato relato_cups(EstadoCups &estado);

// A failure outside the transfer (a copy that cannot be started again), as
// the transfer would tell it.
void cups_falha(EstadoCups &estado, core::Falha qual, const core::Contagem &contagem);

// After the port was closed: the latency hint (hints.h), one INFO: line per
// line of it.
void cups_dica(const std::vector<std::string> &linhas);

// Repeats the reason of the job's failure, if one was reported, so that it
// is the last line of the job: cupsd keeps the last message as the printer's
// state message, and clears it at the end of the job unless it is an ERROR:.
// Otherwise it says that the job was stopped, or that it went out.
void cups_fim(const EstadoCups &estado);

}  // namespace kestrup::backend

#endif
