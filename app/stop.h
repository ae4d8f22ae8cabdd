// The system a job runs under, for the transfer's stop: a job ends when it
// is cancelled or when the server shuts down.
#ifndef KESTRUP_APP_STOP_H
#define KESTRUP_APP_STOP_H

#include <pappl/pappl.h>

// Remembers the system (set once, before it runs).
void sistema_do_trabalho(pappl_system_t *sistema);

// Whether the job's transfer must stop now.
bool trabalho_parado(pappl_job_t *job);

#endif
