// The paced transfer: the file byte by byte, each byte waiting for the
// printer's reply, XOFF/XON honoured, a one-second pause every 256 bytes, EOT
// at the end and the summary.
#ifndef KESTRUP_TRANSFER_H
#define KESTRUP_TRANSFER_H

#include <cstdio>

#include "progress.h"

// The line the printer speaks, for the tool and the backend alike.
inline constexpr int bdrate = 2400;
inline constexpr char mode[] = "8N1";

inline constexpr unsigned char XON = 0x11;
inline constexpr unsigned char XOFF = 0x13;
inline constexpr unsigned char EOT = 0x04;

inline constexpr int max_send_errors = 100;
inline constexpr int bytes_por_rajada = 256;
inline constexpr int polls_resposta = 100000;
inline constexpr int polls_xon = 10000;
inline constexpr int rx_buffer_size = 100;
// Seconds the printer gets after the EOT before the port is closed; waited by
// the callers, which know what comes next.
inline constexpr unsigned espera_final = 5;
// Bytes in a row left unanswered before the printer is reported silent.
inline constexpr int seguidos_sem_resposta = 3;

struct Contagem {
    int bytes_sent = 0;  // EOT included
    int send_errors = 0;
    int xoffs_received = 0;
    int xons_received = 0;
    int xon_timeouts = 0;
};

// How a transfer ended.
enum class Desfecho {
    enviado,       // every byte of the file and the EOT went out
    falhou,        // too many failed writes, a read error, or the EOT not sent
    interrompido,  // a stop signal cut the file short (see signals.h); the EOT was
                   // still tried
};

// What failed, for the front ends.
enum class Falha {
    muitos_erros,  // max_send_errors writes failed
    leitura,       // the file failed while being read
    eot,           // the EOT could not be written
};

// Everything the transfer tells, one plain function per kind. Each front end
// fills its own: the tool's Portuguese console (console_report.cpp), the
// backend's CUPS lines (cups_report.cpp).
struct Relato {
    void (*eco)(unsigned char byte);  // a byte the printer sent, as it came
    // At each one-second pause and once at the end, with the file bytes sent.
    void (*progresso)(const Progresso &progresso, long enviados);
    // The printer left seguidos_sem_resposta bytes in a row unanswered; said
    // once per silence, and respondeu() at its next reply.
    void (*sem_resposta)(int seguidos);
    void (*respondeu)();
    void (*falha)(Falha falha, const Contagem &contagem);
    void (*interrompida)();  // a stop signal came; the EOT was still tried
    void (*resumo)(const Contagem &contagem);  // the counters, at the very end
};

// Opens the file to send for reading; nullptr, with errno set, when it
// cannot be opened or is a directory (EISDIR).
std::FILE *abre_arquivo(const char *nome);

// Sends `arquivo` on `porta` and tells `relato` how it goes, the summary
// last. The file stays open, the port too: the caller closes them, and
// decides how long the printer gets after the EOT before that.
Desfecho envia_arquivo(std::FILE *arquivo, int porta, const Relato &relato, Contagem &contagem);

#endif
