// Who may change what, and which names the app answers to.
//
// Printing is open to whoever reaches the app, as on a shared CUPS queue.
// Changes (printers, defaults, the web page's forms, pausing, deleting)
// come from this machine only: loopback, or the control socket, which
// PAPPL never asks about. A job is changed (cancelled, held, released) by
// its owner from elsewhere; from this machine by anyone, who could as well
// change the printer. A request naming the app by a Host it is not known by
// is refused, so that a web page elsewhere whose name a resolver re-points
// at 127.0.0.1 cannot reach the app from a user's own browser.
//
// With -o auth=pam PAPPL's own sign-in decides instead (the admin group,
// over TLS): it asks everyone, loopback too, and lets only the admin group
// change another user's job.
#ifndef KESTRUP_APP_TRUST_H
#define KESTRUP_APP_TRUST_H

#include <string>
#include <string_view>
#include <vector>

#include <pappl/pappl.h>

namespace kestrup::app {

// Whether `host` (a Host field's name, with or without its port and
// brackets) is one of `nomes`, the names and addresses the app is reached
// by, or localhost. Names compare without case and without a final dot;
// an address must be one of `nomes` as well.
bool host_aceito(std::string_view host, const std::vector<std::string> &nomes);

// The names and addresses of this machine now: its host names (with
// .local), the addresses of its interfaces, and `escuta` (what -o listen
// names) unless it is "all" or "loopback".
std::vector<std::string> nomes_da_maquina(pappl_system_t *system, const std::string &escuta);

// What an IPP operation is, for whoever asks it from another machine.
enum class Classe {
    livre,          // printing and asking: anyone
    do_trabalho,    // changing a job: its owner
    administracao,  // changing the app: this machine only
};
Classe classe_da_operacao(ipp_op_t operacao);

// Whether the client's Host is one the app is reached by.
bool nome_conhecido(pappl_client_t *client);

// Installs the rules above as PAPPL's authorization (once, before the
// system runs); with -o auth=pam (`com_senha`) only the Host names, for the
// app's own pages.
void confia_no_local(pappl_system_t *system, const char *escuta, bool com_senha);

}  // namespace kestrup::app

#endif
