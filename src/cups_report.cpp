// The backend's CUPS lines. Each message is one fprintf on the unbuffered
// standard error, which glibc writes in one write(): cupsd reads the pipe by
// lines, and a line cut in two would be two messages.
#include "cups_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "hints.h"
#include "texts.h"

namespace {

// The job's failure, kept to be said again as its last line.
std::string motivo_da_falha;
bool interrompida_vista = false;
bool sem_resposta_dito = false;

// The printer's ordinary answer is the echo of every byte: a line for each
// would flood cupsd's pipe and log with what the counters already say.
void eco(unsigned char /*byte*/) {}

void progresso(const Progresso &progresso, long enviados)
{
    // As on the console: a size that is not known, or that the file has
    // outgrown, gives only the count.
    if (progresso.total < 0 || progresso.total < enviados) {
        std::fprintf(stderr, texto::cups_progresso_sem_total_fmt, enviados);
        return;
    }
    const int porcento = progresso.total > 0 ? static_cast<int>(enviados * 100 / progresso.total) : 100;
    std::fprintf(stderr, texto::cups_progresso_fmt, enviados, progresso.total, porcento);
}

void sem_resposta(int seguidos)
{
    sem_resposta_dito = true;
    std::fprintf(stderr, texto::cups_sem_resposta_fmt, seguidos);
}

void respondeu()
{
    sem_resposta_dito = false;
    std::fprintf(stderr, "%s", texto::cups_respondeu);
}

void falha(Falha qual, const Contagem &contagem)
{
    char linha[256];
    switch (qual) {
    case Falha::muitos_erros:
        std::snprintf(linha, sizeof linha, texto::cups_muitos_erros_fmt, contagem.send_errors,
                      contagem.bytes_sent);
        break;
    case Falha::leitura: std::snprintf(linha, sizeof linha, "%s", texto::cups_erro_leitura); break;
    case Falha::eot: std::snprintf(linha, sizeof linha, "%s", texto::cups_erro_eot); break;
    }
    // The first reason is the one that ended the copy; an EOT that then
    // fails too follows from it.
    if (motivo_da_falha.empty())
        motivo_da_falha = linha;
    std::fprintf(stderr, "%s", linha);
}

void interrompida()
{
    interrompida_vista = true;
    std::fprintf(stderr, "%s", texto::cups_interrompida);
}

void resumo(const Contagem &contagem)
{
    if (sem_resposta_dito) {
        // The reason must not outlive the job on the printer.
        sem_resposta_dito = false;
        std::fprintf(stderr, "STATE: -offline-report\n");
    }
    std::fprintf(stderr, texto::cups_resumo_fmt, contagem.bytes_sent, contagem.xoffs_received,
               contagem.xons_received, contagem.xon_timeouts);
}

// A text from outside (the device URI, a file name) shown in a message: a
// control character in it would end the line early and start another
// message of its own, and a long one would pass cupsd's limit for a line.
std::string mostravel(const char *texto)
{
    constexpr std::size_t maximo = 200;
    std::string limpo;
    for (const char *c = texto; *c != '\0'; ++c) {
        if (limpo.size() == maximo) {
            limpo += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(*c);
        limpo += byte < 0x20 || byte == 0x7f ? '?' : *c;
    }
    return limpo;
}

}  // namespace

const Relato relato_cups = {eco, progresso, sem_resposta, respondeu, falha, interrompida, resumo};

void cups_uso() { std::fputs(texto::cups_uso, stderr); }

void cups_dica_latencia(int porta)
{
    const std::string dica = texto_dica_latencia(porta);
    std::string::size_type inicio = 0;
    while (inicio < dica.size()) {
        std::string::size_type fim = dica.find_first_of("\n\r", inicio);
        if (fim == std::string::npos)
            fim = dica.size();
        const std::string::size_type texto = dica.find_first_not_of(' ', inicio);
        if (texto < fim)
            std::fprintf(stderr, texto::cups_dica_fmt, dica.substr(texto, fim - texto).c_str());
        inicio = fim + 1;
    }
}

void cups_descoberta(const char *caminho) { std::printf(texto::cups_descoberta_fmt, caminho, caminho); }

void cups_uri_invalida(const char *uri)
{
    const std::string nomes = nomes_aceitos();
    std::fprintf(stderr, texto::cups_uri_invalida_fmt, mostravel(uri).c_str(), nomes.c_str());
}

void cups_conectando() { std::fprintf(stderr, "%s", texto::cups_conectando); }

void cups_conectado(const char *caminho)
{
    std::fprintf(stderr, "%s", texto::cups_conectado);
    std::fprintf(stderr, texto::cups_enviando_fmt, caminho);
}

void cups_aguardando(const char *caminho, int reason, unsigned segundos)
{
    const bool travada = reason == EWOULDBLOCK || reason == EAGAIN || reason == EBUSY;
    std::fprintf(stderr, travada ? texto::cups_porta_travada_fmt : texto::cups_porta_ausente_fmt, caminho,
               std::strerror(reason), segundos);
}

void cups_cancelada_na_espera()
{
    std::fprintf(stderr, "%s", texto::cups_conectado);
    interrompida();
}

void cups_erro_porta(const char *caminho, int reason)
{
    std::fprintf(stderr, "%s", texto::cups_conectado);
    std::fprintf(stderr, texto::cups_erro_porta_fmt, caminho, std::strerror(reason));
}

// Under cupsd the backend is refused only when it did not run as root, and
// then the mend is its own file's owner and mode, not a group to join: so,
// unlike the tool's hint, this one names no group and reads no /etc/group.
void cups_sem_permissao(const char *caminho, int reason)
{
    if (geteuid() == 0) {
        cups_erro_porta(caminho, reason);
        return;
    }
    std::fprintf(stderr, "%s", texto::cups_conectado);
    std::fprintf(stderr, texto::cups_sem_permissao_fmt, caminho, std::strerror(reason), static_cast<int>(geteuid()));
}


void cups_erro_arquivo(const char *nome, int reason)
{
    std::fprintf(stderr, texto::cups_erro_arquivo_fmt, mostravel(nome).c_str(), std::strerror(reason));
}

void cups_copia(int copia, int copias) { std::fprintf(stderr, texto::cups_copia_fmt, copia, copias); }

void cups_fim()
{
    if (!motivo_da_falha.empty())
        std::fprintf(stderr, "%s", motivo_da_falha.c_str());
    else if (interrompida_vista)
        std::fprintf(stderr, "%s", texto::cups_interrompida);
    else
        std::fprintf(stderr, "%s", texto::cups_enviado);
}
