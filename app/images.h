// Images never reach PAPPL's own decoders: a damaged PNG makes PAPPL
// 1.3.1's reader loop for good (the job processing at a full core, the log
// flooding, the app deaf to SIGTERM), and a text printer prints no image
// anyway. The app's own filters end such a job before a byte is decoded.
#ifndef KESTRUP_APP_IMAGES_H
#define KESTRUP_APP_IMAGES_H

#include <pappl/pappl.h>

namespace kestrup::app {

// Registers the refusing filters, before the system runs: a filter of the
// application's own to the driver's format is looked up before PAPPL's
// decoders to raster.
void registra_imagens(pappl_system_t *system);

}  // namespace kestrup::app

#endif
