// The driver's four options as IPP attributes (morvane-codepage, -columns,
// -line-end, -page-break): their keywords and the PPD choices they stand
// for, from the driver's table; shared by the driver's attributes
// (driver.cpp) and the documents that read them (documents.cpp).
#ifndef KESTRUP_APP_OPTIONS_H
#define KESTRUP_APP_OPTIONS_H

#include <string>
#include <string_view>

#include <pappl/pappl.h>

#include "driver/text/codepage.h"
#include "driver/text/options_table.h"

namespace kestrup::app {

// The printer's own text, sent as it is: the type the driver's filters give
// their output (driver/ppd/kestrup.types), so one name means it everywhere.
inline constexpr char formato_da_impressora[] = "application/vnd.kestrup-morvane";

// The driver's four options as IPP vendor attributes (job and printer
// defaults), each choice a keyword standing for one of the driver's PPD
// choices (driver/text/options.h), which say what it means: the driver's
// table (driver/text/options.table) names both.
using EscolhaIpp = morvane::driver::EscolhaDaTabela;
using OpcaoIpp = morvane::driver::OpcaoDaTabela;
inline constexpr const auto &opcoes_ipp = morvane::driver::opcoes_da_tabela;

// Sets `formato` for `valor` of the option; false when it is no choice of it.
bool escolhe_ipp(const OpcaoIpp &opcao, std::string_view valor, morvane::driver::Formato &formato);

// The IPP keyword of the driver's default for `opcao`, as the table marks
// it (the choice that leaves a default Formato as it is).
const char *padrao_ipp(const OpcaoIpp &opcao);

// An attribute's value as a keyword or an integer's digits; "" when it is
// not there.
std::string valor_de(ipp_attribute_t *atributo);

// The printer's defaults for the four options, as its driver attributes
// hold them.
morvane::driver::Formato padroes_da_impressora(pappl_printer_t *printer);

}  // namespace kestrup::app

#endif
