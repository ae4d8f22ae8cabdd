#include "app/stop.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include "serial/rs232.h"

namespace kestrup::app {


using namespace kestrup::core;

namespace {

std::atomic<pappl_system_t *> sistema{nullptr};

// The running jobs and their descriptors.
std::mutex vigias_trava;
std::map<pappl_job_t *, int> vigias;

// Readable for good: the transfer never reads it, and a stop stays a stop.
void acorda(int fd)
{
    const std::uint64_t um = 1;
    [[maybe_unused]] const ssize_t escrito = write(fd, &um, sizeof um);
}

// The jobs that must stop, woken. Called from PAPPL's threads.
void acorda_os_parados()
{
    const std::lock_guard<std::mutex> trava(vigias_trava);
    for (const auto &[job, fd] : vigias) {
        if (trabalho_parado(job))
            acorda(fd);
    }
}

void evento([[maybe_unused]] pappl_system_t *system, [[maybe_unused]] pappl_printer_t *printer,
            [[maybe_unused]] pappl_job_t *job, [[maybe_unused]] pappl_event_t event, [[maybe_unused]] void *data)
{
    acorda_os_parados();
}

// PAPPL 1.3.1 aborts a job whose Send-Document carried no data but leaves
// it among the printer's active jobs: the printer then counts a job for
// good, never closes its device, and a SIGTERM waits a minute for it. Such
// a job, finished yet active, is cancelled again, which moves it to the
// completed ones, once the iterations (which hold PAPPL's locks) are done.
struct Terminado {
    int printer;
    int job;
};

void acha_terminados(pappl_printer_t *printer, void *dados)
{
    struct Busca {
        int printer;
        std::vector<Terminado> *achados;
    } busca{papplPrinterGetID(printer), static_cast<std::vector<Terminado> *>(dados)};
    papplPrinterIterateActiveJobs(
        printer,
        [](pappl_job_t *job, void *d) {
            auto *b = static_cast<Busca *>(d);
            if (papplJobGetState(job) >= IPP_JSTATE_CANCELED)
                b->achados->push_back({b->printer, papplJobGetID(job)});
        },
        &busca, 1, 0);
}

bool relogio(pappl_system_t *s, [[maybe_unused]] void *data)
{
    acorda_os_parados();
    std::vector<Terminado> terminados;
    papplSystemIteratePrinters(s, acha_terminados, &terminados);
    for (const Terminado &t : terminados) {
        pappl_printer_t *printer = papplSystemFindPrinter(s, nullptr, t.printer, nullptr);
        pappl_job_t *job = printer != nullptr ? papplPrinterFindJob(printer, t.job) : nullptr;
        if (job != nullptr && papplJobGetState(job) >= IPP_JSTATE_CANCELED)
            papplJobCancel(job);
    }
    return true;
}

}  // namespace

void vigia_o_sistema(pappl_system_t *s)
{
    sistema.store(s);
    papplSystemSetEventCallback(s, evento, nullptr);
    papplSystemAddTimerCallback(s, 0, 1, relogio, nullptr);
}

bool trabalho_parado(pappl_job_t *job)
{
    pappl_system_t *s = sistema.load();
    return papplJobIsCanceled(job) || (s != nullptr && papplSystemIsShutdown(s));
}

VigiaDoTrabalho::VigiaDoTrabalho(pappl_job_t *job) : job_(job)
{
    parada_.pedida = [job] { return trabalho_parado(job); };
    parada_.acorda = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (parada_.acorda < 0)
        return;  // the transfer then asks every pergunta_ms
    const std::lock_guard<std::mutex> trava(vigias_trava);
    vigias[job] = parada_.acorda;
    if (trabalho_parado(job))
        acorda(parada_.acorda);
}

VigiaDoTrabalho::~VigiaDoTrabalho()
{
    if (parada_.acorda < 0)
        return;
    {
        const std::lock_guard<std::mutex> trava(vigias_trava);
        vigias.erase(job_);
    }
    close(parada_.acorda);
}

}  // namespace kestrup::app
