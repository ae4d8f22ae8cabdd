#include "console_report.h"

#include <cstdio>
#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "progress.h"
#include "texts.h"

namespace {

// The file status flags each console descriptor had before solta_console(),
// -1 where it changed nothing.
int flags_antes[] = {-1, -1, -1};

// Whatever the printer answers is shown as it came.
void eco(unsigned char byte) { std::putchar(byte); }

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

Relato relato_console()
{
    const Progresso progresso = inicia_progresso();
    return Relato{
        .eco = eco,
        .progresso = [progresso](long enviados, long total) { mostra_progresso(progresso, enviados, total); },
        .sem_resposta = sem_resposta,
        .respondeu = respondeu,
        .aguardando_impressora = aguardando_impressora,
        .pausa_longa = pausa_longa,
        .retomou = retomou,
        .falha = falha,
        .parada = solta_console,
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

void solta_console()
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat info = {};
        if (fstat(fd, &info) != 0 || S_ISREG(info.st_mode))
            continue;
        // With 2>&1 both share one description: the first pass changes it.
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || (flags & O_NONBLOCK) != 0)
            continue;
        if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0)
            flags_antes[fd] = flags;
    }
}

void restaura_console()
{
    std::fflush(stdout);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (flags_antes[fd] >= 0)
            fcntl(fd, F_SETFL, flags_antes[fd]);
        flags_antes[fd] = -1;
    }
}
