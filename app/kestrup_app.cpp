// kestrup-app: the Morvane as an IPP Everywhere printer, for CUPS without
// drivers and for any IPP client, with a web page to set it up. PAPPL's
// main loop gives the commands (server, add, submit, printers, devices,
// drivers, shutdown, ...); this file makes the system they run.
//
// Where its files live: under $SNAP_COMMON when that is set (a confined
// package, the tests), else /var/lib/kestrup-app for the system service
// (root, or the service's own user with StateDirectory=), else the user's
// $XDG_STATE_HOME/kestrup-app. The control socket is there too, whoever
// runs the server (control_socket.h), as well as in PAPPL's usual place.
//
// Whom it serves: loopback only, unless -o listen=all (or an address) is
// given. Beyond loopback printing is open, as on a shared CUPS queue, and
// every change from another machine is refused (trust.h): printers and
// defaults are changed on the machine itself (its web page on loopback,
// the commands over the control socket). -o auth=pam lets the admin group (lpadmin
// unless -o admin-group= says otherwise) change them from elsewhere with a
// password, over TLS; PAPPL 1.3.1 then asks everyone to sign in, to print
// too.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <pappl/pappl.h>

#include "texts/catalogue.h"
#include "app/content_type.h"
#include "app/control_socket.h"
#include "app/device.h"
#include "app/documents.h"
#include "app/driver.h"
#include "app/home_page.h"
#include "app/images.h"
#include "app/ports.h"
#include "app/printer_status.h"
#include "app/recovery.h"
#include "app/stop.h"
#include "app/subcommands.h"
#include "app/trust.h"
#include "app/ui_strings.h"

namespace kestrup::app {

using namespace morvane::driver;

using namespace kestrup::core;

namespace {

inline constexpr char nome_da_aplicacao[] = "kestrup-app";
inline constexpr int porta_padrao = 8632;
inline constexpr char grupo_padrao[] = "lpadmin";
inline constexpr char servico_pam[] = "kestrup-app";
// PAPPL 1.3.1 with a system callback of the application's own and no
// footer crashes on its first web page: there is always one.
inline constexpr char rodape[] =
    "kestrup-app " KESTRUP_APP_VERSION " &mdash; impressora Morvane pela RS-232 / Morvane printer on RS-232";

std::string diretorio_de_estado()
{
    if (const char *snap = std::getenv("SNAP_COMMON"); snap != nullptr && *snap != '\0')
        return snap;
    if (geteuid() == 0)
        return "/var/lib/kestrup-app";
    if (const char *xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/')
        return std::string(xdg) + "/kestrup-app";
    const char *home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "/tmp") + "/.local/state/kestrup-app";
}

// mkdir -p, for the state directory and its spool, the user's alone.
bool cria_diretorios(const std::string &caminho)
{
    for (std::size_t barra = caminho.find('/', 1);; barra = caminho.find('/', barra + 1)) {
        const std::string parte = caminho.substr(0, barra);
        if (mkdir(parte.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (barra == std::string::npos)
            return true;
    }
}

const char *opcao(const char *nome, int quantas, cups_option_t *opcoes, const char *padrao)
{
    const char *valor = cupsGetOption(nome, quantas, opcoes);
    return valor != nullptr && *valor != '\0' ? valor : padrao;
}

pappl_loglevel_t nivel_de_log(const char *nome)
{
    if (std::strcmp(nome, "debug") == 0)
        return PAPPL_LOGLEVEL_DEBUG;
    if (std::strcmp(nome, "info") == 0)
        return PAPPL_LOGLEVEL_INFO;
    if (std::strcmp(nome, "error") == 0)
        return PAPPL_LOGLEVEL_ERROR;
    if (std::strcmp(nome, "fatal") == 0)
        return PAPPL_LOGLEVEL_FATAL;
    return PAPPL_LOGLEVEL_WARN;
}

// avahi-daemon's socket: without it PAPPL cannot announce the printers.
bool avahi_rodando()
{
    struct stat info = {};
    return stat("/run/avahi-daemon/socket", &info) == 0 && S_ISSOCK(info.st_mode);
}

pappl_system_t *cria_sistema(int quantas, cups_option_t *opcoes, [[maybe_unused]] void *data)
{
    static std::string estado;  // PAPPL keeps the pointer for its saves
    const std::string diretorio = diretorio_de_estado();
    const std::string spool = diretorio + "/spool";
    if (!cria_diretorios(spool)) {
        std::fprintf(stderr, "kestrup-app: %s: %s\n", spool.c_str(), std::strerror(errno));
        return nullptr;
    }
    estado = diretorio + "/kestrup-app.state";
    protege_arquivos(estado);

    const char *escuta = opcao("listen", quantas, opcoes, "loopback");
    const bool so_local = std::strcmp(escuta, "loopback") == 0;
    const int porta =
        static_cast<int>(std::strtol(opcao("server-port", quantas, opcoes, std::to_string(porta_padrao).c_str()),
                                     nullptr, 10));
    // On loopback nothing crosses a wire: no TLS, and so none of PAPPL
    // 1.3.1's ipps: URIs for localhost, whose printer-uri-supported and
    // uri-security-supported then differ in count. Beyond it a password
    // may cross, and PAPPL asks for TLS before it takes one.
    // With -o auth=pam, PAPPL 1.3.1 asks every client beyond loopback to sign
    // in, to print as well as to change things (it has no way to leave
    // printing open): the web page and changes from other machines are then
    // the admin group's. Without it, printing is open and PAPPL refuses
    // every change that does not come from this machine.
    const bool com_senha = !so_local && std::strcmp(opcao("auth", quantas, opcoes, "none"), "pam") == 0;
    pappl_soptions_t opcoes_sistema = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                      PAPPL_SOPTIONS_WEB_LOG;
    if (so_local)
        opcoes_sistema |= PAPPL_SOPTIONS_NO_TLS;
    if (com_senha)
        opcoes_sistema |= PAPPL_SOPTIONS_WEB_REMOTE;
    pappl_system_t *sistema =
        papplSystemCreate(opcoes_sistema, nome_da_aplicacao, porta, "_print,_universal", spool.c_str(),
                          opcao("log-file", quantas, opcoes, "-"),
                          nivel_de_log(opcao("log-level", quantas, opcoes, "warn")),
                          com_senha ? servico_pam : nullptr, false);
    if (sistema == nullptr)
        return nullptr;
    if (com_senha)
        papplSystemSetAdminGroup(sistema, opcao("admin-group", quantas, opcoes, grupo_padrao));

    const bool listeners = so_local ? papplSystemAddListeners(sistema, "localhost")
                                    : papplSystemAddListeners(sistema, std::strcmp(escuta, "all") == 0 ? nullptr : escuta);
    if (!listeners || !abre_socket_de_controle(sistema, nome_da_aplicacao, diretorio)) {
        papplSystemDelete(sistema);
        return nullptr;
    }
    papplSystemSetFooterHTML(sistema, rodape);
    papplSystemSetPrinterDrivers(sistema, 1, drivers, autoadd_cb, substitui_a_pagina, driver_cb, nullptr);
    registra_imagens(sistema);
    registra_filtros(sistema);
    registra_deteccao_de_tipo(sistema);
    registra_textos_da_pagina(sistema);
    confia_no_local(sistema, escuta, com_senha);
    vigia_as_esperas_de_porta(sistema);
    registra_rotulos(sistema);
    vigia_o_sistema(sistema);
    vigia_as_portas(sistema);
    if (!avahi_rodando())
        papplLog(sistema, PAPPL_LOGLEVEL_WARN, "%s", texto_app::sem_avahi);

    retoma_trabalhos(sistema, estado);
    papplSystemLoadState(sistema, estado.c_str());
    papplSystemSetSaveCallback(
        sistema, [](pappl_system_t *s, void *nome) { return papplSystemSaveState(s, static_cast<const char *>(nome)); },
        const_cast<char *>(estado.c_str()));
    return sistema;
}

}  // namespace

}  // namespace kestrup::app

int main(int argc, char *argv[])
{
    using namespace kestrup::app;
    registra_esquema();
    const char *proprio = subcomando_proprio(argc, argv);
    return papplMainloop(argc, argv, KESTRUP_APP_VERSION, rodape, 1, drivers, autoadd_cb, driver_cb, proprio,
                         proprio != nullptr ? executa_subcomando : nullptr, cria_sistema, nullptr, nullptr);
}
