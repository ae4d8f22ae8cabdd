// The pages a job asks for (the page-ranges option, "1-3,5,7-"), and
// whether a page is among them. Plain logic: both filters number their
// pages from 1 and ask here.
#ifndef KESTRUP_DRIVER_PAGE_RANGES_H
#define KESTRUP_DRIVER_PAGE_RANGES_H

#include <string_view>
#include <vector>

namespace morvane::driver {

// From page `de` to page `ate`, both included; an open end ("7-") is
// ate = the largest int.
struct Intervalo {
    int de;
    int ate;
};
using Intervalos = std::vector<Intervalo>;

// CUPS's syntax: ranges "N", "N-M", "N-" and "-M" (from the first page),
// separated by commas, pages counted from 1. False for anything else (an
// empty value, a page 0, a range that ends before it starts, other
// characters), with `saida` left empty.
bool le_intervalos(std::string_view texto, Intervalos &saida);

// Is page `numero` (from 1) among `intervalos`? With none, every page is.
bool pagina_escolhida(const Intervalos &intervalos, int numero);

}  // namespace morvane::driver

#endif
