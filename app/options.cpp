#include "app/options.h"

#include <string>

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

const char *padrao_ipp(const OpcaoIpp &opcao) { return opcao.escolhas[opcao.padrao].palavra; }

std::string valor_de(ipp_attribute_t *atributo)
{
    if (atributo == nullptr)
        return "";
    if (ippGetValueTag(atributo) == IPP_TAG_INTEGER)
        return std::to_string(ippGetInteger(atributo, 0));
    const char *texto = ippGetString(atributo, 0, nullptr);
    return texto != nullptr ? texto : "";
}

// PAPPL 1.3.1 hands a job its own vendor attributes only: the printer's
// defaults are read from its driver attributes, where the web page and
// Set-Printer-Attributes keep them.
Formato padroes_da_impressora(pappl_printer_t *printer)
{
    Formato formato;
    ipp_t *do_driver = papplPrinterGetDriverAttributes(printer);
    for (const OpcaoIpp &opcao : opcoes_ipp) {
        const std::string padrao = std::string(opcao.atributo) + "-default";
        const std::string valor =
            valor_de(do_driver != nullptr ? ippFindAttribute(do_driver, padrao.c_str(), IPP_TAG_ZERO) : nullptr);
        if (!valor.empty())
            escolhe_ipp(opcao, valor, formato);
    }
    ippDelete(do_driver);
    return formato;
}

}  // namespace kestrup::app
