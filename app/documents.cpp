#include "app/documents.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "texts/catalogue.h"
#include "app/device.h"
#include "app/options.h"
#include "app/state.h"
#include "app/stop.h"
#include "core/copies.h"
#include "core/line.h"
#include "core/transfer.h"
#include "driver/pdf/pdf_job.h"
#include "driver/pdf/pdf_text.h"
#include "driver/text/codepage.h"
#include "driver/text/held_text.h"
#include "driver/text/layout.h"
#include "driver/text/options.h"
#include "driver/text/page_ranges.h"

namespace kestrup::app {

using namespace morvane::driver;

using namespace kestrup::core;

namespace {

// A printer that is off or unplugged gets its job when it answers, as
// through the backend; one that stops answering for this many bytes ends
// the job, which a user prints again (PAPPL has no queue policy to retry).
inline constexpr Paciencia paciencia = {.espera_a_impressora = true, .desiste_apos = 10};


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

// The job's document, open for reading; -1 after the error's message.
int abre_documento(pappl_job_t *job)
{
    const char *nome = papplJobGetFilename(job);
    const int fd = open(nome, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        diz(job, PAPPL_LOGLEVEL_ERROR, texto_app::erro_documento_fmt, nome, std::strerror(errno));
    return fd;
}

int copias_de(pappl_job_t *job)
{
    ipp_attribute_t *copias = papplJobGetAttribute(job, "copies");
    const int n = copias != nullptr ? ippGetInteger(copias, 0) : 1;
    return std::clamp(n, 1, 9999);
}

// Every copy through the core's copies loop (each one transfer on the
// printer's port, its EOT and the printer's pause after it), each read from
// the file `arquivo_da_copia` gives for it (nullptr: it cannot be read); impressions counted as they go
// out, `paginas` asked for after the first copy (a document converted as it
// is sent has its count only once it is all made).
bool envia(pappl_job_t *job, pappl_device_t *device, const std::function<std::FILE *(int)> &arquivo_da_copia,
           const std::function<int()> &paginas)
{
    const PortaAberta *aberta = porta_do_dispositivo(device);
    if (aberta == nullptr) {
        diz(job, PAPPL_LOGLEVEL_ERROR, "%s", texto_app::sem_porta);
        return false;
    }
    const int copias = copias_de(job);
    EstadoIpp estado{.job = job, .printer = papplJobGetPrinter(job), .porta = aberta->porta, .ouviu = false, .falha = {}};
    const Relato relato = relato_ipp(estado);
    const VigiaDoTrabalho vigia(job);
    const Copias pedidas = {
        .quantas = copias,
        .comeca = [job](int copia, int quantas) { diz(job, PAPPL_LOGLEVEL_INFO, texto_app::copia_fmt, copia, quantas); },
        .enviada =
            [job, copias, &paginas](int copia) {
                const int feitas = paginas();
                if (copia == 1)
                    papplJobSetImpressions(job, feitas * copias);
                papplJobSetImpressionsCompleted(job, feitas);
            },
        .arquivo_da_copia = arquivo_da_copia,
    };
    const Desfecho desfecho =
        envia_copias(nullptr, aberta->porta, relato, pedidas, paciencia, vigia.parada()).desfecho;
    encerra_estado(estado, desfecho);
    return desfecho == Desfecho::enviado;
}

// A file sent as it is, once a copy.
bool envia(pappl_job_t *job, pappl_device_t *device, std::FILE *arquivo, int paginas)
{
    return envia(
        job, device,
        [arquivo](int copia) { return copia == 1 || std::fseek(arquivo, 0, SEEK_SET) == 0 ? arquivo : nullptr; },
        [paginas] { return paginas; });
}

// The printer's text is made by a thread of its own while the transfer
// sends it, as the driver's filters hand it to the backend: the conversion
// writes into one end of a socket pair, a page or a block at a time, and the
// transfer reads the other, so the first line is on the wire as soon as it
// is made and the memory stays that of one page or block, whatever the
// document's size (the socket's buffer holds the conversion back while the
// printer takes its time). The copies after the first are read from a
// temporary file the conversion fills as well.
struct Conversao {
    int extremos[2] = {-1, -1};  // the transfer's end, the conversion's
    Arquivo leitura;             // the transfer's end, as a file
    Arquivo copias;              // the text again, for the copies after the first
    std::thread fio;
    bool ok = false;

    // Set by the conversion before it closes its end.
    int paginas = 0;
    std::uintmax_t bytes = 0;
    std::string erro;                 // the document refused (the driver's line)
    std::vector<std::string> avisos;  // the driver's warnings
    int erro_leitura = 0;             // errno of a failure to read the document or to keep text aside

    explicit Conversao(int copias_do_trabalho)
    {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, extremos) != 0)
            return;
        leitura.reset(fdopen(extremos[0], "r"));
        if (leitura == nullptr) {
            close(extremos[0]);
            return;
        }
        if (copias_do_trabalho > 1) {
            copias.reset(std::tmpfile());
            if (copias == nullptr)
                return;
        }
        ok = true;
    }
    Conversao(const Conversao &) = delete;
    Conversao &operator=(const Conversao &) = delete;
    ~Conversao()
    {
        // A transfer that ended early leaves the conversion a reader gone:
        // its next write fails and it stops.
        leitura.reset();
        termina();
        if (extremos[1] >= 0)
            close(extremos[1]);
    }

    void comeca(std::function<void(Conversao &)> converte)
    {
        fio = std::thread([this, converte = std::move(converte)] {
            converte(*this);
            shutdown(extremos[1], SHUT_WR);
        });
    }
    void termina()
    {
        if (fio.joinable())
            fio.join();
    }

    // Part of the text, to the transfer (and to the copies' file).
    bool escreve(std::string_view texto)
    {
        bytes += texto.size();
        if (copias != nullptr && std::fwrite(texto.data(), 1, texto.size(), copias.get()) != texto.size()) {
            erro_leitura = errno;
            return false;
        }
        while (!texto.empty()) {
            const ssize_t n = send(extremos[1], texto.data(), texto.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            texto.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
};

// A text document, a block at a time.
void converte_texto_de(Conversao &conversao, int documento, const Formato &formato)
{
    ConversaoDeTexto texto(formato);
    Retido retido;
    std::string feito;
    const auto passa = [&] {
        if (morvane::driver::passa(texto.imprimiu, retido, feito,
                                   [&conversao](std::string_view pedaco) { return conversao.escreve(pedaco); }))
            return true;
        if (retido.erro != 0)
            conversao.erro_leitura = retido.erro;
        return false;
    };
    std::string bloco(65536, '\0');
    for (;;) {
        const ssize_t lidos = read(documento, bloco.data(), bloco.size());
        if (lidos < 0 && errno == EINTR)
            continue;
        if (lidos < 0) {
            conversao.erro_leitura = errno;
            return;
        }
        if (lidos == 0)
            break;
        converte_pedaco(texto, std::string_view(bloco.data(), static_cast<std::size_t>(lidos)), feito);
        if (!passa())
            return;
    }
    termina_conversao(texto, feito);
    if (passa())
        conversao.paginas = texto.imprimiu ? texto.paginas : 0;
}

// A PDF, a page at a time (the driver's one walk).
void converte_pdf_de(Conversao &conversao, int documento, const Formato &formato, const Intervalos &paginas)
{
    const Pdf pdf = abre_pdf_de(documento);
    PassagemPdf passagem =
        passa_pdf(pdf, formato, paginas, [&conversao](std::string_view pagina) { return conversao.escreve(pagina); });
    conversao.erro = std::move(passagem.erro);
    conversao.avisos = std::move(passagem.avisos);
    conversao.paginas = std::max(passagem.impressas, 0);
}

// Until the conversion's first byte (true), or its end without one.
bool chega_texto(int extremo)
{
    char primeiro = 0;
    ssize_t visto = -1;
    do {
        visto = recv(extremo, &primeiro, 1, MSG_PEEK);
    } while (visto < 0 && errno == EINTR);
    return visto > 0;
}

// poppler allocates with new as well: a document too big for the memory
// there is fails its own job, not the whole app with every printer on it.
void converte_sem_abortar(const std::function<void(Conversao &, int)> &converte, Conversao &conversao, int documento)
{
    try {
        converte(conversao, documento);
    } catch (const std::bad_alloc &) {
        conversao.erro = texto_driver::erro_memoria;
        conversao.erro_leitura = ENOMEM;
    }
}

// The conversion started on the job's document, and its text onto the line
// as it comes; a refused document (the conversion's end before its first
// byte, with the driver's reason) sends nothing.
bool imprime_convertido(pappl_job_t *job, pappl_device_t *device, const Formato &formato,
                        const std::function<void(Conversao &, int)> &converte)
{
    const int documento = abre_documento(job);
    if (documento < 0)
        return false;
    Conversao conversao(copias_de(job));
    if (!conversao.ok) {
        close(documento);
        diz(job, PAPPL_LOGLEVEL_ERROR, texto_app::erro_documento_fmt, "temporário", std::strerror(errno));
        return false;
    }
    conversao.comeca([documento, &converte](Conversao &c) {
        converte_sem_abortar(converte, c, documento);
        close(documento);
    });
    const bool visto = chega_texto(conversao.extremos[0]);
    bool terminada = false;
    const auto termina = [&] {
        if (!terminada) {
            conversao.termina();
            terminada = true;
            for (const std::string &aviso : conversao.avisos)
                papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s", sem_prefixo(aviso).c_str());
            const std::string nome(nome_da_codificacao(formato.codificacao));
            if (conversao.erro.empty() && conversao.erro_leitura == 0)
                diz(job, PAPPL_LOGLEVEL_INFO, texto_app::convertido_fmt, conversao.paginas,
                    static_cast<std::size_t>(conversao.bytes), nome.c_str(), formato.colunas);
        }
        return conversao.paginas;
    };
    const auto falha_de_leitura = [&] {
        diz(job, PAPPL_LOGLEVEL_ERROR, texto_app::erro_documento_fmt, papplJobGetFilename(job),
            std::strerror(conversao.erro_leitura));
        return false;
    };
    if (!visto) {
        termina();
        if (!conversao.erro.empty())
            return recusa(job, conversao.erro);
        if (conversao.erro_leitura != 0)
            return falha_de_leitura();
        if (conversao.paginas == 0) {  // nothing in it, or no page of it chosen: as the driver's filter, nothing sent
            diz(job, PAPPL_LOGLEVEL_INFO, "%s", sem_prefixo(texto_driver::nada_a_imprimir).c_str());
            return true;
        }
    }
    const bool enviado = envia(
        job, device,
        [&](int copia) -> std::FILE * {
            if (copia == 1)
                return conversao.leitura.get();
            termina();
            std::FILE *copias = conversao.copias.get();
            return copias != nullptr && std::fflush(copias) == 0 && std::fseek(copias, 0, SEEK_SET) == 0 ? copias
                                                                                                          : nullptr;
        },
        termina);
    conversao.leitura.reset();
    termina();
    if (conversao.erro_leitura != 0)
        return falha_de_leitura();
    return enviado;
}

bool imprime_texto(pappl_job_t *job, pappl_device_t *device, [[maybe_unused]] void *data)
{
    const Formato formato = formato_do_trabalho(job);
    return imprime_convertido(job, device, formato,
                              [formato](Conversao &c, int documento) { converte_texto_de(c, documento, formato); });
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
    const Formato formato = formato_do_trabalho(job);
    const Intervalos paginas = paginas_do_trabalho(job);
    return imprime_convertido(job, device, formato, [formato, paginas](Conversao &c, int documento) {
        converte_pdf_de(c, documento, formato, paginas);
    });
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

struct Filtro {
    const char *formato;
    pappl_mime_filter_cb_t filtro;
};
constexpr Filtro filtros[] = {
    {"text/plain", imprime_texto},
    {"application/pdf", imprime_pdf},
    {"application/octet-stream", imprime_octetos},
};

}  // namespace

bool formato_com_filtro(const char *formato)
{
    return std::any_of(std::begin(filtros), std::end(filtros),
                       [formato](const Filtro &f) { return std::strcmp(formato, f.formato) == 0; });
}

void registra_filtros(pappl_system_t *system)
{
    for (const Filtro &f : filtros)
        papplSystemAddMIMEFilter(system, f.formato, formato_da_impressora, f.filtro, nullptr);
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
    Formato formato = padroes_da_impressora(papplJobGetPrinter(job));
    for (const OpcaoIpp &opcao : opcoes_ipp) {
        const std::string do_trabalho = valor_de(papplJobGetAttribute(job, opcao.atributo));
        if (!do_trabalho.empty() && !escolhe_ipp(opcao, do_trabalho, formato))
            diz(job, PAPPL_LOGLEVEL_WARN, texto_app::opcao_desconhecida_fmt, opcao.atributo, do_trabalho.c_str());
    }
    return formato;
}

}  // namespace kestrup::app
