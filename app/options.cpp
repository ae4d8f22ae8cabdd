#include "app/options.h"

#include <cstddef>

#include "driver/text/options.h"

namespace {

constexpr EscolhaIpp codificacoes[] = {
    {"cp850", "CP850"}, {"cp860", "CP860"}, {"latin1", "Latin1"}, {"ascii", "ASCII"}, {"utf8", "UTF8"},
};
constexpr EscolhaIpp colunas[] = {{"32", "32"}, {"40", "40"}, {"48", "48"}, {"64", "64"}, {"80", "80"}, {"132", "132"}};
constexpr EscolhaIpp fins_de_linha[] = {{"lf", "LF"}, {"crlf", "CRLF"}};
constexpr EscolhaIpp quebras[] = {{"form-feed", "FormFeed"}, {"blank-lines", "BlankLines"}, {"none", "None"}};

template <std::size_t N> constexpr int quantas([[maybe_unused]] const EscolhaIpp (&escolhas)[N]) noexcept
{
    return static_cast<int>(N);
}

}  // namespace

constinit const OpcaoIpp opcoes_ipp[4] = {
    {"morvane-codepage", opcao_codificacao, codificacoes, quantas(codificacoes), false},
    {"morvane-columns", opcao_colunas, colunas, quantas(colunas), true},
    {"morvane-line-end", opcao_fim_de_linha, fins_de_linha, quantas(fins_de_linha), false},
    {"morvane-page-break", opcao_quebra, quebras, quantas(quebras), false},
};

bool escolhe_ipp(const OpcaoIpp &opcao, std::string_view valor, Formato &formato)
{
    for (int i = 0; i < opcao.quantas; ++i) {
        if (valor == opcao.escolhas[i].palavra)
            return escolhe(opcao.opcao, opcao.escolhas[i].ppd, formato);
    }
    return false;
}

const char *padrao_ipp(const OpcaoIpp &opcao)
{
    const Formato inicial;
    for (int i = 0; i < opcao.quantas; ++i) {
        Formato formato;
        if (!escolhe(opcao.opcao, opcao.escolhas[i].ppd, formato))
            continue;
        if (formato.codificacao == inicial.codificacao && formato.colunas == inicial.colunas &&
            formato.fim_de_linha == inicial.fim_de_linha && formato.quebra == inicial.quebra)
            return opcao.escolhas[i].palavra;
    }
    return opcao.escolhas[0].palavra;
}

