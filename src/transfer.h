// The paced transfer: the file byte by byte, each byte waiting for the
// printer's reply, XOFF/XON honoured, a one-second pause every 256 bytes, EOT
// at the end and the summary.
#ifndef KESTRUP_TRANSFER_H
#define KESTRUP_TRANSFER_H

#include <cstdio>

inline constexpr unsigned char XON = 0x11;
inline constexpr unsigned char XOFF = 0x13;
inline constexpr unsigned char EOT = 0x04;

inline constexpr int max_send_errors = 100;
inline constexpr int bytes_por_rajada = 256;
inline constexpr int polls_resposta = 100000;
inline constexpr int polls_xon = 10000;
inline constexpr int rx_buffer_size = 100;
inline constexpr unsigned espera_final = 5;  // seconds before the port is closed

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

// Sends `arquivo` on `porta`, closes the file, prints the summary and, unless
// interrupted, waits the final five seconds. `contagem` gets the counters.
Desfecho envia_arquivo(std::FILE *arquivo, int porta, Contagem &contagem);

#endif
