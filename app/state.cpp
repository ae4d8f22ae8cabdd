/*
 * Translates the driver's reports on a job into what IPP clients see: the job's message, its log
 * and the printer's state reasons. relato_ipp binds the callbacks to one EstadoIpp, and
 * encerra_estado sets the closing message from it after the job. The reasons are also kept per
 * port, outside the job, so they outlast it and the status callback can read them through
 * motivos_da_porta.
 */
#include "app/state.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "texts/catalogue.h"
#include "core/format.h"
#include "serial/rs232.h"

namespace kestrup::app {


using namespace kestrup::core;

namespace {

// One mask of PAPPL reasons for each port, atomic because it may be read for the printer's status
// while a job changes it.
std::atomic<unsigned> motivos[RS232_PORTNR] = {};

// estado.porta indexes the array unchecked here and in baixa, so it must be from 0 to RS232_PORTNR
// - 1.
void levanta(EstadoIpp &estado, pappl_preason_t motivo)
{
    // fetch_or returns the mask as it was before, so PAPPL is told only when the reason was not
    // already up; repeated reports cost no further call.
    if ((motivos[estado.porta].fetch_or(motivo) & motivo) == 0)
        papplPrinterSetReasons(estado.printer, motivo, PAPPL_PREASON_NONE);
}

void baixa(EstadoIpp &estado, pappl_preason_t motivo)
{
    // The mirror of levanta: PAPPL is told only if the reason was up until now.
    if ((motivos[estado.porta].fetch_and(~static_cast<unsigned>(motivo)) & motivo) != 0)
        papplPrinterSetReasons(estado.printer, PAPPL_PREASON_NONE, motivo);
}

// Any text from the printer is an answer: it is there, and not holding the
// line.
void ouviu(EstadoIpp &estado)
{
    // Runs for each byte received but acts on the first alone. Reasons raised after that are
    // lowered by the respondeu and retomou reports.
    if (estado.ouviu)
        return;
    estado.ouviu = true;
    baixa(estado, motivo_sem_resposta);
    baixa(estado, motivo_pausa);
}

void progresso(EstadoIpp &estado, long enviados, long total)
{
    // With a total, 512 of 2048 bytes reads 25 percent; a total of 0 reads 100 rather than
    // dividing by zero.
    if (sem_total(enviados, total))
        diz(estado.job, PAPPL_LOGLEVEL_DEBUG, texto_app::progresso_sem_total_fmt, enviados);
    else
        diz(estado.job, PAPPL_LOGLEVEL_DEBUG, texto_app::progresso_fmt, enviados, total,
                           total > 0 ? static_cast<int>(enviados * 100 / total) : 100);
}

void falha(EstadoIpp &estado, Falha qual, const Contagem &contagem)
{
    std::string linha;
    switch (qual) {
    case Falha::muitos_erros:
        linha = formata(texto_app::muitos_erros_fmt, contagem.send_errors, contagem.bytes_sent);
        break;
    case Falha::leitura: linha = texto_app::erro_leitura; break;
    case Falha::eot: linha = texto_app::erro_eot; break;
    case Falha::sem_resposta:
        // Two different failures share this case: no answer at all, or answers that stopped. In
        // the second, with bytes_do_arquivo 1000 and sem_resposta 40, the text gets 40 and 960.
        linha = contagem.respondidos == 0 ? std::string(texto_app::nunca_respondeu)
                                          : formata(texto_app::desistiu_fmt, contagem.sem_resposta,
                                                    contagem.bytes_do_arquivo - contagem.sem_resposta);
        break;
    }
    diz_texto(estado.job, PAPPL_LOGLEVEL_ERROR, linha.c_str());
    // The first failure is kept, as later ones may only follow from it; encerra_estado shows it
    // again at the end.
    if (estado.falha.empty())
        estado.falha = linha;
}

}  // namespace

void diz_texto(pappl_job_t *job, pappl_loglevel_t nivel, const char *texto)
{
    // The text is already complete, so it is passed as data: a percent sign in it must not be
    // formatted a second time.
    papplJobSetMessage(job, "%s", texto);
    papplLogJob(job, nivel, "%s", texto);
}

void diz(pappl_job_t *job, pappl_loglevel_t nivel, const char *formato, ...)
{
    std::va_list valores;
    va_start(valores, formato);
    // Formatted once, so that the job's message and the log carry the same words.
    const std::string texto = formata_lista(formato, valores);
    va_end(valores);
    diz_texto(job, nivel, texto.c_str());
}

pappl_preason_t motivos_da_porta(int porta)
{
    // Takes the -1 that porta_agora gives for a missing port and answers that the line has no
    // reasons.
    if (porta < 0 || porta >= RS232_PORTNR)
        return PAPPL_PREASON_NONE;
    return static_cast<pappl_preason_t>(motivos[porta].load());
}

// The callbacks hold `estado` by reference: it must outlive the returned Relato.
Relato relato_ipp(EstadoIpp &estado)
{
    return Relato{
        .eco = [&estado](unsigned char) { ouviu(estado); },
        .progresso = [&estado](long enviados, long total) { progresso(estado, enviados, total); },
        .sem_resposta =
            [&estado](int seguidos) {
                levanta(estado, motivo_sem_resposta);
                diz(estado.job, PAPPL_LOGLEVEL_INFO, texto_app::sem_resposta_fmt, seguidos);
            },
        .respondeu =
            [&estado] {
                baixa(estado, motivo_sem_resposta);
                diz(estado.job, PAPPL_LOGLEVEL_INFO, "%s", texto_app::respondeu);
            },
        .aguardando_impressora =
            [&estado](int tentativas) {
                // Raises the same reason as sem_resposta, so a single respondeu, or the first byte
                // heard, lowers it for both.
                levanta(estado, motivo_sem_resposta);
                diz(estado.job, PAPPL_LOGLEVEL_INFO, texto_app::aguardando_impressora_fmt, tentativas);
            },
        .pausa_longa =
            [&estado] {
                levanta(estado, motivo_pausa);
                diz(estado.job, PAPPL_LOGLEVEL_INFO, "%s", texto_app::pausa_longa);
            },
        .retomou =
            [&estado] {
                baixa(estado, motivo_pausa);
                diz(estado.job, PAPPL_LOGLEVEL_INFO, "%s", texto_app::retomou);
            },
        .falha = [&estado](Falha qual, const Contagem &contagem) { falha(estado, qual, contagem); },
        .parada = [] {},
        .interrompida = [&estado] { diz(estado.job, PAPPL_LOGLEVEL_INFO, "%s", texto_app::interrompida); },
        .resumo =
            [&estado](const Contagem &c) {
                char resumo[256];
                // snprintf cuts a longer summary to the buffer. It goes to the log only, leaving
                // the job's message as it was.
                std::snprintf(resumo, sizeof resumo, texto_app::resumo_fmt, c.bytes_sent, c.xoffs_received,
                            c.xons_received, c.xon_timeouts);
                papplLogJob(estado.job, PAPPL_LOGLEVEL_INFO, "%s", resumo);
            },
    };
}

void encerra_estado(EstadoIpp &estado, Desfecho desfecho)
{
    // A recorded failure wins over the outcome, since a later message may have covered it. It is
    // repeated at info level, having been logged as an error when it happened. An outcome matching
    // none of these leaves the last message standing.
    if (!estado.falha.empty())
        diz(estado.job, PAPPL_LOGLEVEL_INFO, "%s", estado.falha.c_str());
    else if (desfecho == Desfecho::interrompido)
        diz(estado.job, PAPPL_LOGLEVEL_INFO, "%s", texto_app::interrompida);
    else if (desfecho == Desfecho::enviado)
        diz(estado.job, PAPPL_LOGLEVEL_INFO, "%s", texto_app::enviado);
}

}  // namespace kestrup::app
