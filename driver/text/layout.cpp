/*
 * Turns the words of a page and their boxes into lines of printer text. fileiras_de() groups words
 * into rows, linha_da_fileira() puts each row on columns, and dispoe_pagina() adds the empty lines
 * between rows and wraps what is too wide; converte_pagina() then encodes the result. The text
 * area has to be known before any page is placed, since it sets the scale for all of them.
 */
#include "driver/text/layout.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace morvane::driver {

namespace {

// A gap wider than this many times the word's height is no blank between
// words: a tab or a table's columns. A blank is about a third of the
// height of a word's box in the usual fonts, a justified line's rarely more
// than twice that.
constexpr double gap_de_coluna = 0.8;
// Narrower than this, words are parts of one (a change of font inside it).
constexpr double gap_de_palavra = 0.1;

// The floor keeps a box of no height from making every gap beside it look wide.
double altura(const Palavra &p) { return std::max(p.y1 - p.y0, 0.1); }
double meio(const Palavra &p) { return (p.y0 + p.y1) / 2; }

// `meio` stays that of the row's first word, so a row cannot drift downwards as words join it; the
// other measures grow to take in each word.
struct Fileira {
    std::vector<Palavra> palavras;
    double topo = 0, base = 0, meio = 0, altura = 0;
};

}  // namespace

void estende_area(AreaParcial &area, const std::vector<Palavra> &pagina)
{
    for (const Palavra &p : pagina) {
        area.esquerda = std::min(area.esquerda, p.x0);
        area.direita = std::max(area.direita, p.x1);
    }
}

Area area_final(const AreaParcial &area)
{
    // Still true of area_vazia, whose edges are crossed: no word came.
    if (area.esquerda > area.direita)
        return Area{};
    return Area{area.esquerda, area.direita};
}

Area area_do_texto(const std::vector<std::vector<Palavra>> &paginas)
{
    AreaParcial area = area_vazia;
    for (const auto &pagina : paginas)
        estende_area(area, pagina);
    return area_final(area);
}

namespace {

// The page's rows, top to bottom, each row's words left to right.
std::vector<Fileira> fileiras_de(std::vector<Palavra> palavras)
{
    // In order of their middles, a word can only belong to the last row or start a new one.
    std::stable_sort(palavras.begin(), palavras.end(),
                     [](const Palavra &a, const Palavra &b) { return meio(a) < meio(b); });
    std::vector<Fileira> fileiras;
    for (Palavra &p : palavras) {
        // With a row's middle at 100 and heights of 12, a word at 105 joins it and one at 107
        // starts the next.
        if (fileiras.empty() || meio(p) - fileiras.back().meio > std::max(fileiras.back().altura, altura(p)) / 2) {
            fileiras.push_back(Fileira{{}, p.y0, p.y1, meio(p), altura(p)});
        } else {
            Fileira &f = fileiras.back();
            f.topo = std::min(f.topo, p.y0);
            f.base = std::max(f.base, p.y1);
            f.altura = std::max(f.altura, altura(p));
        }
        fileiras.back().palavras.push_back(std::move(p));
    }
    for (Fileira &f : fileiras) {
        std::stable_sort(f.palavras.begin(), f.palavras.end(),
                         [](const Palavra &a, const Palavra &b) { return a.x0 < b.x0; });
    }
    return fileiras;
}

// The usual height of a row, for counting the empty ones.
double altura_comum(const std::vector<Fileira> &fileiras)
{
    std::vector<double> alturas(fileiras.size());
    std::transform(fileiras.begin(), fileiras.end(), alturas.begin(),
                   [](const Fileira &f) { return f.base - f.topo; });
    // The median, which one big heading hardly moves. There must be at least one row;
    // dispoe_pagina() returns early without words.
    std::nth_element(alturas.begin(), alturas.begin() + static_cast<long>(alturas.size() / 2), alturas.end());
    return std::max(alturas[alturas.size() / 2], 0.1);
}

// A row's words on one line, before it wraps.
std::u32string linha_da_fileira(const Fileira &f, const Area &area, int colunas, Codificacao codificacao)
{
    const double largura_area = std::max(area.direita - area.esquerda, 1.0);
    const auto coluna_de = [&](double x) {
        // With an area from 50 to 550 and 80 columns, x = 300 gives column 40. A word starting at
        // the right edge would give 80, so the clamp holds it to 79.
        const double c = std::round((x - area.esquerda) / largura_area * colunas);
        return static_cast<int>(std::clamp(c, 0.0, static_cast<double>(colunas - 1)));
    };
    std::u32string linha;
    int cursor = 0;
    const Palavra *anterior = nullptr;
    for (const Palavra &p : f.palavras) {
        int posicao = cursor;
        if (anterior == nullptr) {
            posicao = coluna_de(p.x0);
        } else {
            // For words 10 high, a gap over 8 goes by position, one over 1 is a single blank, and
            // a smaller one joins the words unless the PDF has a blank there.
            const double vao = p.x0 - anterior->x1;
            const double medida = std::max(altura(*anterior), altura(p));
            if (vao > gap_de_coluna * medida)
                posicao = std::max(cursor + 1, coluna_de(p.x0));
            else if (anterior->espaco_depois || vao > gap_de_palavra * medida)
                posicao = cursor + 1;
        }
        // `posicao` is never less than `cursor`, so the count cannot wrap round.
        linha.append(static_cast<std::size_t>(posicao - cursor), U' ');
        // A character the filter could not place (a control) is a blank.
        for (char32_t c : p.texto)
            linha += c == U'\t' || c == U'\n' || c == U'\f' ? U' ' : c;
        // Columns, not characters: in UTF8 a combining mark adds none. The cursor may pass the
        // last column; the wrapping comes later.
        cursor = posicao + largura(p.texto, codificacao);
        anterior = &p;
    }
    return linha;
}

}  // namespace

std::vector<std::u32string> dispoe_pagina(std::vector<Palavra> palavras, const Area &area, int colunas,
                                          Codificacao codificacao)
{
    std::vector<std::u32string> linhas;
    if (palavras.empty())
        return linhas;
    colunas = std::max(colunas, 1);
    const std::vector<Fileira> fileiras = fileiras_de(std::move(palavras));
    const double altura_da_fileira = altura_comum(fileiras);
    for (std::size_t i = 0; i < fileiras.size(); ++i) {
        if (i > 0) {
            const double vao = fileiras[i].topo - fileiras[i - 1].base;
            // The 0.3 counts a gap from 0.7 of a row as a whole one: with rows of 12, a gap of 20
            // gives one empty line and 21 gives two. Overlapping rows give a negative number,
            // raised to 0 below.
            const int vazias =
                std::min(static_cast<int>(std::floor(vao / altura_da_fileira + 0.3)), mais_linhas_em_branco);
            linhas.insert(linhas.end(), static_cast<std::size_t>(std::max(vazias, 0)), std::u32string{});
        }
        std::vector<std::u32string> partes =
            quebra_em_colunas(linha_da_fileira(fileiras[i], area, colunas, codificacao), colunas, codificacao);
        std::move(partes.begin(), partes.end(), std::back_inserter(linhas));
    }
    return linhas;
}

std::string converte_pagina(const std::vector<Palavra> &pagina, const Area &area, const Formato &formato)
{
    std::string texto;
    for (const std::u32string &linha : dispoe_pagina(pagina, area, formato.colunas, formato.codificacao)) {
        texto += codifica(linha, formato.codificacao);
        escreve_fim_de_linha(texto, formato);
    }
    // A page without words still gets its end, so blank pages keep their place.
    escreve_fim_de_pagina(texto, formato);
    return texto;
}

std::string converte_paginas(const std::vector<std::vector<Palavra>> &paginas, const Formato &formato)
{
    const Area area = area_do_texto(paginas);
    std::string texto;
    for (const auto &pagina : paginas)
        texto += converte_pagina(pagina, area, formato);
    return texto;
}

}  // namespace morvane::driver
