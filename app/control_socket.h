// The control socket the app's own commands (add, printers, submit, ...)
// talk to, and the app's files, its user's alone.
//
// PAPPL 1.3.1 puts a server's socket where a client of the same user looks
// first: $SNAP_COMMON/kestrup-app.sock as root, but the temporary
// directory for any other user, which the service's private /tmp hides. A
// command that finds no server starts one of its own, silently: `add`
// would then add to a stray server the service never hears of. So the
// server also listens at $SNAP_COMMON/kestrup-app.sock whoever runs it,
// which is where every client, root or not, looks after its own place;
// and a server does not start beside one that already answers there.
#ifndef KESTRUP_APP_CONTROL_SOCKET_H
#define KESTRUP_APP_CONTROL_SOCKET_H

#include <string>

#include <sys/types.h>

#include <pappl/pappl.h>

namespace kestrup::app {

// PAPPL's own path of the socket for server `nome` run by `usuario` (its
// mainloop's rule, which its clients follow too): $SNAP_COMMON or /run for
// root, the temporary directory for anyone else.
std::string socket_do_pappl(const char *nome, uid_t usuario);

// Whether a server answers at the Unix socket `caminho`.
bool servidor_responde(const std::string &caminho);

// Before anything is written: files the server makes are its user's alone
// (umask), and so is the state file `estado` if it is already there.
void protege_arquivos(const std::string &estado);

// The socket under `diretorio` ($SNAP_COMMON), its user's alone, and PAPPL's
// own made so once it listens. false, with the reason on stderr, when
// another server answers there.
bool abre_socket_de_controle(pappl_system_t *system, const char *nome, const std::string &diretorio);

}  // namespace kestrup::app

#endif
