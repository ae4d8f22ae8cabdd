#include "test_page.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "command_texts.h"
#include "driver.h"
#include "options.h"
#include "printer_status.h"

namespace {

template <typename... Valores> std::string formata(const char *formato, Valores... valores)
{
    char texto[1024];
    std::snprintf(texto, sizeof texto, formato, valores...);
    return texto;
}

// The letters Portuguese and its neighbours use, and the frames of the
// code pages' line drawing: a code page that lacks one shows its
// transliteration, which is what the user should see.
constexpr const char *amostras[] = {
    "á à â ã é ê í ó ô õ ú ü ç ñ",
    "Á À Â Ã É Ê Í Ó Ô Õ Ú Ü Ç Ñ",
    "º ª ° £ § « » ½",
};
constexpr const char *caixas[] = {
    "┌──┬──┐ ╔══╦══╗ ░▒▓█",
    "│  │  │ ║  ║  ║",
    "├──┼──┤ ╠══╬══╣",
    "└──┴──┘ ╚══╩══╝",
};

// The ruler: the tens over the units, as wide as the columns.
void regua(std::string &texto, int colunas)
{
    std::string dezenas, unidades;
    for (int i = 1; i <= colunas; ++i) {
        dezenas += i % 10 == 0 ? static_cast<char>('0' + (i / 10) % 10) : ' ';
        unidades += static_cast<char>('0' + i % 10);
    }
    while (!dezenas.empty() && dezenas.back() == ' ')
        dezenas.pop_back();
    texto += dezenas + "\n" + unidades + "\n";
}

std::string valor_de(ipp_attribute_t *atributo)
{
    if (atributo == nullptr)
        return "";
    if (ippGetValueTag(atributo) == IPP_TAG_INTEGER)
        return std::to_string(ippGetInteger(atributo, 0));
    const char *texto = ippGetString(atributo, 0, nullptr);
    return texto != nullptr ? texto : "";
}

}  // namespace

std::string texto_da_pagina_de_teste(const PaginaDeTeste &pagina)
{
    std::string texto;
    const auto linha = [&texto](const std::string &l) { texto += l + "\n"; };
    const std::string codigo(nome_da_codificacao(pagina.formato.codificacao));
    linha(texto_comando::teste_titulo);
    linha("");
    linha(formata(texto_comando::teste_impressora_fmt, pagina.impressora.c_str()));
    linha(pagina.porta.empty() ? formata(texto_comando::teste_sem_porta_fmt, pagina.uri.c_str())
                               : formata(texto_comando::teste_porta_fmt, pagina.uri.c_str(), pagina.porta.c_str()));
    linha(formata(texto_comando::teste_codigo_fmt, codigo.c_str(), pagina.formato.colunas));
    linha(formata(texto_comando::teste_data_fmt, pagina.data.c_str()));
    linha("");
    linha(texto_comando::teste_acentos);
    for (const char *amostra : amostras)
        linha(amostra);
    linha("");
    linha(texto_comando::teste_caixa);
    for (const char *caixa : caixas)
        linha(caixa);
    linha("");
    linha(texto_comando::teste_regua);
    regua(texto, pagina.formato.colunas);
    return texto;
}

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

const char *pagina_de_teste(pappl_printer_t *printer, char *buffer, std::size_t bufsize)
{
    PaginaDeTeste pagina;
    pagina.impressora = papplPrinterGetName(printer);
    const char *uri = papplPrinterGetDeviceURI(printer);
    pagina.uri = uri != nullptr ? uri : "";
    porta_agora(uri, &pagina.porta);
    pagina.formato = padroes_da_impressora(printer);
    const std::time_t agora = std::time(nullptr);
    std::tm local = {};
    char data[64] = "";
    if (localtime_r(&agora, &local) != nullptr)
        std::strftime(data, sizeof data, "%d/%m/%Y %H:%M", &local);
    pagina.data = data;

    // Under PAPPL's temporary directory, so PAPPL removes it once printed;
    // .txt, so it is taken for text whatever the content says.
    std::string caminho = std::string(papplGetTempDir()) + "/kestrup-teste-XXXXXX.txt";
    const int fd = mkstemps(caminho.data(), 4);
    const std::string texto = texto_da_pagina_de_teste(pagina);
    bool ok = fd >= 0;
    if (ok) {
        ok = write(fd, texto.data(), texto.size()) == static_cast<ssize_t>(texto.size());
        ok = close(fd) == 0 && ok;
    }
    if (!ok || caminho.size() >= bufsize) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, texto_comando::erro_teste_fmt, caminho.c_str(),
                        std::strerror(errno));
        if (fd >= 0)
            unlink(caminho.c_str());
        return nullptr;
    }
    std::snprintf(buffer, bufsize, "%s", caminho.c_str());
    return buffer;
}
