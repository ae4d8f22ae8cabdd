/*
 * Matches and lists device paths from the front of comports, where an entry's index is its port
 * number.
 */
#include "core/linux_ports.h"

#include <cstring>

namespace kestrup::core {

// Both loops below index comports up to this bound.
static_assert(portas_linux <= RS232_PORTNR);

int porta_linux_de(const char *valor)
{
    for (int porta = 0; porta < portas_linux; ++porta) {
        if (std::strcmp(valor, comports[porta]) == 0)
            return porta;
    }
    return -1;
}

std::string nomes_linux()
{
    std::string nomes;
    for (int porta = 0; porta < portas_linux; ++porta) {
        // Lets the list directly follow a message's colon.
        nomes += ' ';
        nomes += comports[porta];
    }
    return nomes;
}

}  // namespace kestrup::core
