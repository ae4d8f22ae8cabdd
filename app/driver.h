// The printer application's one driver: what a Morvane is to IPP (its
// formats, its vendor options, their labels) and the callback that fills a
// printer's driver data.
#ifndef KESTRUP_APP_DRIVER_H
#define KESTRUP_APP_DRIVER_H

#include <pappl/pappl.h>

namespace kestrup::app {


inline constexpr char nome_do_driver[] = "morvane";
// The printer's own format: its text, in its code page. Documents reach it
// through the filters of documents.cpp; a client may send it as it is.

extern pappl_pr_driver_t drivers[1];

bool driver_cb(pappl_system_t *system, const char *driver_name, const char *device_uri, const char *device_id,
               pappl_pr_driver_data_t *driver_data, ipp_t **driver_attrs, void *data);
const char *autoadd_cb(const char *device_info, const char *device_uri, const char *device_id, void *data);

// The labels of the options and their choices, in English and Portuguese,
// for the web page and for clients.
void registra_rotulos(pappl_system_t *system);

}  // namespace kestrup::app

#endif
