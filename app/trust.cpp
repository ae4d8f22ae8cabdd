#include "app/trust.h"
#include "texts/catalogue.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

namespace kestrup::app {


namespace {

std::string minusculas(std::string_view texto)
{
    std::string saida(texto);
    std::transform(saida.begin(), saida.end(), saida.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return saida;
}

// The name alone: no port, no brackets round an IPv6 address, no final
// dot, lower case.
std::string so_o_nome(std::string_view host)
{
    if (!host.empty() && host.front() == '[') {
        const std::size_t fim = host.find(']');
        host = host.substr(1, fim == std::string_view::npos ? std::string_view::npos : fim - 1);
    } else if (const std::size_t dois_pontos = host.find(':');
               dois_pontos != std::string_view::npos && host.find(':', dois_pontos + 1) == std::string_view::npos) {
        host = host.substr(0, dois_pontos);  // name:port; a bare IPv6 address has several
    }
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    return minusculas(host);
}

// The address in its one numeric form, or "" for a name.
std::string endereco_canonico(const std::string &texto)
{
    unsigned char binario[sizeof(in6_addr)];
    char saida[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, texto.c_str(), binario) == 1)
        return inet_ntop(AF_INET, binario, saida, sizeof saida) != nullptr ? saida : "";
    if (inet_pton(AF_INET6, texto.c_str(), binario) == 1)
        return inet_ntop(AF_INET6, binario, saida, sizeof saida) != nullptr ? saida : "";
    return "";
}

struct Regras {
    pappl_system_t *system = nullptr;
    std::string escuta;
};
Regras regras;

bool do_dono(pappl_client_t *client, ipp_t *pedido)
{
    pappl_job_t *job = papplClientGetJob(client);
    if (job == nullptr)
        return true;  // no job named: PAPPL answers not-found
    const char *dono = papplJobGetUsername(job);
    std::string quem;
    if (const char *autenticado = papplClientGetUsername(client); autenticado != nullptr && *autenticado != '\0')
        quem = autenticado;
    else if (ipp_attribute_t *nome = ippFindAttribute(pedido, "requesting-user-name", IPP_TAG_NAME); nome != nullptr)
        quem = ippGetString(nome, 0, nullptr) != nullptr ? ippGetString(nome, 0, nullptr) : "";
    return dono != nullptr && !quem.empty() && quem == dono;
}

http_status_t autoriza(pappl_client_t *client, [[maybe_unused]] const char *group, [[maybe_unused]] gid_t groupid,
                       [[maybe_unused]] void *data)
{
    if (!nome_conhecido(client))
        return HTTP_STATUS_BAD_REQUEST;
    if (httpAddrLocalhost(httpGetAddress(papplClientGetHTTP(client))))
        return HTTP_STATUS_CONTINUE;
    // The web page's forms from elsewhere: every page PAPPL authorizes is
    // one that changes something. An IPP request is a POST of
    // application/ipp (which PAPPL hands to nothing else); the request
    // alone does not tell, a connection kept alive may hold an earlier one.
    const char *tipo = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_CONTENT_TYPE);
    ipp_t *pedido = papplClientGetRequest(client);
    if (papplClientGetMethod(client) != HTTP_STATE_POST || tipo == nullptr ||
        std::strncmp(tipo, "application/ipp", 15) != 0 || pedido == nullptr)
        return HTTP_STATUS_FORBIDDEN;
    switch (classe_da_operacao(ippGetOperation(pedido))) {
    case Classe::livre: return HTTP_STATUS_CONTINUE;
    case Classe::do_trabalho: return do_dono(client, pedido) ? HTTP_STATUS_CONTINUE : HTTP_STATUS_FORBIDDEN;
    case Classe::administracao: break;
    }
    return HTTP_STATUS_FORBIDDEN;
}

}  // namespace

bool host_aceito(std::string_view host, const std::vector<std::string> &nomes)
{
    const std::string nome = so_o_nome(host);
    if (nome.empty())
        return false;
    if (nome == "localhost")
        return true;
    const std::string endereco = endereco_canonico(nome);
    return std::any_of(nomes.begin(), nomes.end(), [&](const std::string &conhecido) {
        const std::string outro = so_o_nome(conhecido);
        return endereco.empty() ? outro == nome : endereco_canonico(outro) == endereco;
    });
}

std::vector<std::string> nomes_da_maquina(pappl_system_t *system, const std::string &escuta)
{
    std::vector<std::string> nomes = {"localhost", "127.0.0.1", "::1"};
    char nome[256] = {};
    if (gethostname(nome, sizeof nome - 1) == 0 && *nome != '\0') {
        nomes.emplace_back(nome);
        if (const char *ponto = std::strchr(nome, '.'); ponto != nullptr)
            nomes.emplace_back(nome, static_cast<std::size_t>(ponto - nome));
        nomes.push_back(nomes.back() + ".local");
    }
    if (system != nullptr && papplSystemGetHostName(system, nome, sizeof nome) != nullptr && *nome != '\0')
        nomes.emplace_back(nome);
    if (!escuta.empty() && escuta != "all" && escuta != "loopback")
        nomes.push_back(escuta);
    ifaddrs *lista = nullptr;
    if (getifaddrs(&lista) == 0) {
        for (const ifaddrs *i = lista; i != nullptr; i = i->ifa_next) {
            char texto[INET6_ADDRSTRLEN] = {};
            if (i->ifa_addr == nullptr)
                continue;
            if (i->ifa_addr->sa_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr, texto, sizeof texto);
            else if (i->ifa_addr->sa_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr, texto,
                          sizeof texto);
            if (*texto != '\0')
                nomes.emplace_back(texto);
        }
        freeifaddrs(lista);
    }
    return nomes;
}

Classe classe_da_operacao(ipp_op_t operacao)
{
    switch (operacao) {
    case IPP_OP_PRINT_JOB:
    case IPP_OP_VALIDATE_JOB:
    case IPP_OP_CREATE_JOB:
    case IPP_OP_GET_JOBS:
    case IPP_OP_GET_JOB_ATTRIBUTES:
    case IPP_OP_GET_PRINTER_ATTRIBUTES:
    case IPP_OP_GET_PRINTER_SUPPORTED_VALUES:
    case IPP_OP_GET_PRINTERS:
    case IPP_OP_GET_SYSTEM_ATTRIBUTES:
    case IPP_OP_GET_SYSTEM_SUPPORTED_VALUES:
    case IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES:
    case IPP_OP_GET_SUBSCRIPTIONS:
    case IPP_OP_GET_NOTIFICATIONS:
    case IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS:
    case IPP_OP_CREATE_JOB_SUBSCRIPTIONS:
    case IPP_OP_RENEW_SUBSCRIPTION:
    case IPP_OP_CANCEL_SUBSCRIPTION:
    case IPP_OP_CANCEL_MY_JOBS:
        return Classe::livre;
    case IPP_OP_SEND_DOCUMENT:
    case IPP_OP_SEND_URI:
    case IPP_OP_CLOSE_JOB:
    case IPP_OP_CANCEL_JOB:
    case IPP_OP_HOLD_JOB:
    case IPP_OP_RELEASE_JOB:
    case IPP_OP_RESTART_JOB:
    case IPP_OP_SET_JOB_ATTRIBUTES:
    case IPP_OP_CANCEL_CURRENT_JOB:
    case IPP_OP_RESUBMIT_JOB:
    case IPP_OP_SUSPEND_CURRENT_JOB:
    case IPP_OP_RESUME_JOB:
    case IPP_OP_PROMOTE_JOB:
    case IPP_OP_CANCEL_DOCUMENT:
    case IPP_OP_SET_DOCUMENT_ATTRIBUTES:
        return Classe::do_trabalho;
    default:
        return Classe::administracao;
    }
}

bool nome_conhecido(pappl_client_t *client)
{
    const char *host = papplClientGetHostName(client);
    if (host != nullptr && host_aceito(host, nomes_da_maquina(regras.system, regras.escuta)))
        return true;
    papplLog(regras.system, PAPPL_LOGLEVEL_WARN, texto_app::host_recusado_fmt,
             host != nullptr ? host : "");
    return false;
}

void confia_no_local(pappl_system_t *system, const char *escuta, bool com_senha)
{
    regras.system = system;
    regras.escuta = escuta != nullptr ? escuta : "";
    if (!com_senha)
        papplSystemSetAuthCallback(system, "Basic", autoriza, nullptr);
}

}  // namespace kestrup::app
