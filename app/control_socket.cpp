/*
 * Gives the server a control socket at a fixed place beside PAPPL's own, and limits the sockets
 * and the state file to their owner. protege_arquivos comes first, so that its umask covers
 * whatever is created later. abre_socket_de_controle then connects to both paths to find a running
 * server, adds the listener and leaves a timer for PAPPL's socket, whose path the timer reads from
 * a shared variable.
 */
#include "app/control_socket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "texts/catalogue.h"

namespace kestrup::app {


namespace {

std::string caminho_do_pappl;  // PAPPL's own socket, made the user's by the timer

bool protege_socket(pappl_system_t *system, [[maybe_unused]] void *data)
{
    struct stat info = {};
    if (stat(caminho_do_pappl.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != geteuid())
        return true;  // not listening yet: ask again next second
    // A failed chmod is logged once, because returning false ends the timer either way.
    if (chmod(caminho_do_pappl.c_str(), 0600) != 0)
        papplLog(system, PAPPL_LOGLEVEL_WARN, "%s: %s", caminho_do_pappl.c_str(), std::strerror(errno));
    return false;
}

}  // namespace

std::string socket_do_pappl(const char *nome, uid_t usuario)
{
    // An empty SNAP_COMMON counts as unset.
    if (usuario == 0) {
        const char *snap = std::getenv("SNAP_COMMON");
        return std::string(snap != nullptr && *snap != '\0' ? snap : "/run") + "/" + nome + ".sock";
    }
    return std::string(papplGetTempDir()) + "/" + nome + std::to_string(usuario) + ".sock";
}

bool servidor_responde(const std::string &caminho)
{
    sockaddr_un endereco = {};
    // The terminator needs a byte too, so a path that fills sun_path exactly is refused and counts
    // as no server.
    if (caminho.size() >= sizeof endereco.sun_path)
        return false;
    endereco.sun_family = AF_UNIX;
    std::memcpy(endereco.sun_path, caminho.c_str(), caminho.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file left by a dead server refuses the connection, so it does not block a new
    // start.
    const bool responde = connect(fd, reinterpret_cast<const sockaddr *>(&endereco), sizeof endereco) == 0;
    close(fd);
    return responde;
}

void protege_arquivos(const std::string &estado)
{
    umask(077);
    struct stat info = {};
    // Only the owner's bits are kept: 0644 becomes 0600.
    if (stat(estado.c_str(), &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 077) != 0)
        chmod(estado.c_str(), info.st_mode & 0700);
}

bool abre_socket_de_controle(pappl_system_t *system, const char *nome, const std::string &diretorio)
{
    const std::string nosso = diretorio + "/" + nome + ".sock";
    caminho_do_pappl = socket_do_pappl(nome, geteuid());
    const std::array<std::string, 2> caminhos = {nosso, caminho_do_pappl};
    if (const auto *const outro = std::find_if(caminhos.begin(), caminhos.end(), servidor_responde); outro != caminhos.end()) {
        std::fprintf(stderr, texto_app::servidor_rodando_fmt, outro->c_str());
        return false;
    }
    // For root both paths can be the same, and adding the listener would then claim PAPPL's own
    // address.
    if (nosso != caminho_do_pappl) {
        if (!papplSystemAddListeners(system, nosso.c_str())) {
            std::fprintf(stderr, "kestrup-app: %s: %s\n", nosso.c_str(), std::strerror(errno));
            return false;
        }
        chmod(nosso.c_str(), 0600);
    }
    papplSystemAddTimerCallback(system, 0, 1, protege_socket, nullptr);
    return true;
}

}  // namespace kestrup::app
