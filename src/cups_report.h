// The backend's side of the conversation with cupsd: every line it writes,
// in the scheduler's message protocol (filter(7)) on standard error, and the
// discovery lines on standard output.
#ifndef KESTRUP_CUPS_REPORT_H
#define KESTRUP_CUPS_REPORT_H

#include "transfer.h"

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

// The port could not be opened yet for `reason` (an errno); tried again in
// `segundos`.
void cups_aguardando(const char *caminho, int reason, unsigned segundos);

// The port cannot be opened: refused for lack of permission, or any other
// reason that waiting will not mend.
void cups_sem_permissao(const char *caminho, int reason);
void cups_erro_porta(const char *caminho, int reason);

void cups_erro_arquivo(const char *nome, int reason);

// Before each copy of a job of several.
void cups_copia(int copia, int copias);

// What the transfer tells, as CUPS lines.
extern const Relato relato_cups;

// After the port was closed: the latency hint (hints.h), one INFO: line per
// line of it, when the port delivered the replies late.
void cups_dica_latencia(int porta);

// Repeats the reason of the job's failure, if one was reported, so that it
// is the last line of the job: cupsd keeps the last message as the printer's
// state message, and clears it at the end of the job unless it is an ERROR:.
// Otherwise it says that the job was stopped, or that it went out.
void cups_fim();

#endif
