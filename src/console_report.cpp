#include "console_report.h"

#include <cstdio>

#include "progress.h"
#include "texts.h"

namespace {

// Whatever the printer answers is shown as it came.
void eco(unsigned char byte) { std::putchar(byte); }

void progresso(const Progresso &progresso, long enviados) { mostra_progresso(progresso, enviados); }

// The console has no line for a silent printer: its echo stops, which a
// person at the console sees.
void sem_resposta(int /*seguidos*/) {}
void respondeu() {}

void falha(Falha qual, const Contagem &contagem)
{
    switch (qual) {
    case Falha::muitos_erros:
        std::printf(texto::muitos_erros_fmt, contagem.bytes_sent, contagem.send_errors);
        break;
    case Falha::leitura: std::fputs(texto::erro_leitura, stdout); break;
    case Falha::eot: std::fputs(texto::erro_eot, stdout); break;
    }
}

void interrompida() { std::fputs(texto::interrompida, stdout); }

void resumo(const Contagem &contagem)
{
    std::puts(texto::fim_envio);
    std::printf(texto::total_fmt, contagem.bytes_sent);
    std::printf(texto::xoffs_fmt, contagem.xoffs_received);
    std::printf(texto::xons_fmt, contagem.xons_received);
    std::printf(texto::timeouts_fmt, contagem.xon_timeouts);
    std::fputs(texto::despedida, stdout);
}

}  // namespace

const Relato relato_console = {eco, progresso, sem_resposta, respondeu, falha, interrompida, resumo};
