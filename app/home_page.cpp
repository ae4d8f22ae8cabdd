// The printer's own page (/NAME), in place of PAPPL 1.3.1's: its buttons
// (pause, resume, hold or release new jobs, set as default, identify,
// print a test page) change the printer, yet PAPPL's page asks for no
// authorization and answers under any Host. This one answers only to the
// names the app is reached by (trust.h), and takes a button only from
// whom PAPPL's authorization takes the other pages' forms: this machine,
// or with -o auth=pam the admin group.
#include "app/home_page.h"

#include <cstring>
#include <string>

#include "app/printer_status.h"
#include "app/trust.h"

namespace kestrup::app {


namespace {

struct Acao {
    const char *nome;      // the form's action
    const char *rotulo;    // its button, a PAPPL string (localized by it)
    const char *feito;     // what the page says once done
};

constexpr Acao pausa = {"pause-printer", "Pause Printing", "Printing paused."};
constexpr Acao retoma = {"resume-printer", "Resume Printing", "Printing resumed."};
constexpr Acao segura = {"hold-new-jobs", "Hold New Jobs", "Holding new jobs."};
constexpr Acao libera = {"release-held-new-jobs", "Release Held New Jobs", "Released held new jobs."};
constexpr Acao padrao = {"set-as-default", "Set as Default", "Default printer set."};
constexpr Acao identifica = {"identify-printer", "Identify Printer", "Printer identified."};
constexpr Acao teste = {"print-test-page", "Print Test Page", "Test page printed."};

const char *loc(pappl_client_t *client, const char *texto)
{
    const char *traduzido = papplClientGetLocString(client, texto);
    return traduzido != nullptr ? traduzido : texto;
}

// The format of a test page, by its name: the driver's own text unless it
// says otherwise.
const char *formato_do_arquivo(const char *nome)
{
    const std::size_t n = std::strlen(nome);
    if (n > 4 && std::strcmp(nome + n - 4, ".txt") == 0)
        return "text/plain";
    if (n > 4 && std::strcmp(nome + n - 4, ".pdf") == 0)
        return "application/pdf";
    return nullptr;
}

// Does what the form asks; the page's status line, or nullptr.
const char *faz(pappl_client_t *client, pappl_printer_t *printer, const char *acao)
{
    pappl_pr_driver_data_t dados;
    papplPrinterGetDriverData(printer, &dados);
    if (std::strcmp(acao, pausa.nome) == 0) {
        papplPrinterPause(printer);
        return pausa.feito;
    }
    if (std::strcmp(acao, retoma.nome) == 0) {
        papplPrinterResume(printer);
        return retoma.feito;
    }
    if (std::strcmp(acao, segura.nome) == 0) {
        papplPrinterHoldNewJobs(printer);
        return segura.feito;
    }
    if (std::strcmp(acao, libera.nome) == 0) {
        papplPrinterReleaseHeldNewJobs(printer, papplClientGetUsername(client));
        return libera.feito;
    }
    if (std::strcmp(acao, padrao.nome) == 0) {
        papplSystemSetDefaultPrinterID(papplPrinterGetSystem(printer), papplPrinterGetID(printer));
        return padrao.feito;
    }
    if (std::strcmp(acao, identifica.nome) == 0 && dados.identify_cb != nullptr && dados.identify_supported != 0) {
        dados.identify_cb(printer, dados.identify_supported, "Hello.");
        return identifica.feito;
    }
    if (std::strcmp(acao, teste.nome) == 0 && dados.testpage_cb != nullptr) {
        char arquivo[1024] = {};
        if (const char *nome = dados.testpage_cb(printer, arquivo, sizeof arquivo); nome != nullptr && *nome != '\0') {
            const char *usuario = papplClientGetUsername(client);
            if (papplJobCreateWithFile(printer, usuario != nullptr && *usuario != '\0' ? usuario : "guest",
                                       formato_do_arquivo(nome), "Test Page", 0, nullptr, nome) == nullptr)
                return "Unable to print test page.";
        }
        return teste.feito;
    }
    return "Unknown action.";
}

void botao(pappl_client_t *client, const char *caminho, const Acao &acao)
{
    papplClientHTMLStartForm(client, caminho, false);
    papplClientHTMLPrintf(client,
                          "<input type=\"hidden\" name=\"action\" value=\"%s\">"
                          "<input type=\"submit\" value=\"%s\"></form>\n",
                          acao.nome, loc(client, acao.rotulo));
}

// A keyword's words, PAPPL's key when the language has it, else English.
const char *palavra(pappl_client_t *client, const char *chave, const char *ingles)
{
    const char *traduzido = papplClientGetLocString(client, chave);
    return traduzido != nullptr && std::strcmp(traduzido, chave) != 0 ? traduzido : ingles;
}

const char *estado(pappl_client_t *client, ipp_pstate_t estado)
{
    switch (estado) {
    case IPP_PSTATE_IDLE: return palavra(client, "printer-state.3", "Idle");
    case IPP_PSTATE_PROCESSING: return palavra(client, "printer-state.4", "Printing");
    default: return palavra(client, "printer-state.5", "Stopped");
    }
}

// The reasons the app sets (state.h, printer_status.h), in words as
// PAPPL's own page gives them: the port missing is "other".
void motivos(pappl_client_t *client, pappl_printer_t *printer)
{
    const pappl_preason_t agora = papplPrinterGetReasons(printer);
    if ((agora & PAPPL_PREASON_OFFLINE) != 0)
        papplClientHTMLPrintf(client, ", %s", palavra(client, "printer-state-reasons.offline", "Offline."));
    if ((agora & PAPPL_PREASON_MEDIA_EMPTY) != 0)
        papplClientHTMLPrintf(client, ", %s", palavra(client, "printer-state-reasons.media-empty", "Out of paper."));
    if ((agora & motivo_sem_porta) != 0)
        papplClientHTMLPrintf(client, ", %s", palavra(client, "printer-state-reasons.other", "See printer."));
}

// "3 jobs" in the page's language, as PAPPL's own page says it: its
// catalogue's "%d jobs" with the count put in (the text is no format of
// ours to hand to printf).
std::string trabalhos(pappl_client_t *client, int quantos)
{
    std::string texto = loc(client, "%d jobs");
    if (const std::size_t marca = texto.find("%d"); marca != std::string::npos)
        texto.replace(marca, 2, std::to_string(quantos));
    return texto;
}

bool pagina(pappl_client_t *client, void *data)
{
    auto *printer = static_cast<pappl_printer_t *>(data);
    if (!nome_conhecido(client)) {
        papplClientRespond(client, HTTP_STATUS_BAD_REQUEST, nullptr, nullptr, 0, 0);
        return true;
    }
    char caminho[256];
    papplPrinterGetPath(printer, nullptr, caminho, sizeof caminho);
    const char *status = nullptr;
    if (papplClientGetMethod(client) == HTTP_STATE_POST) {
        cups_option_t *form = nullptr;
        const int campos = papplClientGetForm(client, &form);
        // PAPPL's authorization, as for the other pages' forms: it answers
        // whom it refuses itself.
        if (!papplClientHTMLAuthorize(client)) {
            cupsFreeOptions(campos, form);
            return true;
        }
        if (!papplClientIsValidForm(client, campos, form))
            status = "Invalid form submission.";
        else if (const char *acao = cupsGetOption("action", campos, form); acao == nullptr)
            status = "Missing action.";
        else
            status = faz(client, printer, acao);
        cupsFreeOptions(campos, form);
    }

    pappl_pr_driver_data_t dados;
    papplPrinterGetDriverData(printer, &dados);
    papplClientHTMLPrinterHeader(client, printer, nullptr, 0, nullptr, nullptr);
    if (status != nullptr)
        papplClientHTMLPrintf(client, "<div class=\"banner\">%s</div>\n", loc(client, status));
    const ipp_pstate_t agora = papplPrinterGetState(printer);
    const int ativos = papplPrinterGetNumberOfActiveJobs(printer);
    papplClientHTMLPrintf(client,
                          "<div class=\"row\"><div class=\"col-12\"><h2 class=\"title\">%s</h2>\n"
                          "<p>%s: %s, %s",
                          loc(client, "Status"), dados.make_and_model, estado(client, agora),
                          trabalhos(client, ativos).c_str());
    motivos(client, printer);
    papplClientHTMLPuts(client, "</p>\n");
    papplClientHTMLPrintf(client, "<p><a class=\"btn\" href=\"%s/jobs\">%s</a></p>\n", caminho, loc(client, "Jobs"));
    botao(client, caminho, agora == IPP_PSTATE_STOPPED ? retoma : pausa);
    botao(client, caminho, papplPrinterIsHoldingNewJobs(printer) ? libera : segura);
    botao(client, caminho, padrao);
    if (dados.identify_cb != nullptr && dados.identify_supported != 0)
        botao(client, caminho, identifica);
    if (dados.testpage_cb != nullptr)
        botao(client, caminho, teste);
    papplClientHTMLPrintf(client, "<p><a class=\"btn\" href=\"%s/config\">%s</a> <a class=\"btn\" href=\"%s/delete\">%s</a></p>\n",
                          caminho, loc(client, "Configuration"), caminho, loc(client, "Delete Printer"));
    papplClientHTMLPuts(client, "</div></div>\n");
    papplClientHTMLPrinterFooter(client);
    return true;
}

}  // namespace

void substitui_a_pagina(pappl_printer_t *printer, [[maybe_unused]] void *data)
{
    char caminho[256];
    papplPrinterGetPath(printer, nullptr, caminho, sizeof caminho);
    papplSystemAddResourceCallback(papplPrinterGetSystem(printer), caminho, "text/html", pagina, printer);
}

}  // namespace kestrup::app
