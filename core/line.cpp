#include "core/line.h"

#include <cstring>

#include "core/latency_hint.h"

namespace kestrup::core {

// A value that merely contains a name (/dev/ttyS10 holds /dev/ttyS1) would
// send the file to another device.
int porta_de(const char *valor)
{
    for (int porta : portas_aceitas) {
        if (std::strcmp(valor, comports[porta]) == 0)
            return porta;
    }
    return -1;
}

bool abre_porta(int porta)
{
    if (RS232_OpenComport(porta, bdrate, mode) != 0)
        return false;
    // Output first: nothing of an earlier user may reach the printer, and
    // nothing it said before may pass for a reply.
    RS232_flushTX(porta);
    RS232_flushRX(porta);
    return true;
}

std::vector<std::string> fecha_porta(int porta)
{
    RS232_CloseComport(porta);
    return linhas_dica_latencia(porta);
}

}  // namespace kestrup::core
