// The PDF filter's reading of real applications' PDFs (tests/driver/
// fixtures, made once by LibreOffice, Chromium and groff): the whole text
// against golden files; and the PDFs it must refuse.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "case_name.h"

#include "layout.h"
#include "pdf_text.h"

namespace {

const std::filesystem::path fixtures = KESTRUP_DRIVER_FIXTURES;
const std::filesystem::path golden = KESTRUP_DRIVER_GOLDEN;

std::string slurp(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Conversion {
    const char *what;
    const char *pdf;
    Formato formato;
    const char *golden;
};
[[maybe_unused]] void PrintTo(const Conversion &c, std::ostream *os) { *os << c.what; }

class Golden : public testing::TestWithParam<Conversion> {};

// KESTRUP_UPDATE_GOLDEN=1 rewrites the files that differ; read the diff
// before committing it.
TEST_P(Golden, WholeText)
{
    const Conversion &c = GetParam();
    const TextoPdf pdf = le_pdf(slurp(fixtures / c.pdf), c.formato.codificacao);
    ASSERT_EQ(pdf.leitura, LeituraPdf::lido);
    const std::string texto = converte_paginas(pdf.paginas, c.formato);
    const std::filesystem::path file = golden / c.golden;
    if (std::getenv("KESTRUP_UPDATE_GOLDEN") != nullptr && slurp(file) != texto) {
        std::ofstream(file, std::ios::binary) << texto;
        ADD_FAILURE() << "rewrote " << file;
    }
    EXPECT_EQ(texto, slurp(file)) << file;
}

INSTANTIATE_TEST_SUITE_P(
    Pdf, Golden,
    testing::Values(
        // The queue's defaults but UTF-8, so that the file reads as text.
        Conversion{"LibreOffice at 80 columns", "pedido-libreoffice.pdf",
                   Formato{Codificacao::utf8, 80, FimDeLinha::lf, QuebraDePagina::avanco},
                   "pedido-libreoffice.utf8-80.txt"},
        // The narrowest width, in the default code page's bytes.
        Conversion{"LibreOffice at 32 columns in CP850", "pedido-libreoffice.pdf",
                   Formato{Codificacao::cp850, 32, FimDeLinha::lf, QuebraDePagina::avanco},
                   "pedido-libreoffice.cp850-32.txt"},
        Conversion{"Chromium at 48 columns, CR LF, blank lines", "pedido-chromium.pdf",
                   Formato{Codificacao::utf8, 48, FimDeLinha::crlf, QuebraDePagina::linhas_em_branco},
                   "pedido-chromium.utf8-48-crlf.txt"},
        Conversion{"groff's PostScript as gstopdf makes it", "aviso-groff.pdf",
                   Formato{Codificacao::utf8, 80, FimDeLinha::lf, QuebraDePagina::avanco},
                   "aviso-groff.utf8-80.txt"}),
    CaseName());

struct Refusal {
    const char *what;
    std::string bytes;
    LeituraPdf leitura;
};
[[maybe_unused]] void PrintTo(const Refusal &c, std::ostream *os) { *os << c.what; }

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, Table) { EXPECT_EQ(le_pdf(GetParam().bytes, Codificacao::cp850).leitura, GetParam().leitura); }

INSTANTIATE_TEST_SUITE_P(
    Pdf, Refused,
    testing::Values(
        Refusal{"cut short", slurp(fixtures / "danificado.pdf"), LeituraPdf::danificado},
        Refusal{"not a PDF", "Isto nao e um PDF\n", LeituraPdf::danificado},
        Refusal{"nothing at all", "", LeituraPdf::danificado},
        Refusal{"a user password", slurp(fixtures / "protegido.pdf"), LeituraPdf::protegido}),
    CaseName());

// A scanned page reads, and has no word: the filter refuses it for that.
TEST(Pdf, AScannedPageHasNoWords)
{
    const TextoPdf pdf = le_pdf(slurp(fixtures / "digitalizado.pdf"), Codificacao::cp850);
    ASSERT_EQ(pdf.leitura, LeituraPdf::lido);
    ASSERT_EQ(pdf.paginas.size(), 1U);
    EXPECT_TRUE(pdf.paginas[0].empty());
}

}  // namespace
