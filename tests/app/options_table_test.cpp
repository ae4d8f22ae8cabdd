// The driver's table of options (driver/text/options.table), read here on
// its own, against everything made of it: the compiled PPD offers its
// options and choices with their labels in both languages and its
// defaults; the filters take every choice, each to a format of its own,
// and refuse what it lacks; the app offers its IPP keywords with the same
// defaults, each standing for the same choice, labelled in both languages;
// the manual pages list its choices.
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cups/cups.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include "app/driver.h"
#include "app/option_labels.h"
#include "app/options.h"
#include "driver/text/options.h"

using namespace kestrup::app;
using namespace morvane::driver;

namespace {

// Parses the options table into Opcao records, each holding its Escolha rows, and uses them as the
// expected values for everything else. tabela() reads the file on its first call and the tests
// share that one list. Position matters throughout: the PPD's choices, the app's vendor options
// and their values, and the manual's lists are compared with the table index by index, so moving a
// row in one place alone fails. Formats are compared through igual(), and the app's label texts
// are turned into maps by rotulos().
struct Escolha {
    // le_tabela fills these by position from the cells after the row's first, so their order must
    // stay that of the table's columns. ipp stays text even where the option is a number.
    std::string ppd, ipp, valor, en, pt;
};
struct Opcao {
    std::string ppd, ipp, campo, tipo, en, pt;
    std::vector<Escolha> escolhas;
    // Index into escolhas of the row marked "*choice"; it stays 0, the first choice, until such a
    // row is read.
    std::size_t padrao = 0;
};

std::string sem_brancos(const std::string &s)
{
    const auto ini = s.find_first_not_of(" \t");
    // An all-blank string has no first character to keep and gives an empty one. For "  ab " the
    // first is at 2 and the last at 3, so 3 - 2 + 1 = 2 characters are kept.
    return ini == std::string::npos ? std::string() : s.substr(ini, s.find_last_not_of(" \t") - ini + 1);
}

// The table as its comment describes it, read without the build's reader.
std::vector<Opcao> le_tabela()
{
    std::ifstream in(KESTRUP_OPTIONS_TABLE);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. With no file
    // the list comes back empty, and HasTheFourOptionsEachWithChoices fails too.
    EXPECT_TRUE(in) << KESTRUP_OPTIONS_TABLE;
    std::vector<Opcao> opcoes;
    for (std::string linha; std::getline(in, linha);) {
        linha = sem_brancos(linha);
        if (linha.empty() || linha[0] == '#')
            continue;
        std::vector<std::string> campos;
        std::istringstream partes(linha);
        // A line that is not empty gives at least one cell, so campos[0] below exists. getline
        // gives no cell after a final '|', so a row whose last column is empty comes out one short
        // and is reported.
        for (std::string campo; std::getline(partes, campo, '|');)
            campos.push_back(sem_brancos(campo));
        if (campos[0] == "option" && campos.size() == 7) {
            opcoes.push_back({campos[1], campos[2], campos[3], campos[4], campos[5], campos[6], {}, 0});
        } else if ((campos[0] == "choice" || campos[0] == "*choice") && campos.size() == 6 && !opcoes.empty()) {
            // Taken before the row is added, when the size is the index it will get: with two
            // choices already read, a starred third sets 2.
            if (campos[0] == "*choice")
                opcoes.back().padrao = opcoes.back().escolhas.size();
            opcoes.back().escolhas.push_back({campos[1], campos[2], campos[3], campos[4], campos[5]});
        } else {
            // Reported and skipped, so that one run shows every bad row.
            ADD_FAILURE() << "a line of the table: " << linha;
        }
    }
    return opcoes;
}

const std::vector<Opcao> &tabela()
{
    // Failures met while reading are charged to whichever test calls this first.
    static const std::vector<Opcao> opcoes = le_tabela();
    return opcoes;
}

bool igual(const Formato &a, const Formato &b)
{
    // Lists the fields by hand: one added to Formato must be added here, or choices that differ
    // only in it would pass for equal.
    return a.codificacao == b.codificacao && a.colunas == b.colunas && a.fim_de_linha == b.fim_de_linha &&
           a.quebra == b.quebra;
}

TEST(OptionsTable, HasTheFourOptionsEachWithChoices)
{
    ASSERT_EQ(tabela().size(), 4u);
    for (const Opcao &o : tabela())
        EXPECT_GE(o.escolhas.size(), 2u) << o.ppd;
}

TEST(OptionsTable, TheFiltersTakeEveryChoiceAndNothingElse)
{
    for (const Opcao &o : tabela()) {
        // The formats this option's earlier choices gave. Each choice starts from a fresh Formato,
        // so two that come out equal would print alike under different names.
        std::vector<Formato> vistos;
        for (const Escolha &e : o.escolhas) {
            Formato f;
            ASSERT_TRUE(escolhe(o.ppd, e.ppd, f)) << o.ppd << "=" << e.ppd;
            // The way back: the format just set must name the same choice again.
            EXPECT_EQ(escolha_de(o.ppd, f), e.ppd) << o.ppd << "=" << e.ppd;
            for (const Formato &outro : vistos)
                EXPECT_FALSE(igual(f, outro)) << o.ppd << "=" << e.ppd << " sets what another choice sets";
            vistos.push_back(f);
        }
        // The default is what a job prints in without the option.
        Formato f;
        ASSERT_TRUE(escolhe(o.ppd, o.escolhas[o.padrao].ppd, f));
        EXPECT_TRUE(igual(f, Formato{})) << o.ppd << "=" << o.escolhas[o.padrao].ppd;
        // What the table has not, the filters refuse, the format untouched.
        for (const std::string &outra : {o.escolhas[0].ppd + "x", std::string("0"), std::string()}) {
            Formato g;
            // The name with an "x" added catches a match on the beginning only; "0" and the empty
            // string catch a lenient reading of numbers.
            EXPECT_FALSE(escolhe(o.ppd, outra, g)) << o.ppd << "=" << outra;
            EXPECT_TRUE(igual(g, Formato{})) << o.ppd << "=" << outra;
        }
    }
}

TEST(OptionsTable, ThePpdOffersItInBothLanguages)
{
    ppd_file_t *ppd = ppdOpenFile(KESTRUP_PPD);
    ASSERT_NE(ppd, nullptr) << KESTRUP_PPD;
    // libcups keeps the texts of the locale's language only: the
    // Portuguese ones are read from the file's lines.
    std::set<std::string> linhas;
    {
        std::ifstream in(KESTRUP_PPD);
        for (std::string linha; std::getline(in, linha);)
            linhas.insert(linha);
    }
    for (const Opcao &o : tabela()) {
        ppd_option_t *opcao = ppdFindOption(ppd, o.ppd.c_str());
        ASSERT_NE(opcao, nullptr) << o.ppd;
        EXPECT_EQ(opcao->text, o.en);
        EXPECT_EQ(opcao->defchoice, o.escolhas[o.padrao].ppd) << o.ppd;
        // The whole line must match, keyword, label and empty value, so a changed space in the PPD
        // is enough to fail.
        EXPECT_TRUE(linhas.count("*pt.Translation " + o.ppd + "/" + o.pt + ": \"\""))
            << o.ppd << "/" << o.pt << " in Portuguese";
        ASSERT_EQ(opcao->num_choices, static_cast<int>(o.escolhas.size())) << o.ppd;
        for (int c = 0; c < opcao->num_choices; ++c) {
            const Escolha &e = o.escolhas[static_cast<std::size_t>(c)];
            EXPECT_EQ(opcao->choices[c].choice, e.ppd) << o.ppd;
            EXPECT_EQ(opcao->choices[c].text, e.en) << o.ppd << "=" << e.ppd;
            EXPECT_TRUE(linhas.count("*pt." + o.ppd + " " + e.ppd + "/" + e.pt + ": \"\""))
                << o.ppd << "=" << e.ppd << "/" << e.pt << " in Portuguese";
        }
    }
    ppdClose(ppd);
}

// The .strings the app registers, as "key" = "text" pairs.
std::map<std::string, std::string> rotulos(const char *strings)
{
    std::map<std::string, std::string> pares;
    std::istringstream in(strings);
    for (std::string linha; std::getline(in, linha);) {
        char chave[200] = {}, texto[200] = {};
        // The result counts the two texts read. Each needs at least one character, so an empty key
        // or label is reported and not stored. The width of 199 leaves room for the final zero.
        if (std::sscanf(linha.c_str(), "\"%199[^\"]\" = \"%199[^\"]\";", chave, texto) == 2)
            pares[chave] = texto;
        else
            ADD_FAILURE() << "a line of the labels: " << linha;
    }
    return pares;
}

TEST(OptionsTable, TheAppOffersAndLabelsItInBothLanguages)
{
    pappl_pr_driver_data_t dados = {};
    ipp_t *atributos = nullptr;
    // Called directly, as PAPPL would call it. The attributes it creates are this test's to free.
    ASSERT_TRUE(driver_cb(nullptr, nome_do_driver, "kestrup:/dev/ttyUSB0", nullptr, &dados, &atributos, nullptr));
    ASSERT_EQ(dados.num_vendor, static_cast<int>(tabela().size()));
    const auto en = rotulos(rotulos_en);
    const auto pt = rotulos(rotulos_pt);
    std::set<std::string> rotulados;
    for (std::size_t i = 0; i < tabela().size(); ++i) {
        const Opcao &o = tabela()[i];
        // opcoes_ipp has no lookup here: entry i must be the table's option i.
        const OpcaoIpp &ipp = opcoes_ipp[i];
        EXPECT_EQ(dados.vendor[i], o.ipp);
        EXPECT_EQ(ipp.atributo, o.ipp);
        const bool inteiro = o.tipo == "int";
        const std::string suportados = o.ipp + "-supported", padrao_ = o.ipp + "-default";
        // IPP_TAG_ZERO finds the attribute whatever its type, so a wrong type fails on the tag
        // check below and not as a missing attribute.
        ipp_attribute_t *s = ippFindAttribute(atributos, suportados.c_str(), IPP_TAG_ZERO);
        ipp_attribute_t *p = ippFindAttribute(atributos, padrao_.c_str(), IPP_TAG_ZERO);
        ASSERT_NE(s, nullptr) << suportados;
        ASSERT_NE(p, nullptr) << padrao_;
        EXPECT_EQ(ippGetValueTag(s), inteiro ? IPP_TAG_INTEGER : IPP_TAG_KEYWORD) << suportados;
        ASSERT_EQ(ippGetCount(s), static_cast<int>(o.escolhas.size())) << suportados;
        const std::string padrao_ipp = o.escolhas[o.padrao].ipp;
        // Numbers are compared as text, since the table keeps them so: an integer 80 becomes "80".
        EXPECT_EQ(inteiro ? std::to_string(ippGetInteger(p, 0)) : std::string(ippGetString(p, 0, nullptr)), padrao_ipp)
            << padrao_;
        // at() throws on a missing key, which googletest reports as a failure of this test.
        EXPECT_EQ(en.at(o.ipp), o.en);
        EXPECT_EQ(pt.at(o.ipp), o.pt);
        // Gathers each key the table calls for; the loop after this one fails on any label outside
        // the set.
        rotulados.insert(o.ipp);
        for (std::size_t c = 0; c < o.escolhas.size(); ++c) {
            const Escolha &e = o.escolhas[c];
            const int n = static_cast<int>(c);
            EXPECT_EQ(inteiro ? std::to_string(ippGetInteger(s, n)) : std::string(ippGetString(s, n, nullptr)), e.ipp)
                << suportados;
            // The keyword stands for the PPD choice of the same line.
            Formato pelo_ipp, pelo_ppd;
            EXPECT_TRUE(escolhe_ipp(ipp, e.ipp, pelo_ipp)) << o.ipp << "=" << e.ipp;
            EXPECT_TRUE(escolhe(o.ppd, e.ppd, pelo_ppd));
            EXPECT_TRUE(igual(pelo_ipp, pelo_ppd)) << o.ipp << "=" << e.ipp << " is not " << o.ppd << "=" << e.ppd;
            if (inteiro)
                continue;  // a number shows as it is
            // A choice's label goes under the option and the value joined by a dot, the option's
            // own under its bare name.
            const std::string chave = o.ipp + "." + e.ipp;
            ASSERT_TRUE(en.count(chave) && pt.count(chave)) << chave << " labelled in both languages";
            EXPECT_EQ(en.at(chave), e.en);
            EXPECT_EQ(pt.at(chave), e.pt);
            rotulados.insert(chave);
        }
        Formato g;
        EXPECT_FALSE(escolhe_ipp(ipp, o.escolhas[0].ppd + "x", g)) << o.ipp;
    }
    // No label for what the app does not offer.
    for (const auto *lingua : {&en, &pt})
        for (const auto &[chave, texto] : *lingua)
            EXPECT_TRUE(rotulados.count(chave)) << chave << " = " << texto;
    // s and p point into these attributes, so they go only once the checks are done.
    ippDelete(atributos);
}

// The line after ".B KEYWORD" in a page: the option's choices, in bold.
TEST(OptionsTable, TheManualPagesListItsChoices)
{
    for (const char *pagina : {KESTRUP_MAN_PT, KESTRUP_MAN_EN}) {
        std::ifstream in(pagina);
        ASSERT_TRUE(in) << pagina;
        std::vector<std::string> linhas;
        for (std::string linha; std::getline(in, linha);)
            linhas.push_back(linha);
        for (const Opcao &o : tabela()) {
            std::string lista;
            for (std::size_t i = 0; i + 1 < linhas.size() && lista.empty(); ++i)
                if (linhas[i] == ".B " + o.ppd && linhas[i + 1].rfind(".BR ", 0) == 0)
                    lista = linhas[i + 1];
            ASSERT_FALSE(lista.empty()) << pagina << ": " << o.ppd;
            // .BR alternates: the choices bold, between them roman.
            std::vector<std::string> negrito;
            bool roman = false;
            // Skips the four characters of ".BR ".
            std::istringstream palavras(lista.substr(4));
            // The blanks are skipped before the test for the end, so trailing ones give no extra
            // empty word, and a last word that runs up to the end is still handled.
            for (std::string palavra; palavras >> std::ws && !palavras.eof();) {
                if (palavras.peek() == '"') {
                    palavras.get();
                    // A quoted argument runs to its closing quote, blanks included, and counts as
                    // one.
                    std::getline(palavras, palavra, '"');
                } else {
                    palavras >> palavra;
                }
                // For UTF8 ", " CP850 the first and third arguments are bold and kept, and the
                // comma between them is roman and dropped. A full stop that falls on a bold turn
                // is no choice.
                if (!roman && !palavra.empty() && palavra != ".")
                    negrito.push_back(palavra);
                roman = !roman;
            }
            std::vector<std::string> esperadas;
            for (const Escolha &e : o.escolhas)
                esperadas.push_back(e.ppd);
            // Compares the lists in order, so a page that has all the choices but in another order
            // than the table fails.
            EXPECT_EQ(negrito, esperadas) << pagina << ": " << lista;
        }
    }
}

}  // namespace

#pragma GCC diagnostic pop
