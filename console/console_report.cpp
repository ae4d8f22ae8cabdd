#include "console/console_report.h"

#include <cstdio>
#include <initializer_list>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/progress.h"
#include "core/streams.h"
#include "texts/catalogue.h"

namespace kestrup::console {

using namespace kestrup::core;

namespace {


// The progress line (on standard error) and the printer's echo (on
// standard output) share the terminal: a line due in the middle of an echoed
// word waits for the word's end, so that it never cuts one in two. A printer
// whose replies hold no blank still gets it after a line's width.
struct Palavra {
    bool no_meio = false;
    int desde_o_pendente = 0;
    std::string progresso_pendente;
};
Palavra palavra;
inline constexpr int espera_maxima_da_palavra = 80;

void mostra_pendente()
{
    escreve_progresso(palavra.progresso_pendente);
    palavra.progresso_pendente.clear();
    palavra.desde_o_pendente = 0;
}

// Whatever the printer answers is shown as it came.
void eco(unsigned char byte)
{
    std::putchar(byte);
    const bool separa = byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
    palavra.no_meio = !separa;
    if (!palavra.progresso_pendente.empty() &&
        (separa || ++palavra.desde_o_pendente >= espera_maxima_da_palavra))
        mostra_pendente();
}

void progresso_entre_palavras(const Progresso &estado, long enviados, long total)
{
    palavra.progresso_pendente = texto_de_progresso(estado, enviados, total);
    palavra.desde_o_pendente = 0;
    if (!palavra.no_meio)
        mostra_pendente();
}

// Said as it happens: the echo is buffered, a person at the console must
// see these at once.
void agora(const char *texto)
{
    std::fputs(texto, stdout);
    std::fflush(stdout);
}

void sem_resposta(int seguidos)
{
    std::printf(texto::sem_resposta_fmt, seguidos);
    std::fflush(stdout);
}

void respondeu() { agora(texto::respondeu); }
void pausa_longa() { agora(texto::pausa_longa); }
void retomou() { agora(texto::retomou); }

// The tool never waits for a printer that does not answer: it judges at the
// end.
void aguardando_impressora(int /*tentativas*/) {}

void falha(Falha qual, const Contagem &contagem)
{
    mostra_pendente();
    switch (qual) {
    case Falha::muitos_erros:
        std::printf(texto::muitos_erros_fmt, contagem.bytes_sent, contagem.send_errors);
        break;
    case Falha::leitura: std::fputs(texto::erro_leitura, stdout); break;
    case Falha::eot: std::fputs(texto::erro_eot, stdout); break;
    case Falha::sem_resposta:
        if (contagem.respondidos == 0)
            std::fputs(texto::nenhuma_resposta, stdout);
        else
            std::printf(texto::parou_de_responder_fmt, contagem.sem_resposta);
        break;
    }
}

void interrompida()
{
    mostra_pendente();
    std::fputs(texto::interrompida, stdout);
}

void resumo(const Contagem &contagem)
{
    mostra_pendente();
    std::puts(texto::fim_envio);
    std::printf(texto::total_fmt, contagem.bytes_sent);
    std::printf(texto::xoffs_fmt, contagem.xoffs_received);
    std::printf(texto::xons_fmt, contagem.xons_received);
    std::printf(texto::timeouts_fmt, contagem.xon_timeouts);
    std::fputs(texto::despedida, stdout);
}

}  // namespace

Relato relato_console()
{
    const Progresso progresso = inicia_progresso();
    return Relato{
        .eco = eco,
        .progresso = [progresso](long enviados, long total) { progresso_entre_palavras(progresso, enviados, total); },
        .sem_resposta = sem_resposta,
        .respondeu = respondeu,
        .aguardando_impressora = aguardando_impressora,
        .pausa_longa = pausa_longa,
        .retomou = retomou,
        .falha = falha,
        .parada = core::solta_console,
        .interrompida = interrompida,
        .resumo = resumo,
    };
}

std::string texto_dica_latencia(const std::vector<std::string> &linhas)
{
    std::string texto;
    for (const std::string &linha : linhas) {
        texto += texto::nova_linha;
        texto += linha;
    }
    if (!texto.empty())
        texto += texto::nova_linha;
    return texto;
}

void mostra_dica(const std::vector<std::string> &linhas)
{
    std::fputs(texto_dica_latencia(linhas).c_str(), stdout);
}

}  // namespace kestrup::console
