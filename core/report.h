// The report: what a transfer tells its front end, in plain values. The
// transfer knows no console, no CUPS and no IPP: each front end fills a
// Relato with its own functions (console/console_report.cpp,
// backend/cups_report.cpp, app/state.cpp) and keeps in it whatever state
// it needs. A new front end adds a Relato of its own, never a branch in
// the transfer.
#ifndef KESTRUP_CORE_REPORT_H
#define KESTRUP_CORE_REPORT_H

#include <functional>

namespace kestrup::core {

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

}  // namespace kestrup::core

#endif
