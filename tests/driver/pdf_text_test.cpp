// The PDF filter's reading of real applications' PDFs (tests/driver/
// fixtures, made once by LibreOffice, Chromium and groff): the whole text
// against golden files; the PDFs it must refuse; and the walk over the pages
// a damaged or hostile file claims, holds, or cannot hold text on.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"

#include "driver/text/layout.h"
#include "driver/pdf/pdf_text.h"

using namespace morvane::driver;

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

// The words of every page the walk hands on.
std::vector<PaginaPdf> paginas_de(const Pdf &pdf, Codificacao codificacao, int ultima = 1 << 30,
                                  const std::function<bool(int)> &escolhida = [](int) { return true; })
{
    std::vector<PaginaPdf> paginas;
    percorre_paginas(pdf, codificacao, ultima, escolhida, [&paginas](const PaginaPdf &p) {
        paginas.push_back(p);
        return true;
    });
    return paginas;
}

// The document's text as the filter makes it, page by page over the area
// of all of them.
std::string texto_de(const Pdf &pdf, const Formato &formato)
{
    std::vector<std::vector<Palavra>> palavras;
    for (const PaginaPdf &p : paginas_de(pdf, formato.codificacao))
        palavras.push_back(p.palavras);
    return converte_paginas(palavras, formato);
}

// KESTRUP_UPDATE_GOLDEN=1 rewrites the files that differ; read the diff
// before committing it.
TEST_P(Golden, WholeText)
{
    const Conversion &c = GetParam();
    const Pdf pdf = abre_pdf(slurp(fixtures / c.pdf));
    ASSERT_EQ(pdf.leitura, LeituraPdf::lido);
    const std::string texto = texto_de(pdf, c.formato);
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

TEST_P(Refused, Table) { EXPECT_EQ(abre_pdf(GetParam().bytes).leitura, GetParam().leitura); }

INSTANTIATE_TEST_SUITE_P(
    Pdf, Refused,
    testing::Values(
        Refusal{"cut short", slurp(fixtures / "danificado.pdf"), LeituraPdf::danificado},
        Refusal{"not a PDF", "Isto nao e um PDF\n", LeituraPdf::danificado},
        Refusal{"nothing at all", "", LeituraPdf::danificado},
        Refusal{"a user password", slurp(fixtures / "protegido.pdf"), LeituraPdf::protegido}),
    CaseName());

// A scanned page reads, and has no word: the filter refuses it for that.
// A page one point wide has none either, but it is a damaged page.
TEST(Pdf, PagesWithoutWords)
{
    const std::vector<PaginaPdf> digitalizada =
        paginas_de(abre_pdf(slurp(fixtures / "digitalizado.pdf")), Codificacao::cp850);
    ASSERT_EQ(digitalizada.size(), 1U);
    EXPECT_TRUE(digitalizada[0].palavras.empty());
    EXPECT_FALSE(sem_medidas(digitalizada[0]));

    const std::vector<PaginaPdf> minuscula =
        paginas_de(abre_pdf(slurp(fixtures / "pagina-minuscula.pdf")), Codificacao::cp850);
    ASSERT_EQ(minuscula.size(), 1U);
    EXPECT_TRUE(sem_medidas(minuscula[0]));

    const std::vector<PaginaPdf> pedido =
        paginas_de(abre_pdf(slurp(fixtures / "pedido-libreoffice.pdf")), Codificacao::cp850);
    ASSERT_EQ(pedido.size(), 2U);
    EXPECT_FALSE(sem_medidas(pedido[0]));
}

// A page tree that claims more pages than the file holds: only the page
// there is comes out, and the walk gives up after a few missing ones, never
// near the count claimed.
struct Claimed {
    const char *what;
    const char *pdf;
    int declaradas;
    int existentes;
};
[[maybe_unused]] void PrintTo(const Claimed &c, std::ostream *os) { *os << c.what; }

class ClaimedPages : public testing::TestWithParam<Claimed> {};

TEST_P(ClaimedPages, OnlyThePagesThatExist)
{
    const Claimed &c = GetParam();
    const Pdf pdf = abre_pdf(slurp(fixtures / c.pdf));
    ASSERT_EQ(pdf.leitura, LeituraPdf::lido);
    EXPECT_EQ(pdf.paginas_declaradas, c.declaradas);
    std::vector<int> numeros;
    const Percurso percurso = percorre_paginas(
        pdf, Codificacao::utf8, 1 << 30, [](int) { return true; },
        [&numeros](const PaginaPdf &p) {
            numeros.push_back(p.numero);
            EXPECT_FALSE(p.palavras.empty()) << "page " << p.numero;
            return true;
        });
    EXPECT_EQ(numeros, std::vector<int>({1}));
    EXPECT_EQ(percurso.existentes, c.existentes);
    EXPECT_GT(percurso.ausentes, 0);
    EXPECT_LE(percurso.ausentes, faltas_seguidas);
}

INSTANTIATE_TEST_SUITE_P(
    Pdf, ClaimedPages,
    testing::Values(Claimed{"three over one", "paginas-a-mais.pdf", 3, 1},
                    Claimed{"two million over one", "paginas-declaradas.pdf", 2000000, 1}),
    CaseName());

// The pages a job chose: only theirs are read and handed on, and the walk
// ends at the last one.
TEST(Pdf, OnlyTheChosenPages)
{
    const Pdf pdf = abre_pdf(slurp(fixtures / "pedido-libreoffice.pdf"));
    std::vector<int> perguntadas;
    std::vector<int> lidas;
    const Percurso percurso = percorre_paginas(
        pdf, Codificacao::utf8, 1,
        [&perguntadas](int n) {
            perguntadas.push_back(n);
            return true;
        },
        [&lidas](const PaginaPdf &p) {
            lidas.push_back(p.numero);
            return true;
        });
    EXPECT_EQ(perguntadas, std::vector<int>({1}));
    EXPECT_EQ(lidas, std::vector<int>({1}));
    EXPECT_EQ(percurso.existentes, 1);

    const std::vector<PaginaPdf> segunda = paginas_de(pdf, Codificacao::utf8, 2, [](int n) { return n == 2; });
    ASSERT_EQ(segunda.size(), 1U);
    EXPECT_EQ(segunda[0].numero, 2);
    EXPECT_FALSE(segunda[0].palavras.empty());
}

}  // namespace
