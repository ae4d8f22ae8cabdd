// The PDF job's one walk (passa_pdf) on documents read from their file
// (abre_pdf_de), where the walk decides as pages come what the two walks
// used to decide first: each page's text handed on as it is made, in order;
// blank pages before the first with text held back and sent with it; a
// document whose every page is blank or damaged refused at its end with
// nothing sent; a page of absurd size told from a page of images. And a
// texttopdf document of many pages sharing one font without a Unicode map,
// its map recovered once and read on every page.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "case_name.h"
#include "processes.h"

#include "driver/pdf/pdf_job.h"
#include "driver/pdf/pdf_text.h"

using namespace morvane::driver;

namespace {

const Formato cp850{Codificacao::cp850, 80, FimDeLinha::lf, QuebraDePagina::avanco};

// A scratch directory of the test's, gone with it.
struct Scratch {
    std::string dir;
    Scratch()
    {
        dir = "/tmp/kestrup-one-walk-XXXXXX";
        if (mkdtemp(dir.data()) == nullptr)
            ADD_FAILURE() << "no scratch directory";
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    std::string write(const std::string &name, const std::string &bytes) const
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// A PDF of one page per entry: its MediaBox, and the text it shows in
// Helvetica (none: an empty page).
struct Pagina {
    std::string caixa;
    std::string texto;
};
std::string pdf_de(const std::vector<Pagina> &paginas)
{
    std::vector<std::string> objetos = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string filhos;
    for (const Pagina &p : paginas) {
        const std::string conteudo = p.texto.empty() ? "" : "BT /F1 12 Tf 72 720 Td (" + p.texto + ") Tj ET";
        objetos.push_back("<< /Length " + std::to_string(conteudo.size()) + " >>\nstream\n" + conteudo +
                          "\nendstream");
        const std::size_t fluxo = objetos.size();
        objetos.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + p.caixa +
                          "] /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(fluxo) + " 0 R >>");
        filhos += std::to_string(objetos.size()) + " 0 R ";
    }
    objetos[1] = "<< /Type /Pages /Kids [" + filhos + "] /Count " + std::to_string(paginas.size()) + " >>";
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> onde;
    for (std::size_t i = 0; i < objetos.size(); ++i) {
        onde.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objetos[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objetos.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t o : onde) {
        char linha[32];
        std::snprintf(linha, sizeof linha, "%010zu 00000 n \n", o);
        pdf += linha;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objetos.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// What the walk handed on, one entry a call, and what it said.
struct Caminhada {
    std::vector<std::string> enviados;
    PassagemPdf passagem;
};
Caminhada caminha(const std::string &path, const Formato &formato = cp850)
{
    Caminhada c;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    const Pdf pdf = abre_pdf_de(fd);
    close(fd);
    EXPECT_EQ(pdf.leitura, LeituraPdf::lido);
    c.passagem = passa_pdf(pdf, formato, {}, [&c](std::string_view texto) {
        c.enviados.emplace_back(texto);
        return true;
    });
    return c;
}

std::string juntos(const std::vector<std::string> &partes)
{
    std::string todos;
    for (const std::string &p : partes)
        todos += p;
    return todos;
}

const std::string a4 = "0 0 595 842";
const std::string googol = "0 0 595 1" + std::string(300, '0');

struct Walk {
    const char *what;
    std::vector<Pagina> paginas;
    std::vector<std::string> sent;  // each call of `envia`, in order
    const char *erro_has;           // nullptr: printed
    const char *aviso_has;          // nullptr: no warning
};
[[maybe_unused]] void PrintTo(const Walk &c, std::ostream *os) { *os << c.what; }

class OneWalk : public testing::TestWithParam<Walk> {};

TEST_P(OneWalk, SendsAsPagesComeAndDecidesAtTheEnd)
{
    const Walk &c = GetParam();
    const Scratch scratch;
    const Caminhada w = caminha(scratch.write("doc.pdf", pdf_de(c.paginas)));
    EXPECT_EQ(w.enviados, c.sent);
    if (c.erro_has == nullptr) {
        EXPECT_EQ(w.passagem.erro, "");
        EXPECT_EQ(w.passagem.impressas, static_cast<int>(c.paginas.size()));
    } else {
        EXPECT_NE(w.passagem.erro.find(c.erro_has), std::string::npos) << w.passagem.erro;
    }
    const std::string avisos = juntos(w.passagem.avisos);
    if (c.aviso_has == nullptr) {
        EXPECT_EQ(avisos, "");
    } else {
        EXPECT_NE(avisos.find(c.aviso_has), std::string::npos) << avisos;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pdf, OneWalk,
    testing::Values(
        Walk{"each page on its own", {{a4, "um"}, {a4, "dois"}, {a4, "tres"}}, {"um\n\f", "dois\n\f", "tres\n\f"},
             nullptr, nullptr},
        // Sent with the first page that shows text, never before it.
        Walk{"blank pages first", {{a4, ""}, {a4, ""}, {a4, "tres"}, {a4, ""}}, {"\f\ftres\n\f", "\f"}, nullptr,
             "3 de 4 paginas sem texto"},
        Walk{"no page with text", {{a4, ""}, {a4, ""}}, {}, "PDF sem texto", nullptr},
        // A box of 1 followed by 300 zeros: poppler loses the text on it.
        Walk{"a page of absurd size", {{googol, "perdido"}}, {}, "a pagina 1 mede 595 x 1e+300 pontos, medida impossivel",
             nullptr},
        Walk{"a page of absurd size among good ones", {{a4, "um"}, {googol, "perdido"}}, {"um\n\f", "\f"}, nullptr,
             "1 de 2 paginas danificadas"},
        Walk{"a page too small among blank ones", {{a4, ""}, {"0 0 1 1", ""}}, {}, "a pagina 2 mede 1 x 1 pontos, pequena",
             nullptr}),
    CaseName());

// texttopdf's PDF of `texto` (a CID TrueType font, no ToUnicode), as a
// scheduler runs it for a UTF-8 text job; "" when it fails.
std::string texttopdf(const Scratch &scratch, const std::string &texto)
{
    const std::string entrada = scratch.write("texto.txt", texto);
    setenv("CONTENT_TYPE", "text/plain", 1);
    setenv("CHARSET", "utf-8", 1);
    unsetenv("PPD");
    proc::Spawn texttopdf;
    texttopdf.argv = {KESTRUP_TEXTTOPDF, "1", "kestrup", "texto", "1", "", entrada};
    texttopdf.out_path = scratch.dir + "/texto.pdf";
    texttopdf.err_path = scratch.dir + "/texttopdf.log";
    const std::optional<int> status = proc::wait_for(proc::spawn(texttopdf), std::chrono::seconds(60));
    EXPECT_EQ(status, 0) << proc::slurp(scratch.dir + "/texttopdf.log");
    return status == 0 ? texttopdf.out_path : std::string();
}

// The same PDF with its objects packed in object streams by qpdf: its
// cross references are a stream, which the mended fonts cannot be appended
// to as an update, so the document is written anew.
std::string em_fluxos_de_objetos(const Scratch &scratch, const std::string &pdf)
{
    proc::Spawn qpdf;
    qpdf.argv = {"/usr/bin/qpdf", "--object-streams=generate", pdf, scratch.dir + "/fluxos.pdf"};
    qpdf.err_path = scratch.dir + "/qpdf.log";
    const std::optional<int> status = proc::wait_for(proc::spawn(qpdf), std::chrono::seconds(60));
    EXPECT_EQ(status, 0) << proc::slurp(qpdf.err_path);
    return scratch.dir + "/fluxos.pdf";
}

// One font over forty pages: every page's text exact, each page handed on
// by itself; the mended fonts appended to the document, or the document
// written anew.
TEST(OneWalkFonts, AFontSharedByManyPages)
{
    const Scratch scratch;
    std::string texto;
    std::vector<std::string> paginas;
    for (int n = 1; n <= 40; ++n) {
        const std::string numero = std::to_string(n);
        texto += "P\u00e1gina " + numero + ": a\u00e7\u00e3o, p\u00e3o e caf\u00e9\n\f";
        paginas.push_back("P\xa0gina " + numero + ": a\x87\xc6o, p\xc6o e caf\x82\n\f");
    }
    const std::string pdf = texttopdf(scratch, texto);
    ASSERT_FALSE(pdf.empty());
    for (const std::string &lido : {pdf, em_fluxos_de_objetos(scratch, pdf)}) {
        const Caminhada w = caminha(lido);
        EXPECT_EQ(w.passagem.erro, "") << lido;
        EXPECT_EQ(w.enviados, paginas) << lido;
    }
}

}  // namespace
