#include "driver/text/page_ranges.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace morvane::driver {

namespace {

// A page number at the start of `texto`, taken off it; false when there is
// none or it does not fit an int.
bool le_numero(std::string_view &texto, int &numero)
{
    const char *fim = texto.data() + texto.size();
    const auto [parou, erro] = std::from_chars(texto.data(), fim, numero);
    if (erro != std::errc{} || parou == texto.data())
        return false;
    texto.remove_prefix(static_cast<std::size_t>(parou - texto.data()));
    return true;
}

bool le_intervalo(std::string_view parte, Intervalo &intervalo)
{
    // from_chars takes a leading '-' for a sign: the "-M" form is read here.
    intervalo = Intervalo{1, std::numeric_limits<int>::max()};
    if (!parte.empty() && parte.front() != '-' && !le_numero(parte, intervalo.de))
        return false;
    if (parte.empty()) {
        intervalo.ate = intervalo.de;
    } else {
        if (parte.front() != '-')
            return false;
        parte.remove_prefix(1);
        if (!parte.empty() && (!le_numero(parte, intervalo.ate) || !parte.empty()))
            return false;
    }
    return intervalo.de >= 1 && intervalo.ate >= intervalo.de;
}

}  // namespace

bool le_intervalos(std::string_view texto, Intervalos &saida)
{
    saida.clear();
    Intervalos lidos;
    for (;;) {
        const std::size_t virgula = texto.find(',');
        const std::string_view parte = texto.substr(0, virgula);
        Intervalo intervalo{};
        // "-" alone would be every page: CUPS takes it, but nobody writes it
        // for that, so it is a mistake like any other.
        if (parte.empty() || parte == "-" || !le_intervalo(parte, intervalo))
            return false;
        lidos.push_back(intervalo);
        if (virgula == std::string_view::npos)
            break;
        texto.remove_prefix(virgula + 1);
    }
    saida = std::move(lidos);
    return true;
}

bool pagina_escolhida(const Intervalos &intervalos, int numero)
{
    return intervalos.empty() || std::any_of(intervalos.begin(), intervalos.end(), [numero](const Intervalo &i) {
               return numero >= i.de && numero <= i.ate;
           });
}

}  // namespace morvane::driver
