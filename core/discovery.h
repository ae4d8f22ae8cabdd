// Discovery: the ports a printer may be on, as a user would pick one.
#ifndef KESTRUP_CUPS_DISCOVERY_H
#define KESTRUP_CUPS_DISCOVERY_H

#include <functional>
#include <string>

namespace kestrup::core {

// The accepted ports that are there, each handed to `achou` (its device
// path or udev's link, and its info text). Each USB adapter comes first by
// its stable name (by-id, or by-path for an adapter with no serial number,
// whose by-id name others share), then by its /dev name; an onboard port is
// listed only when the kernel has a UART behind it, and the system console
// is said to be one. It opens no port: it looks at the device paths,
// udev's links and the kernel's tty attributes. The backend prints them
// for lpinfo -v, the printer application offers them.
using Achado = std::function<void(const char *caminho, const std::string &info)>;
void descobre_portas(const Achado &achou);

// Whether the device path of `porta` is there now (an adapter may come and
// go).
bool porta_existe(int porta);

// Whether `caminho` (an accepted device path) is a console of the system's:
// the printer application leaves it out of its list, whose entries show
// no info text to warn of it.
bool e_console_do_sistema(const char *caminho);

}  // namespace kestrup::core

#endif
