#include "images.h"

#include <cstring>
#include <vector>

#include "documents.h"
#include "driver.h"

namespace {

// The job ends as the driver ends an image: document-format-error and its
// Portuguese reason; the document is never opened, the port never touched.
bool recusa_imagem(pappl_job_t *job, [[maybe_unused]] pappl_device_t *device, [[maybe_unused]] void *data)
{
    return recusa_raster(job, nullptr, nullptr);
}

// Every image type PAPPL 1.3.1 decodes itself.
constexpr const char *imagens[] = {"image/png", "image/jpeg"};

// PWG raster and URF pass no filter: PAPPL reads them from the request
// itself, and ends with a bare "Job aborted." whatever is not raster before
// the driver's raster callback (which refuses the rest) is reached. Such a
// job gets the driver's reason once it has ended, by the timer below.
bool raster(const char *formato)
{
    return formato != nullptr && (std::strcmp(formato, "image/pwg-raster") == 0 || std::strcmp(formato, "image/urf") == 0);
}

struct Achado {
    int printer;
    int job;
};

bool explica_raster(pappl_system_t *system, [[maybe_unused]] void *data)
{
    std::vector<Achado> achados;
    papplSystemIteratePrinters(
        system,
        [](pappl_printer_t *printer, void *d) {
            struct Busca {
                int printer;
                std::vector<Achado> *achados;
            } busca{papplPrinterGetID(printer), static_cast<std::vector<Achado> *>(d)};
            papplPrinterIterateCompletedJobs(
                printer,
                [](pappl_job_t *job, void *b) {
                    auto *busca_ = static_cast<Busca *>(b);
                    if (papplJobGetState(job) == IPP_JSTATE_ABORTED && raster(papplJobGetFormat(job)) &&
                        (papplJobGetReasons(job) & PAPPL_JREASON_DOCUMENT_FORMAT_ERROR) == 0)
                        busca_->achados->push_back({busca_->printer, papplJobGetID(job)});
                },
                &busca, 1, 0);
        },
        &achados);
    for (const Achado &a : achados) {
        pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, a.printer, nullptr);
        if (pappl_job_t *job = printer != nullptr ? papplPrinterFindJob(printer, a.job) : nullptr; job != nullptr)
            recusa_raster(job, nullptr, nullptr);
    }
    return true;
}

}  // namespace

void registra_imagens(pappl_system_t *system)
{
    for (const char *tipo : imagens)
        papplSystemAddMIMEFilter(system, tipo, formato_da_impressora, recusa_imagem, nullptr);
    papplSystemAddTimerCallback(system, 0, 1, explica_raster, nullptr);
}
