// A job's copies on one open port: each copy is one whole transfer with
// its own EOT, and after every copy's end the printer gets the pause it
// gets after a run of the tool (espera_final), since it takes each EOT for
// the end of a job: the next copy's first byte, the next job's, and the
// line dropping at the close all wait for it, unless the line is gone. The pause follows a copy that
// failed too (its EOT was still tried); a stop cuts it short, and leaves
// the copies not begun unsent. The CUPS backend and the printer
// application send through here; the console tool sends its one file
// itself (its pause comes after the summary).
#ifndef KESTRUP_CORE_COPIES_H
#define KESTRUP_CORE_COPIES_H

#include <cstdio>
#include <functional>

#include "core/report.h"
#include "core/transfer.h"
#include "core/waits.h"

namespace kestrup::core {

struct Copias {
    int quantas = 1;
    // Before copy `copia` of `quantas`, when there is more than one.
    std::function<void(int copia, int quantas)> comeca;
    // After a copy that went out whole, before its pause.
    std::function<void(int copia)> enviada;
    // Where copy `copia` is read from (nullptr: it cannot be had), for a
    // document made as it is sent, which cannot be read twice. Unset: the
    // file given, from its start each time.
    std::function<std::FILE *(int copia)> arquivo_da_copia;
};

struct FimDasCopias {
    int enviadas = 0;                     // copies that went out whole
    Desfecho desfecho = Desfecho::enviado;  // how the last one begun ended
};

// The printer's espera_final seconds after an EOT on `porta` (-1: no
// port), cut short by a stop, or by the line hanging up: nobody is left on
// it to wait for.
void espera_apos_eot(int porta, const Parada &parada = {});

// Sends `arquivo` (or what copias.arquivo_da_copia gives) `copias.quantas`
// times, stopping at the first copy that does not go out whole, or at a
// stop.
FimDasCopias envia_copias(std::FILE *arquivo, int porta, const Relato &relato, const Copias &copias,
                          const Paciencia &paciencia, const Parada &parada = {});

}  // namespace kestrup::core

#endif
