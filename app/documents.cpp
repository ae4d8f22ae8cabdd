#include "documents.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "app_texts.h"
#include "device.h"
#include "driver.h"
#include "layout.h"
#include "line.h"
#include "options.h"
#include "page_ranges.h"
#include "pdf_job.h"
#include "pdf_text.h"
#include "state.h"
#include "stop.h"
#include "driver/texts.h"
#include "transfer.h"

namespace {

// A printer that is off or unplugged gets its job when it answers, as
// through the backend; one that stops answering for this many bytes ends
// the job, which a user prints again (PAPPL has no queue policy to retry).
inline constexpr Paciencia paciencia = {.espera_a_impressora = true, .desiste_apos = 10};

struct FechaArquivo {
    void operator()(std::FILE *arquivo) const { std::fclose(arquivo); }
};
using Arquivo = std::unique_ptr<std::FILE, FechaArquivo>;

// The driver's texts are CUPS lines ("ERROR: ...\n"): the message alone.
std::string sem_prefixo(std::string_view linha)
{
    if (const std::size_t dois_pontos = linha.find(": "); dois_pontos < 8)
        linha.remove_prefix(dois_pontos + 2);
    while (!linha.empty() && linha.back() == '\n')
        linha.remove_suffix(1);
    return std::string(linha);
}

// Ends the job as the driver ends a document it cannot print.
bool recusa(pappl_job_t *job, std::string_view linha)
{
    const std::string mensagem = sem_prefixo(linha);
    diz(job, PAPPL_LOGLEVEL_ERROR, "%s", mensagem.c_str());
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    return false;
}

bool le_documento(pappl_job_t *job, std::string &bytes)
{
    const char *nome = papplJobGetFilename(job);
    const int fd = open(nome, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        diz(job, PAPPL_LOGLEVEL_ERROR, texto_app::erro_documento_fmt, nome, std::strerror(errno));
        return false;
    }
    char bloco[65536];
    bool ok = true;
    for (;;) {
        const ssize_t lidos = read(fd, bloco, sizeof bloco);
        if (lidos > 0)
            bytes.append(bloco, static_cast<std::size_t>(lidos));
        else if (lidos == 0)
            break;
        else if (errno != EINTR) {
            diz(job, PAPPL_LOGLEVEL_ERROR, texto_app::erro_documento_fmt, nome, std::strerror(errno));
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}

// The value of `nome` in `atributos`, as a keyword or an integer's digits;
// "" when it is not there.
std::string valor_de(ipp_attribute_t *atributo)
{
    if (atributo == nullptr)
        return "";
    if (ippGetValueTag(atributo) == IPP_TAG_INTEGER)
        return std::to_string(ippGetInteger(atributo, 0));
    const char *texto = ippGetString(atributo, 0, nullptr);
    return texto != nullptr ? texto : "";
}

int copias_de(pappl_job_t *job)
{
    ipp_attribute_t *copias = papplJobGetAttribute(job, "copies");
    const int n = copias != nullptr ? ippGetInteger(copias, 0) : 1;
    return std::clamp(n, 1, 9999);
}

// Every copy of `arquivo` as one transfer on the printer's port, the EOT
// and the printer's pause after it each time; impressions counted as they
// go out.
bool envia(pappl_job_t *job, pappl_device_t *device, std::FILE *arquivo, int paginas)
{
    const PortaAberta *aberta = porta_do_dispositivo(device);
    if (aberta == nullptr) {
        diz(job, PAPPL_LOGLEVEL_ERROR, "%s", texto_app::sem_porta);
        return false;
    }
    const int copias = copias_de(job);
    papplJobSetImpressions(job, paginas * copias);
    EstadoIpp estado{.job = job, .printer = papplJobGetPrinter(job), .porta = aberta->porta, .ouviu = false, .falha = {}};
    const Relato relato = relato_ipp(estado);
    const VigiaDoTrabalho vigia(job);
    Desfecho desfecho = Desfecho::enviado;
    for (int copia = 1; copia <= copias && desfecho == Desfecho::enviado; ++copia) {
        if (copias > 1)
            diz(job, PAPPL_LOGLEVEL_INFO, texto_app::copia_fmt, copia, copias);
        if (copia > 1 && std::fseek(arquivo, 0, SEEK_SET) != 0) {
            relato.falha(Falha::leitura, Contagem{});
            desfecho = Desfecho::falhou;
            break;
        }
        Contagem contagem;
        desfecho = envia_arquivo(arquivo, aberta->porta, relato, contagem, paciencia, vigia.parada());
        if (desfecho == Desfecho::enviado)
            papplJobSetImpressionsCompleted(job, paginas);
        // The printer takes each EOT for the end of a job: what follows on
        // the line (the next copy, the next job, the line dropping at the
        // close) waits as long as after a run of the tool.
        espera_no_trabalho(aberta->porta, static_cast<int>(espera_final) * 1000, vigia.parada());
    }
    encerra_estado(estado, desfecho);
    return desfecho == Desfecho::enviado;
}

// The printer's text goes through a temporary file, a piece at a time as
// the conversion makes it: the transfer tells its progress against the
// file's size, and the memory does not grow with the document.
struct TextoConvertido {
    Arquivo arquivo{std::tmpfile()};
    std::size_t bytes = 0;
    bool ok = arquivo != nullptr;

    bool escreve(std::string_view pedaco)
    {
        ok = ok && std::fwrite(pedaco.data(), 1, pedaco.size(), arquivo.get()) == pedaco.size();
        bytes += pedaco.size();
        return ok;
    }
};

// The converted text onto the line.
bool envia_texto(pappl_job_t *job, pappl_device_t *device, TextoConvertido &texto, int paginas,
                 const Formato &formato)
{
    if (!texto.ok || std::fflush(texto.arquivo.get()) != 0 || std::fseek(texto.arquivo.get(), 0, SEEK_SET) != 0) {
        diz(job, PAPPL_LOGLEVEL_ERROR, texto_app::erro_documento_fmt, "temporário", std::strerror(errno));
        return false;
    }
    const std::string nome(nome_da_codificacao(formato.codificacao));
    diz(job, PAPPL_LOGLEVEL_INFO, texto_app::convertido_fmt, paginas, texto.bytes, nome.c_str(), formato.colunas);
    return envia(job, device, texto.arquivo.get(), paginas);
}

bool imprime_texto(pappl_job_t *job, pappl_device_t *device, [[maybe_unused]] void *data)
{
    std::string documento;
    if (!le_documento(job, documento))
        return false;
    const Formato formato = formato_do_trabalho(job);
    int paginas = 0;
    TextoConvertido texto;
    texto.escreve(converte_texto(documento, formato, &paginas));
    return envia_texto(job, device, texto, paginas, formato);
}

// The pages the job asks for (page-ranges), every page without it.
Intervalos paginas_do_trabalho(pappl_job_t *job)
{
    Intervalos intervalos;
    ipp_attribute_t *faixas = papplJobGetAttribute(job, "page-ranges");
    for (int i = 0; faixas != nullptr && i < ippGetCount(faixas); ++i) {
        int ate = 0;
        const int de = ippGetRange(faixas, i, &ate);
        intervalos.push_back(Intervalo{de, ate});
    }
    return intervalos;
}

bool imprime_pdf(pappl_job_t *job, pappl_device_t *device, [[maybe_unused]] void *data)
{
    std::string documento;
    if (!le_documento(job, documento))
        return false;
    const Formato formato = formato_do_trabalho(job);
    const Intervalos paginas = paginas_do_trabalho(job);
    const Pdf pdf = abre_pdf(std::move(documento));
    TextoConvertido texto;
    const PassagemPdf passagem =
        passa_pdf(pdf, formato, paginas, [&texto](std::string_view pagina) { return texto.escreve(pagina); });
    for (const std::string &aviso : passagem.avisos)
        papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s", sem_prefixo(aviso).c_str());
    if (!passagem.erro.empty())
        return recusa(job, passagem.erro);
    return envia_texto(job, device, texto, std::max(passagem.impressas, 0), formato);
}

// Bytes for the printer as they are: the printer's own text, or what a
// client sends as application/octet-stream.
bool imprime_cru(pappl_job_t *job, pappl_device_t *device)
{
    Arquivo arquivo(abre_arquivo(papplJobGetFilename(job)));
    if (!arquivo) {
        diz(job, PAPPL_LOGLEVEL_ERROR, texto_app::erro_documento_fmt, papplJobGetFilename(job), std::strerror(errno));
        return false;
    }
    return envia(job, device, arquivo.get(), 1);
}

bool imprime_octetos(pappl_job_t *job, pappl_device_t *device, [[maybe_unused]] void *data)
{
    return imprime_cru(job, device);
}

}  // namespace

void registra_filtros(pappl_system_t *system)
{
    papplSystemAddMIMEFilter(system, "text/plain", formato_da_impressora, imprime_texto, nullptr);
    papplSystemAddMIMEFilter(system, "application/pdf", formato_da_impressora, imprime_pdf, nullptr);
    papplSystemAddMIMEFilter(system, "application/octet-stream", formato_da_impressora, imprime_octetos, nullptr);
}

bool imprime_texto_da_impressora(pappl_job_t *job, [[maybe_unused]] pappl_pr_options_t *options, pappl_device_t *device)
{
    return imprime_cru(job, device);
}

bool recusa_raster(pappl_job_t *job, [[maybe_unused]] pappl_pr_options_t *options,
                   [[maybe_unused]] pappl_device_t *device)
{
    char linha[512];
    std::snprintf(linha, sizeof linha, texto_driver::erro_imagem_fmt, papplJobGetFormat(job));
    return recusa(job, linha);
}

Formato formato_do_trabalho(pappl_job_t *job)
{
    Formato formato;
    // PAPPL 1.3.1 hands a job its own vendor attributes only: the printer's
    // defaults are read from its driver attributes, where the web page and
    // Set-Printer-Attributes keep them.
    ipp_t *do_driver = papplPrinterGetDriverAttributes(papplJobGetPrinter(job));
    for (const OpcaoIpp &opcao : opcoes_ipp) {
        const std::string padrao = std::string(opcao.atributo) + "-default";
        const std::string da_impressora =
            valor_de(do_driver != nullptr ? ippFindAttribute(do_driver, padrao.c_str(), IPP_TAG_ZERO) : nullptr);
        if (!da_impressora.empty())
            escolhe_ipp(opcao, da_impressora, formato);
        const std::string do_trabalho = valor_de(papplJobGetAttribute(job, opcao.atributo));
        if (!do_trabalho.empty() && !escolhe_ipp(opcao, do_trabalho, formato))
            diz(job, PAPPL_LOGLEVEL_WARN, texto_app::opcao_desconhecida_fmt, opcao.atributo, do_trabalho.c_str());
    }
    ippDelete(do_driver);
    return formato;
}
