// The paced transfer: the file byte by byte, each byte waiting for the
// printer's reply, XOFF/XON honoured, a one-second pause every 256 bytes, EOT
// at the end and the summary.
#ifndef KESTRUP_TRANSFER_H
#define KESTRUP_TRANSFER_H

#include <cstdio>
#include <functional>

#include "line.h"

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

struct Contagem {
    int bytes_sent = 0;  // successful writes, the EOT included
    int send_errors = 0;
    int xoffs_received = 0;
    int xons_received = 0;
    int xon_timeouts = 0;     // pauses that outlasted espera_xon_ms
    long bytes_do_arquivo = 0;  // file bytes sent, each counted once
    long respondidos = 0;       // of those, the ones the printer answered
    int sem_resposta = 0;       // the last of them left unanswered in a row
};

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

// How a transfer ended.
enum class Desfecho {
    enviado,       // every byte of the file and the EOT went out, and the printer answered
    falhou,        // too many failed writes, a read error, the EOT not sent, or
                   // the printer stopped answering past Paciencia::desiste_apos
    interrompido,  // a stop (Parada: by default a stop signal, see signals.h)
                   // cut the file short; the EOT was still tried
    sem_resposta,  // all went out, but the printer answered none of it, or not
                   // its last seguidos_sem_resposta bytes or more (only for a
                   // caller that does not give up, Paciencia::desiste_apos 0)
};

// What failed, for the front ends.
enum class Falha {
    muitos_erros,  // max_send_errors writes failed
    leitura,       // the file failed while being read
    eot,           // the EOT could not be written
    sem_resposta,  // the printer did not answer (Contagem tells how): the run's
                   // end, or Paciencia::desiste_apos reached
};

// Everything the transfer tells, in plain values, one function per kind.
// Each front end fills its own and keeps in it whatever state it needs: the
// tool's Portuguese console (console_report.cpp), the backend's CUPS lines
// (cups_report.cpp).
struct Relato {
    std::function<void(unsigned char byte)> eco;  // a byte the printer sent, as it came
    // At each one-second pause and once at the end: the file bytes sent so
    // far and the file's size when the transfer began (-1 when it has none,
    // a pipe, or when the file turned out shorter). See sem_total().
    std::function<void(long enviados, long total)> progresso;
    // The printer left seguidos_sem_resposta bytes in a row unanswered; said
    // once per silence, and respondeu() at its next reply.
    std::function<void(int seguidos)> sem_resposta;
    std::function<void()> respondeu;
    // Paciencia::espera_a_impressora: the first byte went unanswered
    // `tentativas` times and is offered again.
    std::function<void(int tentativas)> aguardando_impressora;
    // An XOFF pause outlasted espera_xon_ms: said once per pause, and
    // retomou() when it ends.
    std::function<void()> pausa_longa;
    std::function<void()> retomou;
    std::function<void(Falha falha, const Contagem &contagem)> falha;
    // A stop signal was noticed: whoever reads the front end's output may be
    // gone or stalled, and what is left to say must not hold the process.
    std::function<void()> parada;
    std::function<void()> interrompida;  // the stop cut the file short; the EOT was still tried
    std::function<void(const Contagem &contagem)> resumo;  // the counters, at the very end
};

// What stops a transfer, and what wakes its waits for that. Every wait of
// the transfer (the reply, an XOFF pause, the pause every 256 bytes, a
// write's retry) sleeps on the port and ends at once on a stop.
//  - Left empty (what the tool and the backend pass): the stop signals of
//    signals.h. The waits look at their flag, parar(), and let them in only
//    while they sleep, so one that comes at any moment ends the wait.
//  - `pedida` set (a caller that runs transfers in threads of its own and
//    must leave the signals alone): asked before each sleep and at each
//    wake; the signal mask is not touched. `acorda`, a descriptor of the
//    caller's (an eventfd, a pipe's reading end), is polled by every wait
//    as well, so that making it readable wakes one at once. The transfer
//    never reads it: it is to become readable when the stop is asked for,
//    and `pedida` to say true from then on (a readable one under a `pedida`
//    that says false would wake every wait at once, over and over).
//    Without it (-1), `pedida` is asked at least every pergunta_ms.
struct Parada {
    std::function<bool()> pedida;
    int acorda = -1;
};
inline constexpr int pergunta_ms = 1000;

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

// Whether `parada` asks for a stop now.
bool parada_pedida(const Parada &parada);

#endif
