// PDFs whose fonts carry no Unicode map, as a client machine sends them to
// a driverless queue: cups-filters' texttopdf, run here as cupsd would run
// it, makes one of a UTF-8 text (a CID TrueType font, Identity-H, no
// ToUnicode), and the PDF reading must give back that text in the code
// page's bytes. Then the same PDF with its font program spoilt, as a
// hostile or careless writer would leave it: its glyph numbers never print.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "case_name.h"
#include "processes.h"

#include "driver/text/layout.h"
#include "driver/pdf/pdf_text.h"

using namespace morvane::driver;

namespace {

const Formato cp850{Codificacao::cp850, 80, FimDeLinha::lf, QuebraDePagina::avanco};

// texttopdf's PDF of `texto`, with the environment a scheduler gives a
// filter of a UTF-8 text job (filter(7)); "" when it fails.
std::string texttopdf(const std::string &texto)
{
    std::string dir = "/tmp/kestrup-texttopdf-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        return {};
    const std::string entrada = dir + "/texto.txt";
    std::ofstream(entrada, std::ios::binary) << texto;
    setenv("CONTENT_TYPE", "text/plain", 1);
    setenv("CHARSET", "utf-8", 1);
    unsetenv("PPD");
    proc::Spawn texttopdf;
    texttopdf.argv = {KESTRUP_TEXTTOPDF, "1", "kestrup", "texto", "1", "", entrada};
    texttopdf.out_path = dir + "/texto.pdf";
    texttopdf.err_path = dir + "/texttopdf.log";
    const pid_t pid = proc::spawn(texttopdf);
    const std::optional<int> status = proc::wait_for(pid, std::chrono::seconds(60));
    const std::string pdf = status == 0 ? proc::slurp(dir + "/texto.pdf") : std::string();
    if (pdf.empty())
        ADD_FAILURE() << KESTRUP_TEXTTOPDF << " failed: " << proc::slurp(dir + "/texttopdf.log");
    if (!pdf.empty())
        std::filesystem::remove_all(dir);
    return pdf;
}

// Each page's words, as the filter's walk reads them.
std::vector<std::vector<Palavra>> paginas_lidas(const std::string &pdf, Codificacao codificacao)
{
    const Pdf lido = abre_pdf(pdf);
    EXPECT_EQ(lido.leitura, LeituraPdf::lido);
    std::vector<std::vector<Palavra>> paginas;
    percorre_paginas(
        lido, codificacao, 1 << 30, [](int) { return true; },
        [&paginas](const PaginaPdf &p) {
            paginas.push_back(p.palavras);
            return true;
        });
    return paginas;
}

std::string imprime(const std::string &pdf) { return converte_paginas(paginas_lidas(pdf, cp850.codificacao), cp850); }

struct Texto {
    const char *what;
    const char *utf8;
    const char *cp850;  // what the printer gets, page end included
};
[[maybe_unused]] void PrintTo(const Texto &c, std::ostream *os) { *os << c.what; }

class FromTexttopdf : public testing::TestWithParam<Texto> {};

TEST_P(FromTexttopdf, PrintsTheTextItWasMadeOf) { EXPECT_EQ(imprime(texttopdf(GetParam().utf8)), GetParam().cp850); }

INSTANTIATE_TEST_SUITE_P(
    Fonts, FromTexttopdf,
    testing::Values(
        Texto{"accents", "Padaria S\u00e3o Jo\u00e3o\nA\u00e7\u00e3o: p\u00e3o de queijo, caf\u00e9 e ma\u00e7\u00e3\n",
              "Padaria S\xc6o Jo\xc6o\nA\x87\xc6o: p\xc6o de queijo, caf\x82 e ma\x87\xc6\n\f"},
        // The font's glyphs 9 to 13: read as code numbers they would fall on
        // tab and line ends, which poppler takes for blanks.
        Texto{"glyphs on the numbers of blanks", "(3) & 'x' * 2\n", "(3) & 'x' * 2\n\f"},
        Texto{"a second page", "um\n\fdois\n", "um\n\fdois\n\f"}),
    CaseName());

// The PDF with each CID font (the TrueType one under texttopdf's Type0
// font) handed to `muda` and written anew as it is otherwise.
using MudaFonte = std::function<void(QPDF &, QPDFObjectHandle)>;
std::string com_fonte(const std::string &pdf, const MudaFonte &muda)
{
    QPDF documento;
    documento.processMemoryFile("texttopdf", pdf.data(), pdf.size());
    int mudadas = 0;
    for (QPDFPageObjectHelper &pagina : QPDFPageDocumentHelper(documento).getAllPages()) {
        for (auto &[nome, fonte] : pagina.getAttribute("/Resources", false).getKey("/Font").ditems()) {
            QPDFObjectHandle cid = fonte.getKey("/DescendantFonts").getArrayItem(0);
            if (cid.getKey("/FontDescriptor").getKey("/FontFile2").isStream()) {
                muda(documento, cid);
                ++mudadas;
            }
        }
    }
    EXPECT_GT(mudadas, 0) << "texttopdf's PDF has no embedded TrueType font";
    std::string escrito;
    Pl_String saida("saida", nullptr, escrito);
    QPDFWriter escritor(documento);
    escritor.setOutputPipeline(&saida);
    escritor.setDecodeLevel(qpdf_dl_none);
    escritor.setCompressStreams(false);
    escritor.write();
    return escrito;
}

QPDFObjectHandle programa(QPDFObjectHandle cid) { return cid.getKey("/FontDescriptor").getKey("/FontFile2"); }

void troca_dados(QPDFObjectHandle fluxo, const std::string &dados)
{
    fluxo.replaceStreamData(dados, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

// A CIDToGIDMap stream: two bytes a code, big-endian, the glyph of each of
// the 65536 codes by `glifo`.
void com_cid_para_glifo(QPDF &documento, QPDFObjectHandle cid, unsigned (*glifo)(unsigned))
{
    std::string mapa;
    for (unsigned codigo = 0; codigo < 0x10000; ++codigo) {
        mapa += static_cast<char>(glifo(codigo) >> 8);
        mapa += static_cast<char>(glifo(codigo) & 0xFF);
    }
    cid.replaceKey("/CIDToGIDMap", QPDFObjectHandle::newStream(&documento, mapa));
}

// `tamanho` zero bytes, deflated.
std::string inflam_para(std::size_t tamanho)
{
    std::string comprimido;
    Pl_String destino("destino", nullptr, comprimido);
    Pl_Flate flate("flate", &destino, Pl_Flate::a_deflate);
    const std::string zeros(1 << 20, '\0');
    for (std::size_t escrito = 0; escrito < tamanho; escrito += zeros.size())
        flate.write(reinterpret_cast<const unsigned char *>(zeros.data()), std::min(zeros.size(), tamanho - escrito));
    flate.finish();
    return comprimido;
}

const char recibo[] = "Padaria S\u00e3o Jo\u00e3o\n";

// The map spelt out as a stream, as some writers give it, reads as the
// identity that texttopdf means by leaving it out.
TEST(Fonts, ACidToGlyphMapStreamIsFollowed)
{
    const std::string pdf = com_fonte(texttopdf(recibo), [](QPDF &documento, QPDFObjectHandle cid) {
        com_cid_para_glifo(documento, cid, [](unsigned codigo) { return codigo; });
    });
    EXPECT_EQ(imprime(pdf), "Padaria S\xc6o Jo\xc6o\n\f");
}

// Beside the text, a line in a second font, whose program is no font: the
// text prints as it would alone, each character of it checked for its font.
TEST(Fonts, AnUnreadableFontLeavesTheOthersText)
{
    const std::string pdf = texttopdf(recibo);
    QPDF documento;
    documento.processMemoryFile("texttopdf", pdf.data(), pdf.size());
    QPDFPageObjectHelper pagina = QPDFPageDocumentHelper(documento).getAllPages().at(0);
    QPDFObjectHandle fontes = pagina.getAttribute("/Resources", false).getKey("/Font");
    QPDFObjectHandle fonte = fontes.getKey(fontes.getKeys().begin()->c_str());
    QPDFObjectHandle descritor = fonte.getKey("/DescendantFonts").getArrayItem(0).getKey("/FontDescriptor").shallowCopy();
    descritor.replaceKey("/FontFile2", QPDFObjectHandle::newStream(&documento, "nao e uma fonte"));
    QPDFObjectHandle cid = fonte.getKey("/DescendantFonts").getArrayItem(0).shallowCopy();
    cid.replaceKey("/FontDescriptor", documento.makeIndirectObject(descritor));
    QPDFObjectHandle ruim = fonte.shallowCopy();
    ruim.replaceKey("/BaseFont", QPDFObjectHandle::newName("/RUIM"));
    ruim.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({documento.makeIndirectObject(cid)}));
    fontes.replaceKey("/KestrupRuim", documento.makeIndirectObject(ruim));
    pagina.addPageContents(
        QPDFObjectHandle::newStream(&documento, "BT /KestrupRuim 12 Tf 18 300 Td <0033004400470044> Tj ET\n"), false);
    std::string escrito;
    Pl_String saida("saida", nullptr, escrito);
    QPDFWriter escritor(documento);
    escritor.setOutputPipeline(&saida);
    escritor.write();
    EXPECT_EQ(imprime(escrito), "Padaria S\xc6o Jo\xc6o\n\f");
}

// Many fonts of one program (a writer may make one a page) read it once,
// so that more of them than the limit of programs still print.
TEST(Fonts, FontsSharingAProgramAreReadPastTheLimit)
{
    const std::string pdf = texttopdf(recibo);
    QPDF documento;
    documento.processMemoryFile("texttopdf", pdf.data(), pdf.size());
    QPDFPageObjectHelper pagina = QPDFPageDocumentHelper(documento).getAllPages().at(0);
    QPDFObjectHandle fontes = pagina.getAttribute("/Resources", false).getKey("/Font");
    const std::string nome = *fontes.getKeys().begin();
    QPDFObjectHandle fonte = fontes.getKey(nome);
    const std::shared_ptr<Buffer> conteudo = pagina.getPageContents().at(0).getStreamData();
    const std::string texto(reinterpret_cast<const char *>(conteudo->getBuffer()), conteudo->getSize());
    constexpr int copias = 40;
    std::string desenho;
    for (int i = 1; i <= copias; ++i) {
        // Each a Type0 font of its own over the same CID font, drawing the
        // page's text again one row lower each time.
        const std::string outra = "/Copia" + std::to_string(i);
        fontes.replaceKey(outra, documento.makeIndirectObject(fonte.shallowCopy()));
        std::string copia = texto;
        for (std::size_t em = copia.find(nome); em != std::string::npos; em = copia.find(nome, em + outra.size()))
            copia.replace(em, nome.size(), outra);
        desenho += "q 1 0 0 1 0 " + std::to_string(-14 * i) + " cm\n" + copia + "\nQ\n";
    }
    pagina.addPageContents(QPDFObjectHandle::newStream(&documento, desenho), false);
    std::string escrito;
    Pl_String saida("saida", nullptr, escrito);
    QPDFWriter escritor(documento);
    escritor.setOutputPipeline(&saida);
    escritor.write();
    std::string linhas;
    for (int i = 0; i <= copias; ++i)
        linhas += "Padaria S\xc6o Jo\xc6o\n";
    EXPECT_EQ(imprime(escrito), linhas + "\f");
}

struct Fonte {
    const char *what;
    MudaFonte muda;
};
[[maybe_unused]] void PrintTo(const Fonte &c, std::ostream *os) { *os << c.what; }

class UnreadableFont : public testing::TestWithParam<Fonte> {};

// A font whose program says nothing gives no text, not its glyph numbers:
// the page is one without text, which the filter refuses as such.
TEST_P(UnreadableFont, GivesAPageWithoutText)
{
    const std::string pdf = com_fonte(texttopdf(recibo), GetParam().muda);
    const std::vector<std::vector<Palavra>> paginas = paginas_lidas(pdf, Codificacao::cp850);
    ASSERT_EQ(paginas.size(), 1U);
    EXPECT_TRUE(paginas[0].empty()) << converte_paginas(paginas, cp850);
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, UnreadableFont,
    testing::Values(
        Fonte{"not a font", [](QPDF &, QPDFObjectHandle cid) { troca_dados(programa(cid), "nao e uma fonte"); }},
        Fonte{"empty", [](QPDF &, QPDFObjectHandle cid) { troca_dados(programa(cid), ""); }},
        // Past the limit of a font program, read no further than that.
        Fonte{"inflating past the limit",
              [](QPDF &, QPDFObjectHandle cid) {
                  programa(cid).replaceStreamData(inflam_para(std::size_t{17} << 20),
                                                  QPDFObjectHandle::newName("/FlateDecode"),
                                                  QPDFObjectHandle::newNull());
              }},
        Fonte{"cut short",
              [](QPDF &, QPDFObjectHandle cid) {
                  const std::shared_ptr<Buffer> dados = programa(cid).getStreamData();
                  troca_dados(programa(cid), std::string(reinterpret_cast<const char *>(dados->getBuffer()), 600));
              }},
        Fonte{"not embedded", [](QPDF &, QPDFObjectHandle cid) { cid.getKey("/FontDescriptor").removeKey("/FontFile2"); }},
        // Every code on the glyph that stands for a missing one.
        Fonte{"every code on glyph 0", [](QPDF &documento, QPDFObjectHandle cid) {
                  com_cid_para_glifo(documento, cid, [](unsigned) { return 0U; });
              }}),
    CaseName());

}  // namespace
