/*
 * Describes the driver to PAPPL and fills a new printer's driver data. autoadd_cb answers a device
 * URI with the driver's name when the prefix matches; driver_cb checks that name and the device
 * before it writes anything, then sets callbacks, media and defaults. Vendor options come from one
 * table, opcoes_ipp: driver_cb lists their names and adiciona_opcao puts their choices and default
 * in a new IPP message, so both follow the same order. registra_rotulos separately hands PAPPL the
 * labels in two languages.
 */
#include "app/driver.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "texts/catalogue.h"
#include "app/documents.h"
#include "app/icons.h"
// rotulos_en, rotulos_pt: the options' labels, .strings made from the
// driver's table.
#include "app/option_labels.h"
#include "app/options.h"
#include "app/ports.h"
#include "core/device_uri.h"
#include "app/printer_status.h"
#include "app/test_page.h"
#include "driver/text/options.h"

namespace kestrup::app {

using namespace morvane::driver;

namespace {

// A text printer prints on whatever paper it holds: the sizes are there
// because IPP asks for some, and change nothing in the text.
const char *const midias[] = {"iso_a4_210x297mm", "na_letter_8.5x11in"};

// adiciona_opcao's room for an option's choices, which the table sets.
static_assert(std::ranges::all_of(opcoes_ipp, [](const OpcaoIpp &o) { return o.quantas <= 8; }),
              "an option of the driver's table has more than 8 choices");

// Adds two attributes for one option: an atributo of "x" gives "x-supported" with the choices and
// "x-default" with the one chosen at first.
void adiciona_opcao(ipp_t *atributos, const OpcaoIpp &opcao)
{
    const std::string suportados = std::string(opcao.atributo) + "-supported";
    const std::string padrao_ = std::string(opcao.atributo) + "-default";
    // The table keeps numbers as words too, so they are parsed here. std::stoi throws on a word
    // that does not start with a number, the default's included.
    if (opcao.inteiro) {
        int valores[8] = {};
        // The bound of 8 protects valores, but the count sent below is quantas itself; the two
        // agree because the static_assert keeps quantas within 8.
        for (int i = 0; i < opcao.quantas && i < 8; ++i)
            valores[i] = std::stoi(opcao.escolhas[i].palavra);
        ippAddIntegers(atributos, IPP_TAG_PRINTER, IPP_TAG_INTEGER, suportados.c_str(), opcao.quantas, valores);
        ippAddInteger(atributos, IPP_TAG_PRINTER, IPP_TAG_INTEGER, padrao_.c_str(), std::stoi(padrao_ipp(opcao)));
        return;
    }
    const char *palavras[8] = {};
    for (int i = 0; i < opcao.quantas && i < 8; ++i)
        palavras[i] = opcao.escolhas[i].palavra;
    // libcups copies these strings, so the local array and names may go when the function returns.
    ippAddStrings(atributos, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, suportados.c_str(), opcao.quantas, nullptr, palavras);
    ippAddString(atributos, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, padrao_.c_str(), nullptr, padrao_ipp(opcao));
}

// Sizes are in hundredths of a millimetre: iso_a4_210x297mm gives 21000 by 29700. A name libcups
// cannot resolve leaves both at 0; the margins stay 0 in either case.
pappl_media_col_t midia(const char *nome)
{
    pappl_media_col_t col = {};
    // col starts zeroed and the copy stops one byte short of the field, so even a cut name stays
    // terminated.
    std::strncpy(col.size_name, nome, sizeof col.size_name - 1);
    if (const pwg_media_t *pwg = pwgMediaForPWG(nome); pwg != nullptr) {
        col.size_width = pwg->width;
        col.size_length = pwg->length;
    }
    std::strncpy(col.source, "main", sizeof col.source - 1);
    std::strncpy(col.type, "stationery", sizeof col.type - 1);
    return col;
}

}  // namespace

pappl_pr_driver_t drivers[1] = {
    {nome_do_driver, texto_app::fabricante_e_modelo, texto_app::id_do_dispositivo, nullptr},
};

bool driver_cb(pappl_system_t *system, const char *driver_name, const char *device_uri,
               [[maybe_unused]] const char *device_id, pappl_pr_driver_data_t *driver_data, ipp_t **driver_attrs,
               [[maybe_unused]] void *data)
{
    // Refuses before touching driver_data or driver_attrs, so a false return leaves no IPP message
    // to free.
    if (std::strcmp(driver_name, nome_do_driver) != 0 || !aceita_dispositivo(system, device_uri))
        return false;
    // PAPPL hands this callback the jobs already in driver_data->format, set further down.
    driver_data->printfile_cb = imprime_texto_da_impressora;
    // PAPPL 1.3.1 takes no driver without raster callbacks and a raster
    // type; these refuse every raster job (documents.h).
    driver_data->rstartjob_cb = recusa_raster;
    driver_data->rstartpage_cb = [](pappl_job_t *, pappl_pr_options_t *, pappl_device_t *, unsigned) { return false; };
    driver_data->rwriteline_cb = [](pappl_job_t *, pappl_pr_options_t *, pappl_device_t *, unsigned,
                             const unsigned char *) { return false; };
    driver_data->rendpage_cb = [](pappl_job_t *, pappl_pr_options_t *, pappl_device_t *, unsigned) { return false; };
    driver_data->rendjob_cb = [](pappl_job_t *, pappl_pr_options_t *, pappl_device_t *) { return false; };
    driver_data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_1;
    driver_data->status_cb = atualiza_estado;
    driver_data->identify_cb = identifica;
    driver_data->testpage_cb = pagina_de_teste;
    poe_icones(driver_data->icons);
    driver_data->format = formato_da_impressora;
    std::strncpy(driver_data->make_and_model, texto_app::fabricante_e_modelo, sizeof driver_data->make_and_model - 1);
    driver_data->ppm = 1;
    driver_data->kind = PAPPL_KIND_DOCUMENT;
    driver_data->color_supported = PAPPL_COLOR_MODE_MONOCHROME;
    driver_data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    driver_data->content_default = PAPPL_CONTENT_TEXT;
    driver_data->quality_default = IPP_QUALITY_NORMAL;
    driver_data->orient_default = IPP_ORIENT_PORTRAIT;
    driver_data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    driver_data->sides_default = PAPPL_SIDES_ONE_SIDED;
    driver_data->num_resolution = 1;
    driver_data->x_resolution[0] = driver_data->y_resolution[0] = 72;
    driver_data->x_default = driver_data->y_default = 72;
    driver_data->num_media = static_cast<int>(sizeof midias / sizeof midias[0]);
    for (int i = 0; i < driver_data->num_media; ++i)
        driver_data->media[i] = midias[i];
    // midia writes these same words as source and type; change them together, or the ready media
    // names a source or type the driver does not list.
    driver_data->num_source = 1;
    driver_data->source[0] = "main";
    driver_data->num_type = 1;
    driver_data->type[0] = "stationery";
    // media_ready is indexed by source, and there is one, so entry 0 is enough. It starts as
    // midias[0], A4, which is also the default.
    driver_data->media_ready[0] = midia(midias[0]);
    driver_data->media_default = driver_data->media_ready[0];

    driver_data->num_vendor = quantas_opcoes;
    *driver_attrs = ippNew();
    // The message passes to the caller through driver_attrs. vendor keeps the table's own
    // pointers, so the names must outlive the driver data.
    for (int i = 0; i < quantas_opcoes; ++i) {
        driver_data->vendor[i] = opcoes_ipp[i].atributo;
        adiciona_opcao(*driver_attrs, opcoes_ipp[i]);
    }

    return true;
}

const char *autoadd_cb([[maybe_unused]] const char *device_info, const char *device_uri,
                       [[maybe_unused]] const char *device_id, [[maybe_unused]] void *data)
{
    // The size less one leaves out the terminating zero, which makes this a prefix match. A null
    // or other URI gets nullptr: no driver for it.
    return device_uri != nullptr && std::strncmp(device_uri, core::prefixo_kestrup, sizeof core::prefixo_kestrup - 1) == 0 ? nome_do_driver : nullptr;
}

void registra_rotulos(pappl_system_t *system)
{
    papplSystemAddStringsData(system, "/kestrup-app/en.strings", "en", rotulos_en);
    papplSystemAddStringsData(system, "/kestrup-app/pt.strings", "pt", rotulos_pt);
}

}  // namespace kestrup::app
