// The backend's side of the conversation with cupsd: every line it writes,
// in the scheduler's message protocol (filter(7)) on standard error, and the
// discovery lines on standard output.
#ifndef KESTRUP_CUPS_REPORT_H
#define KESTRUP_CUPS_REPORT_H

#include <string>
#include <vector>

#include "transfer.h"

// What the backend remembers of a job to say at its end.
struct EstadoCups {
    std::string motivo_da_falha;  // the first failure, said again as the job's last line
    bool interrompida = false;    // a stop cut a copy short
    bool sem_resposta = false;    // offline-report is raised
    bool pausa = false;           // the XOFF reason (texto::cups_motivo_pausa) is raised
};

// A wrong argument count.
void cups_uso();

// Discovery: one line for the device path `caminho`.
void cups_descoberta(const char *caminho);

// The device URI names no accepted device.
void cups_uri_invalida(const char *uri);

// The port is being opened or waited for, and once it is open.
void cups_conectando();
void cups_conectado(const char *caminho);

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
Relato relato_cups(EstadoCups &estado);

// A failure outside the transfer (a copy that cannot be started again), as
// the transfer would tell it.
void cups_falha(EstadoCups &estado, Falha qual, const Contagem &contagem);

// After the port was closed: the latency hint (hints.h), one INFO: line per
// line of it.
void cups_dica(const std::vector<std::string> &linhas);

// Repeats the reason of the job's failure, if one was reported, so that it
// is the last line of the job: cupsd keeps the last message as the printer's
// state message, and clears it at the end of the job unless it is an ERROR:.
// Otherwise it says that the job was stopped, or that it went out.
void cups_fim(const EstadoCups &estado);

#endif
