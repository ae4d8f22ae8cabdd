// The transfer's stop in the printer application: a job's transfer ends
// when the job is cancelled or the server shuts down. PAPPL owns the
// signals (SIGTERM shuts it down), so the stop is a question and a
// descriptor (transfer.h's Parada), not a signal flag: each running job has
// an eventfd that its waits poll, made readable by PAPPL's events (a
// Cancel-Job) and by a one-second timer that looks for a shutdown, so a
// cancel wakes a wait at once.
#ifndef KESTRUP_APP_STOP_H
#define KESTRUP_APP_STOP_H

#include <pappl/pappl.h>

#include "core/transfer.h"

namespace kestrup::app {

// Hooks the event callback and the timer into the system (once, before it
// runs).
void vigia_o_sistema(pappl_system_t *sistema);

// Whether the job's transfer must stop now.
bool trabalho_parado(pappl_job_t *job);

// The stop of one job while it prints: made when the job starts, gone when
// it ends.
class VigiaDoTrabalho {
public:
    explicit VigiaDoTrabalho(pappl_job_t *job);
    ~VigiaDoTrabalho();
    VigiaDoTrabalho(const VigiaDoTrabalho &) = delete;
    VigiaDoTrabalho &operator=(const VigiaDoTrabalho &) = delete;

    const kestrup::core::Parada &parada() const { return parada_; }

private:
    pappl_job_t *job_;
    kestrup::core::Parada parada_;
};

}  // namespace kestrup::app

#endif
