#include "driver/text/options.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>

namespace morvane::driver {

namespace {

// The choice named `escolha` among an option's, into `campo`.
template <class Valor, std::size_t N>
bool procura(const EscolhaDoDriver<Valor> (&escolhas)[N], std::string_view escolha, Valor &campo)
{
    const auto *fim = std::end(escolhas);
    const auto *e = std::find_if(std::begin(escolhas), fim, [&](const auto &c) { return c.ppd == escolha; });
    if (e == fim)
        return false;
    campo = e->valor;
    return true;
}

// The PPD name of the choice that sets `valor`; empty when none does.
template <class Valor, std::size_t N>
std::string_view nome_de(const EscolhaDoDriver<Valor> (&escolhas)[N], Valor valor)
{
    const auto *fim = std::end(escolhas);
    const auto *e = std::find_if(std::begin(escolhas), fim, [&](const auto &c) { return c.valor == valor; });
    return e != fim ? e->ppd : std::string_view{};
}

}  // namespace

bool escolhe_codificacao(std::string_view escolha, Formato &formato)
{
    return procura(escolhas_codificacao, escolha, formato.codificacao);
}

// A number ("040" reads as 40), and only one of the widths the PPD
// offers: a print dialog shows these.
bool escolhe_colunas(std::string_view escolha, Formato &formato)
{
    int colunas = 0;
    const auto [fim, erro] = std::from_chars(escolha.data(), escolha.data() + escolha.size(), colunas);
    if (erro != std::errc{} || fim != escolha.data() + escolha.size())
        return false;
    if (nome_de(escolhas_colunas, colunas).empty())
        return false;
    formato.colunas = colunas;
    return true;
}

bool escolhe_fim_de_linha(std::string_view escolha, Formato &formato)
{
    return procura(escolhas_fim_de_linha, escolha, formato.fim_de_linha);
}

bool escolhe_quebra(std::string_view escolha, Formato &formato)
{
    return procura(escolhas_quebra, escolha, formato.quebra);
}

bool escolhe(std::string_view opcao, std::string_view escolha, Formato &formato)
{
    if (opcao == opcao_codificacao)
        return escolhe_codificacao(escolha, formato);
    if (opcao == opcao_colunas)
        return escolhe_colunas(escolha, formato);
    if (opcao == opcao_fim_de_linha)
        return escolhe_fim_de_linha(escolha, formato);
    if (opcao == opcao_quebra)
        return escolhe_quebra(escolha, formato);
    return false;
}

std::string_view nome_da_codificacao(Codificacao codificacao)
{
    const std::string_view nome = nome_de(escolhas_codificacao, codificacao);
    return nome.empty() ? "?" : nome;
}

std::string escolha_de(std::string_view opcao, const Formato &formato)
{
    if (opcao == opcao_codificacao)
        return std::string(nome_da_codificacao(formato.codificacao));
    if (opcao == opcao_colunas)
        return std::to_string(formato.colunas);
    if (opcao == opcao_fim_de_linha)
        return std::string(nome_de(escolhas_fim_de_linha, formato.fim_de_linha));
    if (opcao == opcao_quebra)
        return std::string(nome_de(escolhas_quebra, formato.quebra));
    return {};
}

namespace {

// An option of CUPS's or IPP's the printer cannot honour, and the values
// that ask for nothing (in the forms libcups and the dialogs write them).
struct SemEfeito {
    std::string_view opcao;
    std::initializer_list<std::string_view> neutros;
};
constexpr std::string_view falso[] = {"false", "no", "off", "0"};
const SemEfeito sem_efeito[] = {
    {"number-up", {"1"}},
    {"fit-to-page", {}},
    {"landscape", {}},
    {"orientation-requested", {"3"}},  // portrait
    {"sides", {"one-sided"}},
    {"page-set", {"all"}},
    {"outputorder", {"normal"}},
    {"mirror", {}},
    {"scaling", {"100"}},
    {"print-scaling", {"auto", "auto-fit", "none"}},
    {"cpi", {"10"}},
    {"lpi", {"6"}},
    {"prettyprint", {}},
};

}  // namespace

bool opcao_sem_efeito(std::string_view opcao, std::string_view valor)
{
    const auto *fim = std::end(sem_efeito);
    const auto *s = std::find_if(std::begin(sem_efeito), fim, [&](const SemEfeito &e) { return e.opcao == opcao; });
    if (s == fim)
        return false;
    // A switch (fit-to-page, landscape, ...) that is off asks for nothing.
    if (std::find(std::begin(falso), std::end(falso), valor) != std::end(falso))
        return false;
    return std::find(s->neutros.begin(), s->neutros.end(), valor) == s->neutros.end();
}

}  // namespace morvane::driver
