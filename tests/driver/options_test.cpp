// The four options: the compiled PPD offers exactly the choices the
// filters take, with the defaults they assume; the job's options and the
// PPD's defaults, through libcups, give the format a job prints in.
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include <cups/cups.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include "case_name.h"

#include "driver/cups/filter.h"
#include "driver/text/options.h"

using namespace morvane::driver;

// Found by argument-dependent lookup: in Formato's own namespace.
namespace morvane::driver {

bool operator==(const Formato &a, const Formato &b)
{
    return a.codificacao == b.codificacao && a.colunas == b.colunas && a.fim_de_linha == b.fim_de_linha &&
           a.quebra == b.quebra;
}

std::ostream &operator<<(std::ostream &os, const Formato &f)
{
    return os << nome_da_codificacao(f.codificacao) << " " << f.colunas << " "
              << (f.fim_de_linha == FimDeLinha::crlf ? "CRLF" : "LF") << " " << static_cast<int>(f.quebra);
}

}  // namespace morvane::driver

namespace {

TEST(Ppd, OffersTheChoicesTheFiltersTake)
{
    ppd_file_t *ppd = ppdOpenFile(KESTRUP_PPD);
    ASSERT_NE(ppd, nullptr);
    const std::set<std::string> esperadas[] = {
        {"UTF8", "CP850", "CP860", "Latin1", "ASCII"},
        {"32", "40", "48", "64", "80", "132"},
        {"LF", "CRLF"},
        {"FormFeed", "BlankLines", "None"},
    };
    int i = 0;
    Formato padrao;
    for (const char *opcao : {opcao_codificacao, opcao_colunas, opcao_fim_de_linha, opcao_quebra}) {
        ppd_option_t *o = ppdFindOption(ppd, opcao);
        ASSERT_NE(o, nullptr) << opcao;
        std::set<std::string> escolhas;
        for (int c = 0; c < o->num_choices; ++c) {
            escolhas.insert(o->choices[c].choice);
            Formato f;
            EXPECT_TRUE(escolhe(opcao, o->choices[c].choice, f)) << opcao << "=" << o->choices[c].choice;
        }
        EXPECT_EQ(escolhas, esperadas[i++]) << opcao;
        EXPECT_TRUE(escolhe(opcao, o->defchoice, padrao)) << opcao;
    }
    // The PPD's defaults are those the filters assume without one.
    EXPECT_EQ(padrao, Formato{});
    ppdClose(ppd);
}

struct Job {
    const char *what;
    bool com_ppd;
    const char *opcoes;  // argv[5]
    Formato formato;
};
[[maybe_unused]] void PrintTo(const Job &c, std::ostream *os) { *os << c.what; }

class Options : public testing::TestWithParam<Job> {};

TEST_P(Options, Table)
{
    const Job &c = GetParam();
    if (c.com_ppd)
        setenv("PPD", KESTRUP_PPD, 1);
    else
        unsetenv("PPD");
    EXPECT_EQ(formato_do_trabalho(c.opcoes), c.formato);
}

INSTANTIATE_TEST_SUITE_P(
    Job, Options,
    testing::Values(
        Job{"the PPD's defaults", true, "", Formato{}},
        // cupsd passes the queue's own defaults (lpadmin -o
        // Codepage-default=CP860) among the job's options.
        Job{"every option", true, "Codepage=CP860 Columns=40 LineEnd=CRLF PageBreak=None",
            Formato{Codificacao::cp860, 40, FimDeLinha::crlf, QuebraDePagina::nenhuma}},
        Job{"among cupsd's own", true, "finishings=3 number-up=1 Columns=132 job-uuid=urn:uuid:x",
            Formato{Codificacao::cp850, 132, FimDeLinha::lf, QuebraDePagina::avanco}},
        // A choice the PPD has not leaves the default.
        Job{"a choice the PPD lacks", true, "Codepage=EBCDIC Columns=81", Formato{}},
        Job{"option names are as the PPD has them", true, "codepage=UTF8",
            Formato{Codificacao::utf8, 80, FimDeLinha::lf, QuebraDePagina::avanco}},
        // Without a PPD (a filter run by hand), the options alone.
        Job{"no PPD", false, "Codepage=ASCII PageBreak=BlankLines",
            Formato{Codificacao::ascii, 80, FimDeLinha::lf, QuebraDePagina::linhas_em_branco}},
        Job{"no PPD, a choice it lacks", false, "Columns=81", Formato{}}),
    CaseName());

// What a job is told about its options, with the PPD (as under cupsd) and
// without it alike.
struct Told {
    const char *what;
    const char *opcoes;
    std::string avisos;  // standard error, whole
};
[[maybe_unused]] void PrintTo(const Told &c, std::ostream *os) { *os << c.what; }

class Warnings : public testing::TestWithParam<std::tuple<Told, bool>> {};

TEST_P(Warnings, Table)
{
    const auto &[c, com_ppd] = GetParam();
    if (com_ppd)
        setenv("PPD", KESTRUP_PPD, 1);
    else
        unsetenv("PPD");
    testing::internal::CaptureStderr();
    formato_do_trabalho(c.opcoes);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.avisos) << (com_ppd ? "with" : "without") << " the PPD";
}

INSTANTIATE_TEST_SUITE_P(
    Job, Warnings,
    testing::Combine(
        testing::Values(
            Told{"a choice the PPD lacks names the one used", "Codepage=EBCDIC Columns=81 LineEnd=CRLF",
                 "WARNING: Opcao Codepage=EBCDIC desconhecida, usando Codepage=CP850\n"
                 "WARNING: Opcao Columns=81 desconhecida, usando Columns=80\n"},
            // What a print dialog sends with every job asks for nothing.
            Told{"neutral values pass in silence",
                 "number-up=1 number-up-layout=lrtb sides=one-sided page-set=all orientation-requested=3 "
                 "fit-to-page=false nolandscape scaling=100 outputorder=normal job-uuid=urn:uuid:x",
                 ""},
            Told{"what a text printer cannot do, once each",
                 "number-up=2 fit-to-page landscape orientation-requested=5 sides=two-sided-long-edge number-up=4",
                 "WARNING: Opcao fit-to-page=true nao e possivel nesta impressora de texto: impresso sem ela\n"
                 "WARNING: Opcao landscape=true nao e possivel nesta impressora de texto: impresso sem ela\n"
                 "WARNING: Opcao number-up=4 nao e possivel nesta impressora de texto: impresso sem ela\n"
                 "WARNING: Opcao orientation-requested=5 nao e possivel nesta impressora de texto: impresso sem "
                 "ela\n"
                 "WARNING: Opcao sides=two-sided-long-edge nao e possivel nesta impressora de texto: impresso sem "
                 "ela\n"}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<Told, bool>> &info) {
        std::string name;
        for (const char *p = std::get<0>(info.param).what; *p; ++p)
            name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
        return name + (std::get<1>(info.param) ? "_with_the_PPD" : "_without_a_PPD");
    });

}  // namespace

#pragma GCC diagnostic pop
