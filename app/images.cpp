#include "app/images.h"

#include <cstring>
#include <vector>

#include "texts/catalogue.h"
#include "app/documents.h"
#include "app/driver.h"
#include "app/options.h"

namespace kestrup::app {

using namespace morvane::driver;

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
// the driver's raster callback (which refuses the rest) is reached. PAPPL
// 1.3.1 also takes any document-format at all, and aborts with no word a
// job in one no filter takes. Such a job gets its reason once it has ended,
// by the timer below.
bool aceito(const char *formato)
{
    return std::strcmp(formato, formato_da_impressora) == 0 || formato_com_filtro(formato);
}

void explica(pappl_job_t *job)
{
    const char *formato = papplJobGetFormat(job);
    if (std::strncmp(formato, "image/", 6) == 0) {
        recusa_raster(job, nullptr, nullptr);
        return;
    }
    papplJobSetMessage(job, texto_app::formato_recusado_fmt, formato);
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, texto_app::formato_recusado_fmt, formato);
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
}

struct Achado {
    int printer;
    int job;
};

bool explica_recusados(pappl_system_t *system, [[maybe_unused]] void *data)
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
                    const char *formato = papplJobGetFormat(job);
                    if (papplJobGetState(job) == IPP_JSTATE_ABORTED && formato != nullptr && !aceito(formato) &&
                        (papplJobGetReasons(job) & PAPPL_JREASON_DOCUMENT_FORMAT_ERROR) == 0)
                        busca_->achados->push_back({busca_->printer, papplJobGetID(job)});
                },
                &busca, 1, 0);
        },
        &achados);
    for (const Achado &a : achados) {
        pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, a.printer, nullptr);
        if (pappl_job_t *job = printer != nullptr ? papplPrinterFindJob(printer, a.job) : nullptr; job != nullptr)
            explica(job);
    }
    return true;
}

}  // namespace

void registra_imagens(pappl_system_t *system)
{
    for (const char *tipo : imagens)
        papplSystemAddMIMEFilter(system, tipo, formato_da_impressora, recusa_imagem, nullptr);
    papplSystemAddTimerCallback(system, 0, 1, explica_recusados, nullptr);
}

}  // namespace kestrup::app
