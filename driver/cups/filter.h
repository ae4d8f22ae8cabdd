// What the two filters share, the CUPS side of them (filter(7)): their
// arguments, the job's format and pages from its options and the queue's
// PPD, the document's bytes, the text handed on to the backend as it is
// made.
#ifndef KESTRUP_DRIVER_FILTER_H
#define KESTRUP_DRIVER_FILTER_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "driver/text/codepage.h"
#include "driver/text/held_text.h"
#include "driver/text/page_ranges.h"

namespace morvane::driver {

// The filters read and write in blocks of this size: few system calls,
// little memory.
inline constexpr std::size_t tamanho_do_bloco = std::size_t{64} * 1024;

// filter(7)'s exit statuses.
inline constexpr int filtro_ok = 0;
inline constexpr int filtro_falhou = 1;

// A filter's main: runs `filtra`. A document may be anything anyone sent to
// the queue, and poppler allocates with new as well: one too big for the
// memory there is ends the job with its ERROR: line and filtro_falhou, never
// an abort.
int roda_filtro(int (*filtra)(int, char *[]), int argc, char *argv[]);

struct Trabalho {
    const char *arquivo = nullptr;  // argv[6], or standard input
    int copias = 1;
    Formato formato;
    Intervalos paginas;  // page-ranges; empty for every page
};

// argv of filter(7): job user title copies options [file]. With another
// count, the usage and false. The options give the format
// (formato_do_trabalho) and the pages; a page-ranges value that is no list
// of pages is told as a WARNING: and every page printed.
bool le_argumentos(int argc, char *argv[], Trabalho &trabalho);

// The format the job asks for: the queue's PPD (PPD in the environment)
// with its defaults, as lpadmin may have changed them, marked with the job's
// options (argv[5]). Without a PPD, the options alone over the built-in
// defaults. Either way a WARNING: tells of a choice the option has not
// (naming the one used instead), and of each option that asks for what a
// text printer cannot do (opcao_sem_efeito()).
Formato formato_do_trabalho(const char *opcoes);

// The document's descriptor: the file opened, or standard input when there
// is none; -1 after the ERROR: line when the file cannot be opened.
int abre_documento(const char *arquivo);

// What `fd` holds, a block at a time handed to `pedaco` in order, which
// returns false to stop; false then, or after the ERROR: line of a failure
// to read.
bool le_aos_pedacos(int fd, const std::function<bool(std::string_view)> &pedaco);

// The document, from the file or standard input, a block at a time
// handed to `pedaco` in order, which returns false to stop; false then, or
// after the ERROR: line of a failure to read.
bool le_documento_aos_pedacos(const char *arquivo, const std::function<bool(std::string_view)> &pedaco);

// The text to standard output, all of it; on failure the ERROR: line and
// false, or only a DEBUG: line when the backend stopped reading (its own
// ERROR: says why).
bool escreve_saida(std::string_view texto);

// The printer's text on its way to the backend, a piece at a time: the first
// copy goes to standard output as the filter makes it, in blocks, so the
// filter's memory does not grow with the document; for a job of several
// copies it goes to a temporary file too (arquivo_temporario()), and the other copies are read back from there one
// after another when the first is done. Use:
//   Entrega entrega;
//   if (!abre_entrega(trabalho, entrega)) return filtro_falhou;
//   for each piece: if (!envia(entrega, pedaco)) return filtro_falhou;
//   return fecha_entrega(entrega, paginas);
// Each failure has written its ERROR: line by the time false comes back. The
// temporary file goes with the Entrega, on any path.
struct Entrega {
    int copias = 1;
    std::string nome_codificacao;  // for the summary
    int colunas = 0;
    Arquivo copia;             // the first copy again, for the others
    std::string bloco;         // not yet written
    std::uintmax_t bytes = 0;  // of one copy, written or not
};

// A temporary file of the filter's, in $TMPDIR (cupsd gives each filter
// one of its own) or /tmp: unnamed, so nothing is left behind whatever ends
// the filter. Null, errno set, when it cannot be made.
std::FILE *arquivo_temporario();

// Ready to send the job's text (its copies and format); with more than one
// copy, the temporary file made. False, after the ERROR:, when it cannot be.
bool abre_entrega(const Trabalho &trabalho, Entrega &entrega);

// Part of the first copy's text, in order.
bool envia(Entrega &entrega, std::string_view texto);

// What the first copy has so far, written now rather than when a block is
// full: for a text that comes slowly (a page at a time), so that the
// printer starts on it at once.
bool envia_agora(Entrega &entrega);

// The end of the document's text, of `paginas` pages: what is left of the
// first copy written, then the other copies; then the summary, to the job's
// log (DEBUG:, and a PAGE: line a page with its copies, which cupsd counts
// in the job's job-impressions-completed), never to the
// printer's state message, which stays the backend's. A document that gave
// no text sends nothing at all (the backend, given nothing, opens no port)
// and says so in an INFO: line. The filter's exit status.
int fecha_entrega(Entrega &entrega, int paginas);

}  // namespace morvane::driver

#endif
