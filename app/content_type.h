// A document's type by its content, for documents sent as
// application/octet-stream (what `submit` sends for a file whose type it
// does not know): PDF and text, as CUPS's mime.types tells them, so a UTF-8
// text is converted to the printer's code page instead of going out as it
// is. Anything else stays application/octet-stream, the printer's bytes
// as they are; a client that wants text sent untouched names the
// printer's own format.
#ifndef KESTRUP_APP_CONTENT_TYPE_H
#define KESTRUP_APP_CONTENT_TYPE_H

#include <cstddef>

#include <pappl/pappl.h>

namespace kestrup::app {

// "application/pdf", "text/plain", or nullptr when the first bytes of a
// document say neither.
const char *tipo_pelo_conteudo(const unsigned char *inicio, std::size_t bytes);

// Hooks the detection into the system (once, before it runs).
void registra_deteccao_de_tipo(pappl_system_t *system);

}  // namespace kestrup::app

#endif
