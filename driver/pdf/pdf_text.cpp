#include "driver/pdf/pdf_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "driver/cups/filter.h"
#include "driver/pdf/font_map.h"
#include "texts/catalogue.h"

namespace morvane::driver {

namespace {

// The walk lets go of the mapped file every this many pages: few enough
// that the memory holds a few pages' worth of the file, many enough that
// poppler seldom reads again what it keeps going back to (the cross
// references, the fonts).
constexpr int paginas_lembradas = 16;

void depuracao(const std::string &mensagem, [[maybe_unused]] void *contexto)
{
    std::fprintf(stderr, texto_driver::depuracao_pdf_fmt, mensagem.c_str());
}

// poppler's string is UTF-16 already: its code units go straight to the
// code page, with no converter opened for each word (ustring::to_utf8()
// opens one every time).
std::u32string texto_de(const poppler::ustring &texto, Codificacao codificacao)
{
    static_assert(sizeof(poppler::ustring::value_type) == sizeof(char16_t));
    return translitera(decodifica_utf16(reinterpret_cast<const char16_t *>(texto.data()), texto.size()),
                       codificacao);
}

void junta_palavra(Palavra palavra, std::vector<Palavra> &palavras)
{
    if (palavra.texto.find_first_not_of(U' ') != std::u32string::npos)
        palavras.push_back(std::move(palavra));
}

Palavra palavra_de(const poppler::ustring &texto, const poppler::rectf &r, bool espaco_depois, Codificacao codificacao)
{
    Palavra palavra;
    palavra.texto = texto_de(texto, codificacao);
    palavra.x0 = r.left();
    palavra.x1 = r.right();
    palavra.y0 = r.top();
    palavra.y1 = r.bottom();
    palavra.espaco_depois = espaco_depois;
    return palavra;
}

// A part of a box's text, as poppler's own string.
poppler::ustring parte(const poppler::ustring &texto, std::size_t inicio, std::size_t quantos)
{
    poppler::ustring p;
    p.assign(texto, inicio, quantos);
    return p;
}

// The box poppler gives past a box's last character.
bool sem_caixa(const poppler::rectf &r)
{
    return r.left() == 0 && r.top() == 0 && r.right() == 0 && r.bottom() == 0;
}

bool fonte_marcada(const poppler::text_box &caixa, int glifo)
{
    return caixa.get_font_name(glifo).rfind(prefixo_fonte_ilegivel, 0) == 0;
}

// A box with characters in a font whose program could not be read
// (font_map.h): its other characters, as the words they are left in.
// poppler has one font name and one box per character, for as many of them
// as it has boxes for: the first empty box ends them.
void sem_as_marcadas(const poppler::text_box &caixa, Codificacao codificacao, std::vector<Palavra> &palavras)
{
    const poppler::ustring texto = caixa.text();
    std::size_t glifos = 0;
    while (glifos < texto.size() && !sem_caixa(caixa.char_bbox(glifos)))
        ++glifos;
    std::size_t i = 0;
    while (i < glifos) {
        if (fonte_marcada(caixa, static_cast<int>(i))) {
            ++i;
            continue;
        }
        const std::size_t inicio = i;
        poppler::rectf r = caixa.char_bbox(i);
        double esquerda = r.left();
        double topo = r.top();
        double direita = r.right();
        double base = r.bottom();
        for (; i < glifos && !fonte_marcada(caixa, static_cast<int>(i)); ++i) {
            r = caixa.char_bbox(i);
            esquerda = std::min(esquerda, r.left());
            topo = std::min(topo, r.top());
            direita = std::max(direita, r.right());
            base = std::max(base, r.bottom());
        }
        const poppler::rectf caixa_da_palavra(esquerda, topo, direita - esquerda, base - topo);
        junta_palavra(palavra_de(parte(texto, inicio, i - inicio), caixa_da_palavra,
                                 i == glifos && caixa.has_space_after(), codificacao),
                      palavras);
    }
}

// The page's words. With fonts marked as unreadable in the document
// (font_map.h), each character's font is asked for, to leave theirs out.
std::vector<Palavra> palavras_da_pagina(const poppler::page &pagina, bool fontes_ilegiveis, Codificacao codificacao)
{
    std::vector<Palavra> palavras;
    const int com_fontes = fontes_ilegiveis ? poppler::page::text_list_include_font : 0;
    for (const poppler::text_box &caixa : pagina.text_list(com_fontes)) {
        if (com_fontes != 0 && caixa.has_font_info())
            sem_as_marcadas(caixa, codificacao, palavras);
        else
            junta_palavra(palavra_de(caixa.text(), caixa.bbox(), caixa.has_space_after(), codificacao), palavras);
    }
    return palavras;
}

Pdf examina(poppler::document *aberto)
{
    Pdf pdf;
    pdf.documento.reset(aberto);
    if (!pdf.documento) {
        // Not a PDF poppler can read, even after rebuilding its cross
        // references. An encrypted one comes back locked instead.
        pdf.leitura = LeituraPdf::danificado;
        return pdf;
    }
    if (pdf.documento->is_locked()) {
        pdf.leitura = LeituraPdf::protegido;
        return pdf;
    }
    pdf.paginas_declaradas = pdf.documento->pages();
    pdf.leitura = pdf.paginas_declaradas > 0 ? LeituraPdf::lido : LeituraPdf::danificado;
    return pdf;
}

}  // namespace

void FechaPoppler::operator()(poppler::document *documento) const { delete documento; }

Pdf abre_pdf(std::string bytes)
{
    poppler::set_debug_error_function(depuracao, nullptr);
    // Fonts that say nothing of their characters get the map their own
    // program holds, before poppler reads their text.
    const FontesSemMapa fontes = mapeia_fontes(bytes);
    poppler::byte_array dados(bytes.begin(), bytes.end());
    bytes.clear();
    bytes.shrink_to_fit();
    // poppler takes the bytes over (it swaps them into the document).
    Pdf pdf = examina(poppler::document::load_from_data(&dados));
    pdf.fontes_ilegiveis = fontes.ilegiveis > 0;
    return pdf;
}

Pdf abre_pdf_de(int descritor)
{
    poppler::set_debug_error_function(depuracao, nullptr);
    FontesSemMapa fontes;
    Arquivo mendado;
    const int copia = dup(descritor);
    if (std::FILE *original = copia >= 0 ? fdopen(copia, "rb") : nullptr) {
        fontes = mapeia_fontes(original, mendado, arquivo_temporario);
        std::fclose(original);
    } else if (copia >= 0) {
        close(copia);
    }
    const int ler = mendado ? fileno(mendado.get()) : descritor;
    struct stat info = {};
    auto mapeado = std::make_unique<Mapeado>();
    if (fstat(ler, &info) == 0 && info.st_size > 0 && info.st_size < std::numeric_limits<int>::max()) {
        void *bytes = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, ler, 0);
        if (bytes != MAP_FAILED) {
            mapeado->bytes = static_cast<const char *>(bytes);
            mapeado->tamanho = static_cast<std::size_t>(info.st_size);
        }
    }
    Pdf pdf;
    if (mapeado->bytes != nullptr) {
        poppler::document *aberto =
            poppler::document::load_from_raw_data(mapeado->bytes, static_cast<int>(mapeado->tamanho));
        pdf = examina(aberto);
        pdf.mapeado = std::move(mapeado);
    } else {
        // Nothing to map (an empty file, one too large for poppler's
        // memory reading): poppler reads it by its descriptor's name.
        pdf = examina(poppler::document::load_from_file("/proc/self/fd/" + std::to_string(ler)));
    }
    pdf.fontes_ilegiveis = fontes.ilegiveis > 0;
    return pdf;
}

Mapeado::~Mapeado()
{
    if (bytes != nullptr)
        munmap(const_cast<char *>(bytes), tamanho);
}

void Mapeado::esquece() const
{
    if (bytes != nullptr)
        madvise(const_cast<char *>(bytes), tamanho, MADV_DONTNEED);
}

bool sem_medidas(const PaginaPdf &pagina)
{
    const auto sem_medida = [](double lado) {
        return !std::isfinite(lado) || std::fabs(lado) < menor_lado_de_pagina || std::fabs(lado) > maior_lado_de_pagina;
    };
    return pagina.palavras.empty() && (sem_medida(pagina.largura) || sem_medida(pagina.altura));
}

Percurso percorre_paginas(const Pdf &pdf, Codificacao codificacao, int ultima,
                          const std::function<bool(int)> &escolhida,
                          const std::function<bool(const PaginaPdf &)> &cada)
{
    Percurso percurso;
    if (pdf.leitura != LeituraPdf::lido)
        return percurso;
    const int fim = std::min(ultima, pdf.paginas_declaradas);
    int seguidas = 0;
    for (int numero = 1; numero <= fim && seguidas < faltas_seguidas; ++numero) {
        const std::unique_ptr<poppler::page> pagina(pdf.documento->create_page(numero - 1));
        if (!pagina) {
            ++seguidas;
            ++percurso.ausentes;
            continue;
        }
        seguidas = 0;
        ++percurso.existentes;
        if (!escolhida(numero))
            continue;
        PaginaPdf lida;
        lida.numero = numero;
        const poppler::rectf caixa = pagina->page_rect();
        lida.largura = caixa.width();
        lida.altura = caixa.height();
        lida.palavras = palavras_da_pagina(*pagina, pdf.fontes_ilegiveis, codificacao);
        if (pdf.mapeado && percurso.existentes % paginas_lembradas == 0)
            pdf.mapeado->esquece();
        if (!cada(lida))
            break;
    }
    return percurso;
}

}  // namespace morvane::driver
