# The driver's options, read from their one table (driver/text/options.table)
# when the build is configured, and everything made of them. Configure time,
# not build time: nothing of the project runs to make them, so a cross
# build makes the same files, and a change to the table configures again.
#
# kestrup_driver_options(TABLE) writes into the build tree
#   driver/text/options_table.h  the filters' choices and the whole table in
#                                C++ (options.cpp, the app, the tests);
#   app/option_labels.h          the app's labels, English and Portuguese
#                                (PAPPL's .strings form);
# and sets, for the files configured after it:
#   KESTRUP_PPD_OPCOES           the PPD source's option section;
#   KESTRUP_PPD_PO_OPCOES        their Portuguese texts for ppdc's catalogue;
#   KESTRUP_MAN_ESCOLHAS_<kw>    an option's choices as the Portuguese page's
#   KESTRUP_MAN_CHOICES_<kw>     and the English page's .BR arguments;
#   KESTRUP_MAN_ATRIBUTOS_IPP    the app's attributes, for its page.
# A table these outputs could not carry stops the configure with its line.

function(kestrup_driver_options_fail table number line why)
  message(FATAL_ERROR "${table}:${number}: ${why}\n  ${line}")
endfunction()

# troff wants "\-" for a hyphen that is typed.
function(kestrup_driver_options_troff out text)
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(kestrup_driver_options table)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${table}")
  file(READ "${table}" whole)
  # CMake's lists would cut the file elsewhere than at its lines.
  if(whole MATCHES "[][;]")
    message(FATAL_ERROR "${table}: no line, not even a comment, may hold ; [ or ]")
  endif()
  string(REPLACE "\n" ";" lines "${whole}")

  set(opcoes)
  set(opcao)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    # What C++ strings, the PPD, the catalogue and .strings would each read
    # otherwise than written.
    if(line MATCHES "[\\\"@$=]")
      kestrup_driver_options_fail("${table}" ${number} "${line}" "a line with one of \\ \" @ $ =")
    endif()
    string(REPLACE "|" ";" fields "${line}")
    set(f)
    foreach(field IN LISTS fields)
      string(STRIP "${field}" field)
      list(APPEND f "${field}")
    endforeach()
    list(LENGTH f count)
    list(GET f 0 kind)
    if(kind STREQUAL "option")
      if(NOT count EQUAL 7)
        kestrup_driver_options_fail("${table}" ${number} "${line}" "an option has 7 fields")
      endif()
      list(GET f 1 opcao)
      list(GET f 2 ipp)
      list(GET f 3 campo)
      list(GET f 4 tipo)
      list(GET f 5 en)
      list(GET f 6 pt)
      if(NOT opcao MATCHES "^[A-Za-z][A-Za-z0-9]*$" OR NOT ipp MATCHES "^[a-z][a-z0-9-]*$"
         OR NOT campo MATCHES "^[a-z_]+$" OR NOT tipo MATCHES "^[A-Za-z]+$")
        kestrup_driver_options_fail("${table}" ${number} "${line}"
                                    "a keyword, attribute, field or type is not a plain name")
      endif()
      if(opcao IN_LIST opcoes)
        kestrup_driver_options_fail("${table}" ${number} "${line}" "${opcao} twice")
      endif()
      list(APPEND opcoes ${opcao})
      foreach(name IN ITEMS ipp campo tipo en pt)
        set(o_${opcao}_${name} "${${name}}")
      endforeach()
      set(o_${opcao}_escolhas)
      set(o_${opcao}_padrao)
    elseif(kind STREQUAL "choice" OR kind STREQUAL "*choice")
      if(NOT count EQUAL 6)
        kestrup_driver_options_fail("${table}" ${number} "${line}" "a choice has 6 fields")
      endif()
      if(NOT opcao)
        kestrup_driver_options_fail("${table}" ${number} "${line}" "a choice before any option")
      endif()
      list(GET f 1 escolha)
      list(GET f 2 ipp)
      list(GET f 3 valor)
      list(GET f 4 en)
      list(GET f 5 pt)
      if(NOT escolha MATCHES "^[A-Za-z0-9]+$" OR NOT ipp MATCHES "^[a-z0-9][a-z0-9-]*$"
         OR NOT valor MATCHES "^[A-Za-z0-9_]+$")
        kestrup_driver_options_fail("${table}" ${number} "${line}"
                                    "a choice, keyword or value is not a plain name")
      endif()
      if(escolha IN_LIST o_${opcao}_escolhas)
        kestrup_driver_options_fail("${table}" ${number} "${line}" "${opcao}=${escolha} twice")
      endif()
      if(o_${opcao}_tipo STREQUAL "int" AND NOT (valor MATCHES "^[1-9][0-9]*$" AND ipp STREQUAL valor))
        kestrup_driver_options_fail("${table}" ${number} "${line}"
                                    "an integer's value is a number, and its IPP keyword that number")
      endif()
      list(APPEND o_${opcao}_escolhas ${escolha})
      foreach(name IN ITEMS ipp valor en pt)
        set(e_${opcao}_${escolha}_${name} "${${name}}")
      endforeach()
      if(kind STREQUAL "*choice")
        if(NOT "${o_${opcao}_padrao}" STREQUAL "")
          kestrup_driver_options_fail("${table}" ${number} "${line}" "${opcao} has a default already")
        endif()
        set(o_${opcao}_padrao ${escolha})
      endif()
    else()
      kestrup_driver_options_fail("${table}" ${number} "${line}" "neither an option nor a choice")
    endif()
    # The PPD's labels: a "/" or ":" would end them early.
    if(en MATCHES "[/:]" OR pt MATCHES "[/:]")
      kestrup_driver_options_fail("${table}" ${number} "${line}" "a label with / or :")
    endif()
    # ppdc translates texts, not options: one English text, one Portuguese.
    string(MAKE_C_IDENTIFIER "${en}" id)
    if(DEFINED pt_de_${id} AND NOT pt_de_${id} STREQUAL pt)
      kestrup_driver_options_fail("${table}" ${number} "${line}"
                                  "\"${en}\" is \"${pt_de_${id}}\" in Portuguese elsewhere")
    endif()
    set(pt_de_${id} "${pt}")
  endforeach()
  if(NOT opcoes)
    message(FATAL_ERROR "${table}: no option")
  endif()
  set(KESTRUP_DRIVER_OPCOES "${opcoes}" PARENT_SCOPE)
  foreach(opcao IN LISTS opcoes)
    if(NOT o_${opcao}_escolhas OR "${o_${opcao}_padrao}" STREQUAL "")
      message(FATAL_ERROR "${table}: ${opcao} needs choices, one of them the default (*choice)")
    endif()
  endforeach()

  set(aviso "Made by cmake/driver_options.cmake from driver/text/options.table when\n"
            "the build is configured: change the table, not this file.")
  string(CONCAT aviso ${aviso})

  # The PPD source's options and the Portuguese texts ppdc puts beside them
  # (only those that differ: ppdc keeps the English text of the others).
  set(drv)
  set(po)
  set(traduzidos)
  foreach(opcao IN LISTS opcoes)
    string(APPEND drv "\nOption \"${opcao}/${o_${opcao}_en}\" PickOne AnySetup 10\n")
    set(textos "${o_${opcao}_en}=${o_${opcao}_pt}")
    foreach(escolha IN LISTS o_${opcao}_escolhas)
      set(marca "")
      if(escolha STREQUAL o_${opcao}_padrao)
        set(marca "*")
      endif()
      string(APPEND drv "  ${marca}Choice \"${escolha}/${e_${opcao}_${escolha}_en}\" \"\"\n")
      list(APPEND textos "${e_${opcao}_${escolha}_en}=${e_${opcao}_${escolha}_pt}")
    endforeach()
    foreach(par IN LISTS textos)
      string(FIND "${par}" "=" at)
      string(SUBSTRING "${par}" 0 ${at} en)
      math(EXPR at "${at} + 1")
      string(SUBSTRING "${par}" ${at} -1 pt)
      if(NOT en STREQUAL pt AND NOT en IN_LIST traduzidos)
        list(APPEND traduzidos "${en}")
        string(APPEND po "msgid \"${en}\"\nmsgstr \"${pt}\"\n")
      endif()
    endforeach()
  endforeach()
  string(SUBSTRING "${drv}" 1 -1 drv)
  string(REGEX REPLACE "\n$" "" drv "${drv}")
  string(REGEX REPLACE "\n$" "" po "${po}")
  set(KESTRUP_PPD_OPCOES "${drv}" PARENT_SCOPE)
  set(KESTRUP_PPD_PO_OPCOES "${po}" PARENT_SCOPE)

  # The manual pages' lists: each choice in bold, the default said so. The
  # page follows the list with its own punctuation, roman: when the default
  # is the last choice, an empty bold argument keeps the alternation.
  set(atributos)
  foreach(opcao IN LISTS opcoes)
    foreach(lingua IN ITEMS pt en)
      if(lingua STREQUAL "pt")
        set(padrao " (padr\\(~ao)")
      else()
        set(padrao " (default)")
      endif()
      set(lista)
      set(separador)
      foreach(escolha IN LISTS o_${opcao}_escolhas)
        kestrup_driver_options_troff(nome "${escolha}")
        string(APPEND lista "${separador}${nome}")
        if(escolha STREQUAL o_${opcao}_padrao)
          set(separador " \"${padrao}, \" ")
        else()
          set(separador " \", \" ")
        endif()
      endforeach()
      list(GET o_${opcao}_escolhas -1 ultima)
      if(ultima STREQUAL o_${opcao}_padrao)
        string(APPEND lista " \"${padrao}\" \"\"")
      endif()
      if(lingua STREQUAL "pt")
        set(KESTRUP_MAN_ESCOLHAS_${opcao} "${lista}" PARENT_SCOPE)
      else()
        set(KESTRUP_MAN_CHOICES_${opcao} "${lista}" PARENT_SCOPE)
      endif()
    endforeach()
    kestrup_driver_options_troff(nome "${o_${opcao}_ipp}")
    list(APPEND atributos ".BR ${nome}")
  endforeach()
  list(JOIN atributos " ,\n" atributos)
  set(KESTRUP_MAN_ATRIBUTOS_IPP "${atributos}" PARENT_SCOPE)

  # The C++ side: for the filters, each option's keyword and what each of
  # its choices sets; for the app and the tests, the whole table.
  set(h "// ${aviso}\n")
  string(REPLACE "\n" "\n// " h "${h}")
  string(REGEX REPLACE "// $" "" h "${h}")
  string(APPEND h [=[
#ifndef KESTRUP_DRIVER_OPTIONS_TABLE_H
#define KESTRUP_DRIVER_OPTIONS_TABLE_H

#include <string_view>

#include "driver/text/codepage.h"

namespace morvane::driver {

// A choice as the filters read it: its PPD name and what it sets in a
// Formato (the field its option is named after).
template <class Valor> struct EscolhaDoDriver {
    std::string_view ppd;
    Valor valor;
};

// A choice and an option with all their names and labels: the app's IPP
// attributes, and what the tests hold the PPD and the filters against.
struct EscolhaDaTabela {
    const char *palavra;  // the IPP keyword (the number, for an integer)
    const char *ppd;      // the PPD choice
    const char *en;       // its label in English
    const char *pt;       // and in Portuguese
};
struct OpcaoDaTabela {
    const char *atributo;  // the IPP attribute (morvane-codepage, ...)
    const char *opcao;     // the PPD keyword (Codepage, ...)
    bool inteiro;          // its IPP values are integers (the columns)
    const EscolhaDaTabela *escolhas;
    int quantas;
    int padrao;  // the default, among escolhas
    const char *en;
    const char *pt;
};
]=])
  set(linhas_da_tabela)
  foreach(opcao IN LISTS opcoes)
    set(campo ${o_${opcao}_campo})
    set(tipo ${o_${opcao}_tipo})
    list(LENGTH o_${opcao}_escolhas quantas)
    list(FIND o_${opcao}_escolhas ${o_${opcao}_padrao} padrao)
    string(APPEND h "\ninline constexpr char opcao_${campo}[] = \"${opcao}\";\n")
    string(APPEND h "inline constexpr EscolhaDoDriver<${tipo}> escolhas_${campo}[] = {\n")
    set(tabela "inline constexpr EscolhaDaTabela tabela_${campo}[] = {\n")
    foreach(escolha IN LISTS o_${opcao}_escolhas)
      set(valor ${e_${opcao}_${escolha}_valor})
      if(NOT tipo STREQUAL "int")
        set(valor "${tipo}::${valor}")
      endif()
      string(APPEND h "    {\"${escolha}\", ${valor}},\n")
      string(APPEND tabela "    {\"${e_${opcao}_${escolha}_ipp}\", \"${escolha}\", \"${e_${opcao}_${escolha}_en}\","
                           " \"${e_${opcao}_${escolha}_pt}\"},\n")
    endforeach()
    string(APPEND h "};\n${tabela}};\n")
    set(inteiro false)
    if(tipo STREQUAL "int")
      set(inteiro true)
    endif()
    list(APPEND linhas_da_tabela
         "    {\"${o_${opcao}_ipp}\", opcao_${campo}, ${inteiro}, tabela_${campo}, ${quantas}, ${padrao},\n"
         "     \"${o_${opcao}_en}\", \"${o_${opcao}_pt}\"},\n")
  endforeach()
  list(LENGTH opcoes quantas)
  string(CONCAT linhas_da_tabela ${linhas_da_tabela})
  string(APPEND h "\ninline constexpr int quantas_opcoes = ${quantas};\n"
                  "inline constexpr OpcaoDaTabela opcoes_da_tabela[quantas_opcoes] = {\n"
                  "${linhas_da_tabela}};\n\n}  // namespace morvane::driver\n\n#endif\n")
  kestrup_driver_options_write("${PROJECT_BINARY_DIR}/driver/text/options_table.h" "${h}")

  # The app's labels, as PAPPL reads them: the attribute, then each keyword
  # (an integer shows as it is).
  set(h "// ${aviso}\n")
  string(REPLACE "\n" "\n// " h "${h}")
  string(REGEX REPLACE "// $" "" h "${h}")
  string(APPEND h "#ifndef KESTRUP_APP_OPTION_LABELS_H\n#define KESTRUP_APP_OPTION_LABELS_H\n\nnamespace kestrup::app {\n")
  foreach(lingua IN ITEMS en pt)
    set(strings)
    foreach(opcao IN LISTS opcoes)
      set(atributo ${o_${opcao}_ipp})
      string(APPEND strings "\"${atributo}\" = \"${o_${opcao}_${lingua}}\";\n")
      if(NOT o_${opcao}_tipo STREQUAL "int")
        foreach(escolha IN LISTS o_${opcao}_escolhas)
          string(APPEND strings "\"${atributo}.${e_${opcao}_${escolha}_ipp}\" = "
                                "\"${e_${opcao}_${escolha}_${lingua}}\";\n")
        endforeach()
      endif()
    endforeach()
    string(APPEND h "\ninline constexpr char rotulos_${lingua}[] = R\"rotulos(${strings})rotulos\";\n")
  endforeach()
  string(APPEND h "\n}  // namespace kestrup::app\n\n#endif\n")
  kestrup_driver_options_write("${PROJECT_BINARY_DIR}/app/option_labels.h" "${h}")
endfunction()

# Rewritten only when it changes, so that a configure rebuilds nothing else.
function(kestrup_driver_options_write path content)
  file(WRITE "${path}.new" "${content}")
  configure_file("${path}.new" "${path}" COPYONLY)
  file(REMOVE "${path}.new")
endfunction()

# A page that lists the options must name each of the table's: one that
# gains an option, or renames one, stops the configure rather than ship a
# page without it.
function(kestrup_driver_options_page page prefix)
  file(READ "${page}" text)
  string(REGEX MATCHALL "@${prefix}[A-Za-z0-9]+@" named "${text}")
  set(wanted)
  foreach(opcao IN LISTS KESTRUP_DRIVER_OPCOES)
    list(APPEND wanted "@${prefix}${opcao}@")
  endforeach()
  list(SORT named)
  list(SORT wanted)
  if(NOT named STREQUAL wanted)
    message(FATAL_ERROR "${page} lists ${named}; the table's options are ${wanted}")
  endif()
endfunction()
