#include "images.h"

#include "documents.h"
#include "driver.h"

namespace {

// The job ends as the driver ends an image: document-format-error and its
// Portuguese reason; the document is never opened, the port never touched.
bool recusa_imagem(pappl_job_t *job, [[maybe_unused]] pappl_device_t *device, [[maybe_unused]] void *data)
{
    return recusa_raster(job, nullptr, nullptr);
}

// Every image type PAPPL 1.3.1 decodes itself, and the raster types its
// printers list: PWG raster and URF go to the raster callbacks, which
// refuse them as well (driver.cpp).
constexpr const char *imagens[] = {"image/png", "image/jpeg", "image/pwg-raster", "image/urf"};

}  // namespace

void registra_imagens(pappl_system_t *system)
{
    for (const char *tipo : imagens)
        papplSystemAddMIMEFilter(system, tipo, formato_da_impressora, recusa_imagem, nullptr);
}
