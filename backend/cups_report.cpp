// The backend's CUPS lines. Each message is one fprintf on the unbuffered
// standard error, which glibc writes in one write(): cupsd reads the pipe by
// lines, and a line cut in two would be two messages.
#include "backend/cups_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "core/device_uri.h"
#include "core/discovery.h"
#include "core/line.h"
#include "core/linux_ports.h"
#include "core/streams.h"
#include "texts/catalogue.h"

namespace kestrup::backend {

using namespace kestrup::core;

namespace {

// The printer's ordinary answer is the echo of every byte: a line for each
// would flood cupsd's pipe and log with what the counters already say.
void eco(unsigned char /*byte*/) {}

void progresso(long enviados, long total)
{
    // As on the console: a size that is not known, or that the file has
    // outgrown, gives only the count.
    if (sem_total(enviados, total)) {
        std::fprintf(stderr, texto::cups_progresso_sem_total_fmt, enviados);
        return;
    }
    const int porcento = total > 0 ? static_cast<int>(enviados * 100 / total) : 100;
    std::fprintf(stderr, texto::cups_progresso_fmt, enviados, total, porcento);
}

void sem_resposta(EstadoCups &estado, int seguidos)
{
    estado.sem_resposta = true;
    std::fprintf(stderr, texto::cups_sem_resposta_fmt, seguidos);
}

void respondeu(EstadoCups &estado)
{
    estado.sem_resposta = false;
    std::fprintf(stderr, "%s", texto::cups_respondeu);
}

void aguardando_impressora(EstadoCups &estado, int tentativas)
{
    if (!estado.sem_resposta) {
        estado.sem_resposta = true;
        std::fputs(texto::cups_sem_resposta_desde_o_inicio, stderr);
    }
    std::fprintf(stderr, texto::cups_aguardando_impressora_fmt, tentativas);
}

void pausa_longa(EstadoCups &estado)
{
    estado.pausa = true;
    std::fprintf(stderr, texto::cups_pausa_longa_fmt, texto::cups_motivo_pausa);
}

void retomou(EstadoCups &estado)
{
    estado.pausa = false;
    std::fprintf(stderr, texto::cups_retomou_fmt, texto::cups_motivo_pausa);
}

void interrompida(EstadoCups &estado)
{
    estado.interrompida = true;
    std::fprintf(stderr, "%s", texto::cups_interrompida);
}

void resumo(EstadoCups &estado, const Contagem &contagem)
{
    // The reasons must not outlive the job on the printer.
    if (estado.sem_resposta) {
        estado.sem_resposta = false;
        std::fprintf(stderr, "%s", texto::cups_fim_sem_resposta);
    }
    if (estado.pausa) {
        estado.pausa = false;
        std::fprintf(stderr, texto::cups_fim_pausa_fmt, texto::cups_motivo_pausa);
    }
    std::fprintf(stderr, texto::cups_resumo_fmt, contagem.bytes_sent, contagem.xoffs_received,
                 contagem.xons_received, contagem.xon_timeouts);
}

}  // namespace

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

void cups_falha(EstadoCups &estado, Falha qual, const Contagem &contagem)
{
    char linha[256];
    switch (qual) {
    case Falha::muitos_erros:
        std::snprintf(linha, sizeof linha, texto::cups_muitos_erros_fmt, contagem.send_errors,
                      contagem.bytes_sent);
        break;
    case Falha::leitura: std::snprintf(linha, sizeof linha, "%s", texto::cups_erro_leitura); break;
    case Falha::eot: std::snprintf(linha, sizeof linha, "%s", texto::cups_erro_eot); break;
    case Falha::sem_resposta:
        std::snprintf(linha, sizeof linha, texto::cups_desistiu_fmt, contagem.sem_resposta,
                      contagem.bytes_do_arquivo - contagem.sem_resposta);
        break;
    }
    // The first reason is the one that ended the copy; an EOT that then
    // fails too follows from it.
    if (estado.motivo_da_falha.empty())
        estado.motivo_da_falha = linha;
    std::fprintf(stderr, "%s", linha);
}

Relato relato_cups(EstadoCups &estado)
{
    return Relato{
        .eco = eco,
        .progresso = progresso,
        .sem_resposta = [&estado](int seguidos) { sem_resposta(estado, seguidos); },
        .respondeu = [&estado] { respondeu(estado); },
        .aguardando_impressora = [&estado](int tentativas) { aguardando_impressora(estado, tentativas); },
        .pausa_longa = [&estado] { pausa_longa(estado); },
        .retomou = [&estado] { retomou(estado); },
        .falha = [&estado](Falha qual, const Contagem &contagem) { cups_falha(estado, qual, contagem); },
        // cupsd reads the pipe until the backend ends; a stalled reader must
        // not keep the port from being put back either.
        .parada = core::solta_console,
        .interrompida = [&estado] { interrompida(estado); },
        .resumo = [&estado](const Contagem &contagem) { resumo(estado, contagem); },
    };
}

void cups_uso() { std::fputs(texto::cups_uso, stderr); }

void cups_dica(const std::vector<std::string> &linhas)
{
    for (const std::string &linha : linhas) {
        const std::string::size_type texto = linha.find_first_not_of(' ');
        if (texto != std::string::npos)
            std::fprintf(stderr, texto::cups_dica_fmt, linha.c_str() + texto);
    }
}

void cups_descoberta(const char *caminho, const std::string &info)
{
    std::printf(texto::cups_descoberta_fmt, caminho, info.c_str());
}

void cups_uri_invalida(const char *uri)
{
    // kestrup://admin:s3cret@localhost/dev/ttyUSB0 is refused, and the
    // state message is anyone's to read (lpstat -l): what stands before the
    // '@' is a password as often as not.
    const char *arroba = std::strrchr(uri, '@');
    std::string mostrada = arroba == nullptr ? "" : "...";
    mostrada += mostravel(arroba == nullptr ? uri : arroba);
    const std::string nomes = nomes_linux();
    std::fprintf(stderr, texto::cups_uri_invalida_fmt, mostrada.c_str(), nomes.c_str(), diretorios_estaveis[0],
                 diretorios_estaveis[1]);
}

void cups_ligacao_fora(const std::string &ligacao, const std::string &alvo)
{
    const std::string nomes = nomes_linux();
    std::fprintf(stderr, "%s", texto::cups_conectado);
    std::fputs(texto::cups_erro, stderr);
    std::fprintf(stderr, texto::ligacao_fora_fmt, mostravel(ligacao.c_str()).c_str(),
                 mostravel(alvo.c_str()).c_str(), nomes.c_str());
    std::fputs(texto::cups_fim, stderr);
}

void cups_ligacao_erro(const std::string &ligacao, const std::string &alvo, int motivo)
{
    std::fprintf(stderr, "%s", texto::cups_conectado);
    std::fputs(texto::cups_erro, stderr);
    std::fprintf(stderr, texto::ligacao_erro_fmt, mostravel(ligacao.c_str()).c_str(),
                 mostravel(alvo.c_str()).c_str(), std::strerror(motivo));
    std::fputs(texto::cups_fim, stderr);
}

void cups_conectando() { std::fprintf(stderr, "%s", texto::cups_conectando); }

void cups_conectado(const char *caminho)
{
    std::fprintf(stderr, "%s", texto::cups_conectado);
    std::fprintf(stderr, texto::cups_enviando_fmt, caminho, bdrate, mode);
}

void cups_conectado_pela_ligacao(const char *caminho, const std::string &ligacao)
{
    std::fprintf(stderr, "%s", texto::cups_conectado);
    std::fprintf(stderr, texto::cups_enviando_ligacao_fmt, caminho, mostravel(ligacao.c_str()).c_str(), bdrate,
                 mode);
}

void cups_aguardando(const char *caminho, int motivo, unsigned segundos)
{
    std::fprintf(stderr, porta_travada(motivo) ? texto::cups_porta_travada_fmt : texto::cups_porta_ausente_fmt, caminho,
                 std::strerror(motivo), segundos);
}

void cups_cancelada_na_espera()
{
    std::fprintf(stderr, "%s", texto::cups_conectado);
    std::fprintf(stderr, "%s", texto::cups_interrompida);
}

void cups_erro_porta(const char *caminho, int motivo)
{
    std::fprintf(stderr, "%s", texto::cups_conectado);
    std::fprintf(stderr, texto::cups_erro_porta_fmt, caminho, std::strerror(motivo));
}

// Under cupsd the backend is refused only when it did not run as root, and
// then the mend is its own file's owner and mode, not a group to join: so,
// unlike the tool's hint, this one names no group and reads no /etc/group.
void cups_sem_permissao(const char *caminho, int motivo)
{
    if (geteuid() == 0) {
        cups_erro_porta(caminho, motivo);
        return;
    }
    std::fprintf(stderr, "%s", texto::cups_conectado);
    std::fprintf(stderr, texto::cups_sem_permissao_fmt, caminho, std::strerror(motivo),
                 static_cast<int>(geteuid()));
}

void cups_erro_arquivo(const char *nome, int motivo)
{
    std::fprintf(stderr, texto::cups_erro_arquivo_fmt, mostravel(nome).c_str(), std::strerror(motivo));
}

void cups_copia(int copia, int copias) { std::fprintf(stderr, texto::cups_copia_fmt, copia, copias); }

void cups_fim(const EstadoCups &estado)
{
    if (!estado.motivo_da_falha.empty())
        std::fprintf(stderr, "%s", estado.motivo_da_falha.c_str());
    else if (estado.interrompida)
        std::fprintf(stderr, "%s", texto::cups_interrompida);
    else
        std::fprintf(stderr, "%s", texto::cups_enviado);
}

void lista_portas() { descobre_portas(cups_descoberta); }

}  // namespace kestrup::backend
