// The app's own sub-commands (subcommands.h). Each one talks to the
// running server over its control socket, as PAPPL's own client does:
// the caller's socket first, then root's.
#include "app/subcommands.h"

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "texts/catalogue.h"
#include "app/control_socket.h"
#include "app/driver.h"
#include "app/options.h"

namespace kestrup::app {

using namespace morvane::driver;

namespace {

// The sub-commands answered here, and PAPPL's, which a command line may
// name first.
constexpr std::string_view proprios[] = {"default", "delete", "drivers", "options", "status"};
// A word from this table ends the search in subcomando_proprio, so in "submit status" the second
// word is left to PAPPL and not taken as a sub-command.
constexpr std::string_view do_pappl[] = {"add",   "autoadd",  "cancel", "devices", "jobs",    "modify",
                                         "pause", "printers", "resume", "server",  "shutdown", "submit"};
// PAPPL's options that take a value, as the next argument or the rest of
// this one.
constexpr std::string_view com_valor = "dhjmnotuv";

// Set by subcomando_proprio and read by executa_subcomando, which must therefore run after it. It
// points into argv and is not a copy, so argv has to outlive it.
const char *escolhido = nullptr;

// N is deduced from the array, so one function serves both tables although their lengths differ.
// The match is exact: case counts and a prefix is not enough.
template <std::size_t N> bool em(const std::string_view (&nomes)[N], std::string_view nome)
{
    return std::ranges::find(nomes, nome) != std::end(nomes);
}

// PAPPL's client's paths for the control socket (its mainloop-support.c):
// the caller's own, then root's.
std::vector<std::string> caminhos_do_socket(const char *base)
{
    std::vector<std::string> caminhos;
    // Root's own path is the one added below, so root gets a single path instead of the same one
    // twice.
    if (getuid() != 0)
        caminhos.push_back(socket_do_pappl(base, getuid()));
    caminhos.push_back(socket_do_pappl(base, 0));
    return caminhos;
}

http_t *conecta(const char *base)
{
    // The first path that connects wins. One that exists but does not connect is passed over for
    // the next, and null comes back when none is left. The caller closes the connection.
    for (const std::string &caminho : caminhos_do_socket(base)) {
        if (access(caminho.c_str(), F_OK) != 0)
            continue;
        // CUPS takes a host that starts with a slash as a domain socket's path, so the port is 0.
        // The 1 asks for a blocking connection and the 30000 is the wait in milliseconds, 30
        // seconds.
        if (http_t *http = httpConnect2(caminho.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                                        30000, nullptr);
            http != nullptr)
            return http;
    }
    return nullptr;
}

ipp_t *pedido(ipp_op_t operacao, const char *atributo_uri, const char *uri)
{
    // ippNewRequest puts the charset and the language first, and IPP wants the target's URI right
    // after them. Callers add their own attributes to what is returned, never before it.
    // cupsDoRequest frees the request, so callers delete only the response.
    ipp_t *ipp = ippNewRequest(operacao);
    ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_URI, atributo_uri, nullptr, uri);
    ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return ipp;
}

// A printer as the system lists it: its id and the path of its URI.
struct Impressora {
    // Filled by acha_impressora, and meaningful only when that returned true.
    int id = 0;
    std::string caminho;
};

// system-configured-printers is right from the start, where a printer's
// own printer-id is not.
bool acha_impressora(http_t *http, const char *base, const char *nome, Impressora &achada)
{
    // Asks for the whole list and picks the printer here by its exact name. Either failure, a
    // refused request or an unknown name, is reported on stderr before returning false, so callers
    // just return 1 without a message of their own.
    ipp_t *ipp = pedido(IPP_OP_GET_SYSTEM_ATTRIBUTES, "system-uri", "ipp://localhost/ipp/system");
    ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "system-configured-printers");
    ipp_t *resposta = cupsDoRequest(http, ipp, "/ipp/system");
    // The successful statuses are the lowest values, up to this one; anything greater is an error.
    // CUPS keeps only the last request's status, so it is read before another request is sent.
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        std::fprintf(stderr, texto_comando::erro_lista_fmt, base, cupsLastErrorString());
        ippDelete(resposta);
        return false;
    }
    bool achou = false;
    // Without the attribute this is null, ippGetCount gives 0 and the loop does not run: the
    // printer is then reported as not existing.
    ipp_attribute_t *lista = ippFindAttribute(resposta, "system-configured-printers", IPP_TAG_ZERO);
    for (int i = 0; !achou && i < ippGetCount(lista); ++i) {
        ipp_t *col = ippGetCollection(lista, i);
        const char *nome_dela = ippGetString(ippFindAttribute(col, "printer-name", IPP_TAG_ZERO), 0, nullptr);
        if (nome_dela == nullptr || std::strcmp(nome_dela, nome) != 0)
            continue;
        achou = true;
        achada.id = ippGetInteger(ippFindAttribute(col, "printer-id", IPP_TAG_ZERO), 0);
        // The URI sits in a collection inside the printer's collection, and the first one is
        // taken. The CUPS getters accept null and return null or 0, so a missing level ends as a
        // null uri and takes the fallback path below.
        ipp_t *xri = ippGetCollection(ippFindAttribute(col, "printer-xri-supported", IPP_TAG_ZERO), 0);
        const char *uri = ippGetString(ippFindAttribute(xri, "xri-uri", IPP_TAG_ZERO), 0, nullptr);
        char esquema[32];
        char usuario[256];
        char host[256];
        char caminho[1024];
        int porta = 0;
        if (uri != nullptr && httpSeparateURI(HTTP_URI_CODING_ALL, uri, esquema, sizeof esquema, usuario,
                                              sizeof usuario, host, sizeof host, &porta, caminho,
                                              sizeof caminho) >= HTTP_URI_STATUS_OK)
            achada.caminho = caminho;
        else
            achada.caminho = std::string("/ipp/print/") + nome;
    }
    ippDelete(resposta);
    if (!achou)
        std::fprintf(stderr, texto_comando::nao_existe_fmt, base, nome);
    return achou;
}

// The system's default printer's name, "" when there is none.
std::string impressora_padrao(http_t *http)
{
    // The path "/ipp/print" with no printer name after it addresses the default printer.
    ipp_t *ipp = pedido(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri", "ipp://localhost/ipp/print");
    ippAddString(ipp, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    ipp_t *resposta = cupsDoRequest(http, ipp, "/ipp/print");
    const char *nome = ippGetString(ippFindAttribute(resposta, "printer-name", IPP_TAG_NAME), 0, nullptr);
    // A failed request and a missing name both give "", with no message here. The copy is made
    // before the response that owns nome is deleted.
    std::string padrao = cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE && nome != nullptr ? nome : "";
    ippDelete(resposta);
    return padrao;
}

// The request on the system; true when it went through.
bool pede_ao_sistema(http_t *http, ipp_t *ipp)
{
    // The response matters only for its status, which CUPS keeps apart from it: after the delete,
    // callers can still print cupsLastErrorString.
    ippDelete(cupsDoRequest(http, ipp, "/ipp/system"));
    return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

int apaga(http_t *http, const char *base, const char *nome)
{
    Impressora impressora;
    if (!acha_impressora(http, base, nome, impressora))
        return 1;
    ipp_t *ipp = pedido(IPP_OP_DELETE_PRINTER, "system-uri", "ipp://localhost/ipp/system");
    // The request's target is the system, so the printer to delete is named by its id in the
    // operation group.
    ippAddInteger(ipp, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "printer-id", impressora.id);
    if (pede_ao_sistema(http, ipp))
        return 0;
    std::fprintf(stderr, texto_comando::erro_apagar_fmt, base, nome, cupsLastErrorString());
    return 1;
}

int torna_padrao(http_t *http, const char *base, const char *nome)
{
    Impressora impressora;
    if (!acha_impressora(http, base, nome, impressora))
        return 1;
    ipp_t *ipp = pedido(IPP_OP_SET_SYSTEM_ATTRIBUTES, "system-uri", "ipp://localhost/ipp/system");
    // In the system group, unlike the id in apaga: here the id is the new value of a system
    // attribute, not an argument of the operation.
    ippAddInteger(ipp, IPP_TAG_SYSTEM, IPP_TAG_INTEGER, "system-default-printer-id", impressora.id);
    if (pede_ao_sistema(http, ipp))
        return 0;
    std::fprintf(stderr, texto_comando::erro_padrao_fmt, base, nome, cupsLastErrorString());
    return 1;
}

// One value of an attribute as the command line writes it (keywords for
// enums, "72dpi" for a resolution).
std::string valor(ipp_attribute_t *atributo, int i)
{
    switch (ippGetValueTag(atributo)) {
    case IPP_TAG_INTEGER: return std::to_string(ippGetInteger(atributo, i));
    // The keyword depends on the attribute's name as well as the number: 4 is "normal" for
    // print-quality but "landscape" for orientation-requested.
    case IPP_TAG_ENUM: return ippEnumString(ippGetName(atributo), ippGetInteger(atributo, i));
    case IPP_TAG_RESOLUTION: {
        ipp_res_t unidades = IPP_RES_PER_INCH;
        int y = 0;
        const int x = ippGetResolution(atributo, i, &y, &unidades);
        const char *sufixo = unidades == IPP_RES_PER_INCH ? "dpi" : "dpcm";
        // 203 by 203 gives "203dpi", 203 by 300 gives "203x300dpi".
        return x == y ? std::to_string(x) + sufixo : std::to_string(x) + "x" + std::to_string(y) + sufixo;
    }
    default: {
        // Keywords, names and other strings. A value that is not a string gives null here, and so
        // "".
        const char *texto = ippGetString(atributo, i, nullptr);
        return texto != nullptr ? texto : "";
    }
    }
}

// "  -o NAME=CHOICE" for each choice NAME-supported lists, the default
// (NAME-default) marked and first.
void lista_escolhas(ipp_t *atributos, const char *nome)
{
    // For "media" these are media-supported and media-default. A printer without the first prints
    // nothing for the option, even if it has a default.
    ipp_attribute_t *suportados = ippFindAttribute(atributos, (std::string(nome) + "-supported").c_str(), IPP_TAG_ZERO);
    ipp_attribute_t *padrao = ippFindAttribute(atributos, (std::string(nome) + "-default").c_str(), IPP_TAG_ZERO);
    if (suportados == nullptr)
        return;
    const std::string escolha_padrao = padrao != nullptr ? valor(padrao, 0) : "";
    // The default is printed even when the supported list lacks it, for instance a size set by
    // hand. With no default, the choices below all come out unmarked.
    if (!escolha_padrao.empty())
        std::printf("  -o %s=%s%s\n", nome, escolha_padrao.c_str(), texto_comando::padrao);
    for (int i = 0; i < ippGetCount(suportados); ++i) {
        const std::string escolha = valor(suportados, i);
        // Already printed above as the default. The written forms are compared, not the raw
        // values.
        if (escolha != escolha_padrao)
            std::printf("  -o %s=%s\n", nome, escolha.c_str());
    }
}

int lista_opcoes(http_t *http, const char *base, const char *nome)
{
    Impressora impressora;
    if (!acha_impressora(http, base, nome, impressora))
        return 1;
    const std::string uri = "ipp://localhost" + impressora.caminho;
    // No requested-attributes here, so the printer answers with its whole set and this one
    // response serves all the lists below.
    ipp_t *ipp = pedido(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri", uri.c_str());
    ipp_t *resposta = cupsDoRequest(http, ipp, impressora.caminho.c_str());
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        std::fprintf(stderr, texto_comando::erro_opcoes_fmt, base, nome, cupsLastErrorString());
        ippDelete(resposta);
        return 1;
    }
    std::printf("%s\n", texto_comando::opcoes_do_trabalho);
    int ate = 1;
    if (ipp_attribute_t *copias = ippFindAttribute(resposta, "copies-supported", IPP_TAG_RANGE); copias != nullptr) {
        // The lower bound is returned and the upper one goes into ate: a range of 1-999 gives de =
        // 1 and ate = 999.
        const int de = ippGetRange(copias, 0, &ate);
        std::printf(texto_comando::copias_fmt, de, ate);
    }
    for (const char *padrao : {"media", "media-source", "media-type", "orientation-requested", "print-color-mode",
                               "print-content-optimize", "print-quality", "printer-resolution"})
        lista_escolhas(resposta, padrao);
    std::printf("\n%s\n", texto_comando::opcoes_da_morvane);
    // Driven by the driver's own table, so an option added there is listed here without a change.
    for (const OpcaoIpp &opcao : opcoes_ipp)
        lista_escolhas(resposta, opcao.atributo);
    // No printer-location and the like: PAPPL 1.3.1's Set-Printer-Attributes
    // stores each of them as the geo-location. The web page sets them.
    ippDelete(resposta);
    return 0;
}

// The state and its reasons in words, as the web page says them.
std::string em_palavras(ipp_t *resposta, const char *prefixo)
{
    // The prefix picks the attributes, "printer-state" or "system-state"; both use the same state
    // numbers. A missing state gives 0, which falls into the idle wording below.
    const int estado = ippGetInteger(ippFindAttribute(resposta, (std::string(prefixo) + "-state").c_str(), IPP_TAG_ENUM), 0);
    const std::time_t quando = ippDateToTime(
        ippGetDate(ippFindAttribute(resposta, (std::string(prefixo) + "-state-change-date-time").c_str(), IPP_TAG_DATE), 0));
    // The printer ("a impressora") or the server ("o servidor").
    const bool dela = std::strcmp(prefixo, "printer") == 0;
    std::string texto = estado == IPP_PSTATE_PROCESSING ? texto_comando::estado_imprimindo
                        : estado == IPP_PSTATE_STOPPED  ? (dela ? texto_comando::estado_parada : texto_comando::estado_parado)
                                                        : (dela ? texto_comando::estado_ociosa : texto_comando::estado_ocioso);
    std::tm local = {};
    char data[64] = "";
    // A missing date comes as 0 and is left out, instead of being shown as 1970; data then stays
    // empty and the "since" part is not added.
    if (quando > 0 && localtime_r(&quando, &local) != nullptr)
        std::strftime(data, sizeof data, "%d/%m/%Y %H:%M:%S", &local);
    if (*data != '\0')
        texto += std::string(texto_comando::desde) + data;
    ipp_attribute_t *motivos =
        ippFindAttribute(resposta, (std::string(prefixo) + "-state-reasons").c_str(), IPP_TAG_KEYWORD);
    std::string lista;
    for (int i = 0; i < ippGetCount(motivos); ++i) {
        const char *motivo = ippGetString(motivos, i, nullptr);
        if (motivo == nullptr || std::strcmp(motivo, "none") == 0)
            continue;
        // A reason the table does not know is shown as its bare keyword, so nothing the server
        // reports is lost.
        const char *palavras = motivo;
        for (const auto &[palavra, dito] : texto_comando::motivos) {
            if (std::strcmp(palavra, motivo) == 0)
                palavras = dito;
        }
        // The separator goes before each reason but the first: two reasons give " (a; b)" at the
        // end, and "none" alone gives no parentheses.
        lista += (lista.empty() ? "" : "; ") + std::string(palavras);
    }
    if (!lista.empty())
        texto += " (" + lista + ")";
    return texto;
}

int mostra_estado(http_t *http, const char *base, const char *nome)
{
    ipp_t *ipp = nullptr;
    std::string caminho = "/ipp/system";
    // An empty name means the server itself. Both branches set the request and the path it is sent
    // to, and ask for the same three attributes under their own prefix.
    if (*nome != '\0') {
        Impressora impressora;
        if (!acha_impressora(http, base, nome, impressora))
            return 1;
        caminho = impressora.caminho;
        ipp = pedido(IPP_OP_GET_PRINTER_ATTRIBUTES, "printer-uri", ("ipp://localhost" + caminho).c_str());
        const char *atributos[] = {"printer-state", "printer-state-change-date-time", "printer-state-reasons"};
        ippAddStrings(ipp, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, atributos);
    } else {
        ipp = pedido(IPP_OP_GET_SYSTEM_ATTRIBUTES, "system-uri", "ipp://localhost/ipp/system");
        const char *atributos[] = {"system-state", "system-state-change-date-time", "system-state-reasons"};
        ippAddStrings(ipp, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, atributos);
    }
    ipp_t *resposta = cupsDoRequest(http, ipp, caminho.c_str());
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
        std::fprintf(stderr, texto_comando::erro_estado_fmt, base, cupsLastErrorString());
        ippDelete(resposta);
        return 1;
    }
    // The prefix must match the branch taken above, or em_palavras finds none of its attributes.
    const std::string texto = em_palavras(resposta, *nome != '\0' ? "printer" : "system");
    if (*nome != '\0')
        std::printf(texto_comando::estado_impressora_fmt, nome, texto.c_str());
    else
        std::printf(texto_comando::estado_sistema_fmt, texto.c_str());
    ippDelete(resposta);
    return 0;
}

}  // namespace

const char *subcomando_proprio(int argc, const char *const argv[])
{
    // Walks the arguments for the first word that is a sub-command, skipping options and their
    // values. Words in neither table, such as file names, are passed over.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argumento = argv[i];
        if (argumento == "--")
            return nullptr;
        // A lone "-" is not an option: it falls through to the tables, which do not have it.
        if (argumento.size() > 1 && argumento[0] == '-') {
            if (argumento[1] == '-')
                continue;
            // Letters may be bundled, so each is looked at until one takes a value; what follows
            // that one is the value.
            for (std::size_t c = 1; c < argumento.size(); ++c) {
                if (com_valor.find(argumento[c]) != std::string_view::npos) {
                    // In "-d status" the d ends its argument, so the next one is its value and is
                    // skipped: a printer called "status" is not taken for the sub-command. In
                    // "-dlaser" the value is the rest and nothing more is skipped.
                    if (c + 1 == argumento.size())
                        ++i;
                    break;
                }
            }
            continue;
        }
        if (em(proprios, argumento)) {
            escolhido = argv[i];
            return escolhido;
        }
        if (em(do_pappl, argumento))
            return nullptr;
    }
    return nullptr;
}

int executa_subcomando(const char *base_name, int num_options, cups_option_t *options, int num_files,
                       [[maybe_unused]] char **files, [[maybe_unused]] void *data)
{
    if (escolhido == nullptr)
        return 1;
    if (num_files > 0) {
        std::fprintf(stderr, texto_comando::nao_aceita_arquivos_fmt, base_name, escolhido);
        return 1;
    }
    // PAPPL's would make a whole system to list them, listeners and all.
    if (std::strcmp(escolhido, "drivers") == 0) {
        // Answered from the driver table before any connection, so it works with no server
        // running.
        for (const pappl_pr_driver_t &driver : drivers)
            std::printf("%s \"%s\" \"%s\"\n", driver.name, driver.description, driver.device_id);
        return 0;
    }
    http_t *http = conecta(base_name);
    // For status a stopped server is an answer, printed on stdout with exit 0; the other
    // sub-commands need the server and fail below.
    if (http == nullptr && std::strcmp(escolhido, "status") == 0) {
        std::printf("%s\n", texto_comando::servidor_parado);
        return 0;
    }
    if (http == nullptr) {
        std::fprintf(stderr, texto_comando::sem_servidor_fmt, base_name, base_name);
        return 1;
    }
    std::string nome;
    // PAPPL's main loop stores the value of -d under this name.
    if (const char *d = cupsGetOption("printer-name", num_options, options); d != nullptr)
        nome = d;
    // Stays 1 through the branches below that only print a message.
    int status = 1;
    // Handled before the checks on the name, because here an empty name is valid and asks for the
    // server's state.
    if (std::strcmp(escolhido, "status") == 0) {
        status = mostra_estado(http, base_name, nome.c_str());
        httpClose(http);
        return status;
    }
    // Only options falls back to the default printer. delete and default change something, so they
    // demand an explicit name.
    if (nome.empty() && std::strcmp(escolhido, "options") == 0)
        nome = impressora_padrao(http);
    // Still empty after the lookup: there is no default printer, which gets its own message
    // instead of the one for a missing name.
    if (nome.empty() && std::strcmp(escolhido, "options") == 0)
        std::fprintf(stderr, texto_comando::sem_padrao_fmt, base_name);
    else if (nome.empty())
        std::fprintf(stderr, texto_comando::falta_impressora_fmt, base_name);
    else if (std::strcmp(escolhido, "delete") == 0)
        status = apaga(http, base_name, nome.c_str());
    else if (std::strcmp(escolhido, "default") == 0)
        status = torna_padrao(http, base_name, nome.c_str());
    else
        status = lista_opcoes(http, base_name, nome.c_str());
    httpClose(http);
    return status;
}

}  // namespace kestrup::app
