// The PDF filter's whole path under arbitrary bytes: poppler opens them,
// imprime_pdf walks, checks, lays out and hands on the pages, as the filter
// does with a job's document. poppler is the system's library, not built
// with the sanitizers: a fault of its own shows as a crash or a leak, not
// as AddressSanitizer's exact report.
//
// stdout, where the text goes, is an unlinked scratch file, read back after
// each run; stderr (the filter's messages) is left alone, libFuzzer's
// -close_fd_mask=2 drops it. Besides "no crash, no leak, no undefined
// behaviour" each run checks what the printer and the job rely on:
//   - the text has no control byte but the line and page ends (LF, CR, FF):
//     anything else would be a command to the printer;
//   - a refused document sent nothing;
//   - the exit status is one of filter(7)'s.
// The format comes from the input's size, so that every seed is read in
// more than one code page and line end without its bytes being changed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "driver/cups/filter.h"
#include "fuzz_checks.h"
#include "driver/pdf/pdf_job.h"
#include "driver/pdf/pdf_text.h"

using namespace morvane::driver;

extern const char fuzz_name[] = "pdf_filter_fuzz";

using fuzz::check;
using fuzz::fail;

namespace {

const Formato formatos[] = {
    Formato{Codificacao::cp850, 80, FimDeLinha::lf, QuebraDePagina::avanco},
    Formato{Codificacao::utf8, 32, FimDeLinha::crlf, QuebraDePagina::linhas_em_branco},
    Formato{Codificacao::latin1, 132, FimDeLinha::lf, QuebraDePagina::nenhuma},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (fuzz::scratch_out < 0)
        fuzz::redirect_stdout();
    Trabalho trabalho;
    trabalho.formato = formatos[size % std::size(formatos)];

    fuzz::empty_scratch();
    const Pdf pdf = abre_pdf(std::string(reinterpret_cast<const char *>(data), size));
    const int status = imprime_pdf(pdf, trabalho);
    const std::string out = fuzz::printed();

    check(status == filtro_ok || status == filtro_falhou, "an exit status filter(7) does not know");
    check(status == filtro_ok || out.empty(), "a refused document sent text");
    for (const char c : out) {
        const auto byte = static_cast<unsigned char>(c);
        check(byte >= 0x20 || byte == '\n' || byte == '\r' || byte == '\f', "a control byte in the printer's text");
    }
    return 0;
}
