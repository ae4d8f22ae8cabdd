// A queue that belongs to a CUPS class: cupsd names the class in CLASS, and
// the job may print on any of its members. A port that is missing or taken
// then hands the job back at once (backend(7)'s status 1) instead of
// waiting for it, so that the scheduler gives it to the class's next
// printer, as CUPS's own usb and socket backends do; so does a printer that
// leaves the first byte unanswered (it may be off). A lone queue still
// waits: its job has nowhere else to go.
#ifndef KESTRUP_CUPS_CLASS_H
#define KESTRUP_CUPS_CLASS_H

#include "core/transfer.h"

namespace kestrup::backend {

// The class the job was sent to, or nullptr for a lone queue.
const char *classe_do_trabalho();

// The INFO line for a port that cannot be opened now for `motivo` (an errno
// that waiting would mend), the job going to the class's next printer.
void cups_para_a_classe(const char *caminho, int motivo, const char *classe);

// The transfer's wait for a printer that never answered becomes that hand
// back: the INFO line, then the transfer's own stop, as a cancel's (the EOT
// tried, the port put back). `largou` becomes true then.
void larga_se_nao_responder(core::Relato &relato, const char *classe, bool &largou);

// The INFO line for a printer that did not answer, said again as the job's
// last line (cups_fim's comes before it).
void cups_sem_resposta_para_a_classe(const char *classe);

}  // namespace kestrup::backend

#endif
