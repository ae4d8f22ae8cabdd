#include "stop.h"

#include <atomic>

namespace {

std::atomic<pappl_system_t *> sistema{nullptr};

}  // namespace

void sistema_do_trabalho(pappl_system_t *s) { sistema.store(s); }

bool trabalho_parado(pappl_job_t *job)
{
    pappl_system_t *s = sistema.load();
    return papplJobIsCanceled(job) || (s != nullptr && papplSystemIsShutdown(s));
}
