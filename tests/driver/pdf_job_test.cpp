// The PDF job as the filter runs it (imprime_pdf): what reaches the backend
// (standard output), what the job's log gets (standard error) and the exit
// status, for the hostile fixtures and the pages a job chooses.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "case_name.h"

#include "driver/cups/filter.h"
#include "driver/text/page_ranges.h"
#include "driver/pdf/pdf_job.h"
#include "driver/pdf/pdf_text.h"

using namespace morvane::driver;

namespace {

const std::filesystem::path fixtures = KESTRUP_DRIVER_FIXTURES;

std::string slurp(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One descriptor sent to a scratch file for as long as it lives.
class Captured {
public:
    explicit Captured(int fd) : fd_(fd), saved_(dup(fd)), file_(std::tmpfile())
    {
        std::fflush(nullptr);
        if (saved_ < 0 || file_ == nullptr || dup2(fileno(file_), fd_) < 0)
            ADD_FAILURE() << "cannot capture descriptor " << fd;
    }
    Captured(const Captured &) = delete;
    Captured &operator=(const Captured &) = delete;
    ~Captured()
    {
        restore();
        if (file_ != nullptr)
            std::fclose(file_);
    }
    // Back to where it went, and what was written meanwhile.
    std::string restore()
    {
        std::fflush(nullptr);
        if (saved_ >= 0) {
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
        }
        std::string text;
        if (file_ != nullptr) {
            std::rewind(file_);
            char block[4096];
            for (std::size_t n; (n = std::fread(block, 1, sizeof block, file_)) > 0;)
                text.append(block, n);
        }
        return text;
    }

private:
    int fd_;
    int saved_;
    std::FILE *file_;
};

struct Job {
    const char *what;
    const char *pdf;
    const char *page_ranges;  // nullptr: every page
    int status;
    const char *printed_has;      // nullptr: nothing is printed
    const char *printed_lacks;    // nullptr: no check
    const char *log_has;
};
[[maybe_unused]] void PrintTo(const Job &c, std::ostream *os) { *os << c.what; }

class PdfJob : public testing::TestWithParam<Job> {};

TEST_P(PdfJob, PrintsAndSays)
{
    const Job &c = GetParam();
    Trabalho trabalho;
    trabalho.formato = Formato{Codificacao::utf8, 80, FimDeLinha::lf, QuebraDePagina::avanco};
    if (c.page_ranges != nullptr) {
        ASSERT_TRUE(le_intervalos(c.page_ranges, trabalho.paginas));
    }
    const Pdf pdf = abre_pdf(slurp(fixtures / c.pdf));

    std::string printed, log;
    int status = -1;
    {
        Captured out(STDOUT_FILENO);
        Captured err(STDERR_FILENO);
        status = imprime_pdf(pdf, trabalho);
        log = err.restore();
        printed = out.restore();
    }
    EXPECT_EQ(status, c.status) << log;
    if (c.printed_has == nullptr) {
        EXPECT_EQ(printed, "");
    } else {
        EXPECT_NE(printed.find(c.printed_has), std::string::npos) << printed;
    }
    if (c.printed_lacks != nullptr) {
        EXPECT_EQ(printed.find(c.printed_lacks), std::string::npos) << printed;
    }
    EXPECT_NE(log.find(c.log_has), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Pdf, PdfJob,
    testing::Values(
        // The page there is, and no page break for those claimed: one form
        // feed in all.
        Job{"two million claimed over one", "paginas-declaradas.pdf", nullptr, filtro_ok, "Pagina que existe\n\f",
            "\f\f", "WARNING: PDF danificado: declara 2000000 paginas, mas so 1 existem"},
        Job{"three claimed over one", "paginas-a-mais.pdf", nullptr, filtro_ok, "Pagina que existe\n\f", "\f\f",
            "declara 3 paginas, mas so 1 existem"},
        Job{"a page too small for text", "pagina-minuscula.pdf", nullptr, filtro_falhou, nullptr, nullptr,
            "ERROR: PDF danificado: a pagina 1 mede 1 x 1 pontos"},
        Job{"a scanned page", "digitalizado.pdf", nullptr, filtro_falhou, nullptr, nullptr, "ERROR: PDF sem texto"},
        Job{"the second page only", "pedido-libreoffice.pdf", "2", filtro_ok, "Página 2", "Pedido nº",
            "PAGE: 1 1"},
        // Chosen pages past the claimed one: nothing sent, and no refusal.
        Job{"a page the file does not hold", "paginas-a-mais.pdf", "2-3", filtro_ok, nullptr, nullptr,
            "nada enviado"}),
    CaseName());

}  // namespace
