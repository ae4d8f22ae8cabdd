#include "driver/text/options.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <iterator>
#include <string>

namespace {

struct NomeDeCodificacao {
    std::string_view nome;
    Codificacao codificacao;
};
constexpr NomeDeCodificacao codificacoes[] = {
    {"UTF8", Codificacao::utf8},     {"CP850", Codificacao::cp850}, {"CP860", Codificacao::cp860},
    {"Latin1", Codificacao::latin1}, {"ASCII", Codificacao::ascii},
};

// The widths the PPD offers, and no other: a print dialog shows these.
constexpr int larguras[] = {32, 40, 48, 64, 80, 132};

}  // namespace

bool escolhe_codificacao(std::string_view escolha, Formato &formato)
{
    const auto *fim = std::end(codificacoes);
    const auto *c = std::find_if(std::begin(codificacoes), fim,
                                 [&](const NomeDeCodificacao &n) { return n.nome == escolha; });
    if (c == fim)
        return false;
    formato.codificacao = c->codificacao;
    return true;
}

bool escolhe_colunas(std::string_view escolha, Formato &formato)
{
    int colunas = 0;
    const auto [fim, erro] = std::from_chars(escolha.data(), escolha.data() + escolha.size(), colunas);
    if (erro != std::errc{} || fim != escolha.data() + escolha.size())
        return false;
    if (std::find(std::begin(larguras), std::end(larguras), colunas) == std::end(larguras))
        return false;
    formato.colunas = colunas;
    return true;
}

bool escolhe_fim_de_linha(std::string_view escolha, Formato &formato)
{
    if (escolha == "LF")
        formato.fim_de_linha = FimDeLinha::lf;
    else if (escolha == "CRLF")
        formato.fim_de_linha = FimDeLinha::crlf;
    else
        return false;
    return true;
}

bool escolhe_quebra(std::string_view escolha, Formato &formato)
{
    if (escolha == "FormFeed")
        formato.quebra = QuebraDePagina::avanco;
    else if (escolha == "BlankLines")
        formato.quebra = QuebraDePagina::linhas_em_branco;
    else if (escolha == "None")
        formato.quebra = QuebraDePagina::nenhuma;
    else
        return false;
    return true;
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
    const auto *fim = std::end(codificacoes);
    const auto *c = std::find_if(std::begin(codificacoes), fim,
                                 [&](const NomeDeCodificacao &n) { return n.codificacao == codificacao; });
    return c != fim ? c->nome : "?";
}

std::string escolha_de(std::string_view opcao, const Formato &formato)
{
    if (opcao == opcao_codificacao)
        return std::string(nome_da_codificacao(formato.codificacao));
    if (opcao == opcao_colunas)
        return std::to_string(formato.colunas);
    if (opcao == opcao_fim_de_linha)
        return formato.fim_de_linha == FimDeLinha::crlf ? "CRLF" : "LF";
    if (opcao == opcao_quebra) {
        switch (formato.quebra) {
        case QuebraDePagina::avanco: return "FormFeed";
        case QuebraDePagina::linhas_em_branco: return "BlankLines";
        case QuebraDePagina::nenhuma: return "None";
        }
    }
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
