// The printer's icons (printer-icons, the web page): a text printer with
// its sheet, drawn at the three sizes PAPPL serves (48, 128 and 512
// pixels) as PNGs made once, in memory, at the first printer's start.
#ifndef KESTRUP_APP_ICONS_H
#define KESTRUP_APP_ICONS_H

#include <string>

#include <pappl/pappl.h>

namespace kestrup::app {

// The PNG of the icon `lado` pixels wide and high.
std::string icone_png(int lado);

// Sets the driver's three icons.
void poe_icones(pappl_icon_t (&icons)[3]);

}  // namespace kestrup::app

#endif
