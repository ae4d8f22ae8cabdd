// What a transfer tells (transfer.h's Relato), told to IPP: the job's
// message and the printer's state reasons, as the backend tells cupsd.
#ifndef KESTRUP_APP_STATE_H
#define KESTRUP_APP_STATE_H

#include <cstdio>
#include <string>

#include <pappl/pappl.h>

#include "core/transfer.h"

namespace kestrup::app {

// Sets the job's message and logs it at `nivel`. PAPPL's own formatting
// knows fewer conversions than printf (no %zu): the text is made here and
// handed over whole.
void diz_texto(pappl_job_t *job, pappl_loglevel_t nivel, const char *texto);
[[gnu::format(printf, 3, 4)]] void diz(pappl_job_t *job, pappl_loglevel_t nivel, const char *formato, ...);

// What the app remembers of one job's transfer.
struct EstadoIpp {
    pappl_job_t *job = nullptr;
    pappl_printer_t *printer = nullptr;
    int porta = -1;
    bool ouviu = false;  // the printer has said something in this job
    std::string falha;   // the first failure, the job's last message
};

// A held XOFF past the wait for its XON: the nearest standard reason, so a
// driverless client shows it (a printer out of paper holds the line so).
inline constexpr pappl_preason_t motivo_pausa = PAPPL_PREASON_MEDIA_EMPTY;
// A printer that does not answer.
inline constexpr pappl_preason_t motivo_sem_resposta = PAPPL_PREASON_OFFLINE;

// The reasons are the printer's as last seen, and stay after the job: a
// printer that went silent, or holds its XOFF, is still so when the job was
// cancelled. They come down when it answers, in this job or a later one.
// PAPPL asks the device for its reasons now and then and takes those for
// the printer's: the device's status callback answers with these.
pappl_preason_t motivos_da_porta(int porta);

kestrup::core::Relato relato_ipp(EstadoIpp &estado);

// The job's last message.
void encerra_estado(EstadoIpp &estado, kestrup::core::Desfecho desfecho);

}  // namespace kestrup::app

#endif
