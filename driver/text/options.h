// The PPD's four options, by keyword and choice, and what each choice means
// for the printer's text. Keywords, choices and meanings come from the
// driver's table (driver/text/options.table, made into options_table.h),
// as the PPD's options do; a unit test holds both against the table.
#ifndef KESTRUP_DRIVER_OPTIONS_H
#define KESTRUP_DRIVER_OPTIONS_H

#include <string>
#include <string_view>

#include "driver/text/codepage.h"
// opcao_codificacao, opcao_colunas, opcao_fim_de_linha, opcao_quebra: the
// keywords; and each one's choices.
#include "driver/text/options_table.h"

namespace morvane::driver {

// The choices of the four options. Each sets `formato` and returns true,
// or returns false for a choice the option has not, leaving it as it was.
bool escolhe_codificacao(std::string_view escolha, Formato &formato);
bool escolhe_colunas(std::string_view escolha, Formato &formato);
bool escolhe_fim_de_linha(std::string_view escolha, Formato &formato);
bool escolhe_quebra(std::string_view escolha, Formato &formato);

// An option by its keyword; false for another keyword or a choice it has not.
bool escolhe(std::string_view opcao, std::string_view escolha, Formato &formato);

// The names of the code pages, as the PPD's choices.
std::string_view nome_da_codificacao(Codificacao codificacao);

// The choice of one of the four options that `formato` holds, as the PPD
// names it ("CP850", "80", "CRLF", "FormFeed"); empty for another keyword.
std::string escolha_de(std::string_view opcao, const Formato &formato);

// Does the job's option ask for what a text printer cannot do (several
// pages on a sheet, scaling, landscape, both sides, ...)? Their neutral
// values, which print dialogs send with every job (number-up=1, sides=
// one-sided, ...), and every other option, do not.
bool opcao_sem_efeito(std::string_view opcao, std::string_view valor);

}  // namespace morvane::driver

#endif
