#include "app/options.h"

#include "driver/text/options.h"

namespace kestrup::app {

using namespace morvane::driver;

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

}  // namespace kestrup::app
