#include "pdf_text.h"

#include <cstdio>
#include <memory>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "texts.h"

namespace {

void depuracao(const std::string &mensagem, [[maybe_unused]] void *contexto)
{
    std::fprintf(stderr, texto_driver::depuracao_pdf_fmt, mensagem.c_str());
}

std::u32string texto_da_caixa(const poppler::text_box &caixa, Codificacao codificacao)
{
    const poppler::byte_array utf8 = caixa.text().to_utf8();
    return translitera(decodifica_utf8(std::string_view(utf8.data(), utf8.size())), codificacao);
}

}  // namespace

TextoPdf le_pdf(std::string bytes, Codificacao codificacao)
{
    poppler::set_debug_error_function(depuracao, nullptr);
    TextoPdf texto;
    poppler::byte_array dados(bytes.begin(), bytes.end());
    bytes.clear();
    bytes.shrink_to_fit();
    const std::unique_ptr<poppler::document> documento(poppler::document::load_from_data(&dados));
    if (!documento) {
        // Not a PDF poppler can read, even after rebuilding its cross
        // references. An encrypted one comes back locked instead.
        texto.leitura = LeituraPdf::danificado;
        return texto;
    }
    if (documento->is_locked()) {
        texto.leitura = LeituraPdf::protegido;
        return texto;
    }
    const int paginas = documento->pages();
    if (paginas <= 0) {
        texto.leitura = LeituraPdf::danificado;
        return texto;
    }
    texto.leitura = LeituraPdf::lido;
    texto.paginas.resize(static_cast<std::size_t>(paginas));
    for (int i = 0; i < paginas; ++i) {
        const std::unique_ptr<poppler::page> pagina(documento->create_page(i));
        if (!pagina)
            continue;
        for (const poppler::text_box &caixa : pagina->text_list()) {
            Palavra palavra;
            palavra.texto = texto_da_caixa(caixa, codificacao);
            if (palavra.texto.find_first_not_of(U' ') == std::u32string::npos)
                continue;
            const poppler::rectf r = caixa.bbox();
            palavra.x0 = r.left();
            palavra.x1 = r.right();
            palavra.y0 = r.top();
            palavra.y1 = r.bottom();
            palavra.espaco_depois = caixa.has_space_after();
            texto.paginas[static_cast<std::size_t>(i)].push_back(std::move(palavra));
        }
    }
    return texto;
}
