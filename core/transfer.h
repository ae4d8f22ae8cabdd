// The paced transfer: the file byte by byte, each byte waiting for the
// printer's reply, XOFF/XON honoured, a one-second pause every 256 bytes, EOT
// at the end and the summary.
#ifndef KESTRUP_TRANSFER_H
#define KESTRUP_TRANSFER_H

#include <cstdio>
#include <functional>

#include "core/line.h"
#include "core/report.h"
#include "core/waits.h"

namespace kestrup::core {

inline constexpr unsigned char XON = 0x11;
inline constexpr unsigned char XOFF = 0x13;
inline constexpr unsigned char EOT = 0x04;

inline constexpr int max_send_errors = 100;
// Before each new try of a write the port did not take: how long the port
// gets to make room, so that max_send_errors tries span seconds, not a burst.
inline constexpr int espera_escrita_ms = 100;
// How long a sent byte waits for the printer's reply: what the first
// design's count of polls lasted on a typical PC (5.9 s measured).
inline constexpr int espera_resposta_ms = 6000;
// How long an XOFF pause lasts before the user is told, once, that the
// printer is holding the line (the pause itself lasts until the XON).
inline constexpr int espera_xon_ms = 600;
inline constexpr int rx_buffer_size = 100;
// Bytes in a row left unanswered before the printer is reported silent.
inline constexpr int seguidos_sem_resposta = 3;


// How much the caller lets a silent printer cost. The tool sends on and
// judges at the end; the backend, which can give the job back to the
// queue, waits for a printer that never answered and gives up on one that
// stopped answering.
struct Paciencia {
    // While no byte has been answered, the first byte is offered again after
    // each reply wait, until the printer answers or a stop comes.
    bool espera_a_impressora = false;
    // Bytes in a row left unanswered, once the printer has answered, that
    // end the transfer; 0: never.
    int desiste_apos = 0;
};

// True when `total` tells nothing about how far the transfer is: no size was
// known, or more went out than it said (a /proc file shows 0, or the file
// grew). Progress then shows only the count.
inline bool sem_total(long enviados, long total) { return total < 0 || enviados > total; }

// Opens the file to send for reading; nullptr, with errno set, when it
// cannot be opened or is a directory (EISDIR).
std::FILE *abre_arquivo(const char *nome);

// Sends `arquivo` on `porta` and tells `relato` how it goes, the summary
// last. The file stays open, the port too: the caller closes them, and
// decides how long the printer gets after the EOT before that.
// Everything the transfer keeps lives in its own frame and in `contagem`,
// so transfers on different ports may run at once in different threads.
Desfecho envia_arquivo(std::FILE *arquivo, int porta, const Relato &relato, Contagem &contagem,
                       const Paciencia &paciencia = {}, const Parada &parada = {});

}  // namespace kestrup::core

#endif
