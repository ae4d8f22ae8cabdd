#include "driver/pdf/font_map.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Function.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "texts/catalogue.h"

namespace morvane::driver {

namespace {

constexpr std::size_t maximo_programa = std::size_t{16} << 20;
constexpr std::size_t maximo_programas = std::size_t{64} << 20;
// With a map of up to 65536 codes, some 900 KB of CMap each.
constexpr int maximo_fontes = 32;
// Two bytes a code, and codes have two bytes.
constexpr std::size_t maximo_cid_para_glifo = std::size_t{2} << 16;
constexpr char32_t ultimo_caractere = 0x10FFFF;

// A stream's decoded bytes into `dados`, at most `limite` of them: qpdf is
// stopped as soon as there would be more, so a stream that inflates to
// gigabytes costs no more than the limit. True when the stream was whole.
bool le_fluxo(QPDFObjectHandle fluxo, std::size_t limite, std::string &dados)
{
    bool cabe = true;
    Pl_Function saida("kestrup", nullptr, [&](unsigned char const *bytes, std::size_t quantos) {
        if (quantos > limite - dados.size()) {
            cabe = false;
            throw std::length_error("fluxo maior que o limite");
        }
        dados.append(reinterpret_cast<const char *>(bytes), quantos);
    });
    bool inteiro = false;
    try {
        bool filtrado = false;
        inteiro = fluxo.pipeStreamData(&saida, &filtrado, 0, qpdf_dl_generalized, true, false);
    } catch (const std::exception &) {
        inteiro = false;
    }
    return inteiro && cabe;
}

// Visits an object once: shared fonts and forms are found from many pages.
bool primeira_vez(const QPDFObjectHandle &objeto, std::set<QPDFObjGen> &vistos)
{
    return !objeto.isIndirect() || vistos.insert(objeto.getObjGen()).second;
}

// The CID font under a Type0 font that poppler would read by its codes'
// numbers (see the header), if it is one.
std::optional<QPDFObjectHandle> cid_sem_mapa(QPDFObjectHandle fonte)
{
    if (!fonte.isDictionary() || !fonte.getKey("/Subtype").isNameAndEquals("/Type0") || fonte.hasKey("/ToUnicode"))
        return std::nullopt;
    QPDFObjectHandle codificacao = fonte.getKey("/Encoding");
    if (!codificacao.isNameAndEquals("/Identity-H") && !codificacao.isNameAndEquals("/Identity-V"))
        return std::nullopt;
    QPDFObjectHandle descendentes = fonte.getKey("/DescendantFonts");
    if (!descendentes.isArray() || descendentes.getArrayNItems() < 1)
        return std::nullopt;
    QPDFObjectHandle cid = descendentes.getArrayItem(0);
    if (!cid.isDictionary() || !cid.getKey("/Subtype").isNameAndEquals("/CIDFontType2"))
        return std::nullopt;
    QPDFObjectHandle sistema = cid.getKey("/CIDSystemInfo");
    if (!sistema.isDictionary())
        return std::nullopt;
    QPDFObjectHandle ordem = sistema.getKey("/Ordering");
    if (!ordem.isString() || ordem.getStringValue() != "Identity")
        return std::nullopt;
    return cid;
}

struct Achada {
    QPDFObjectHandle fonte;  // the Type0 font, which gets the map
    QPDFObjectHandle cid;    // its CID font, with the program
};

struct Busca {
    std::set<QPDFObjGen> vistos;
    std::vector<QPDFObjectHandle> recursos;  // still to look into
    std::vector<Achada> achadas;
};

// The fonts of one resource dictionary, and the forms it draws, whose
// resources are looked into next.
void busca_nos_recursos(QPDFObjectHandle recursos, Busca &busca)
{
    if (!recursos.isDictionary() || !primeira_vez(recursos, busca.vistos))
        return;
    if (QPDFObjectHandle fontes = recursos.getKey("/Font"); fontes.isDictionary()) {
        for (auto &[nome, fonte] : fontes.ditems()) {
            if (!primeira_vez(fonte, busca.vistos))
                continue;
            if (const std::optional<QPDFObjectHandle> cid = cid_sem_mapa(fonte))
                busca.achadas.push_back({fonte, *cid});
        }
    }
    if (QPDFObjectHandle objetos = recursos.getKey("/XObject"); objetos.isDictionary()) {
        for (auto &[nome, objeto] : objetos.ditems()) {
            if (objeto.isStream() && primeira_vez(objeto, busca.vistos) &&
                objeto.getDict().getKey("/Subtype").isNameAndEquals("/Form"))
                busca.recursos.push_back(objeto.getDict().getKey("/Resources"));
        }
    }
}

// The fonts without a map drawn on the pages, directly or in forms.
std::vector<Achada> acha_fontes(QPDF &pdf)
{
    Busca busca;
    for (QPDFPageObjectHelper &pagina : QPDFPageDocumentHelper(pdf).getAllPages()) {
        busca.recursos.push_back(pagina.getAttribute("/Resources", false));
        while (!busca.recursos.empty()) {
            QPDFObjectHandle recursos = busca.recursos.back();
            busca.recursos.pop_back();
            busca_nos_recursos(recursos, busca);
        }
    }
    return std::move(busca.achadas);
}

// FreeType's library, closed however the reading ends.
struct FechaFreetype {
    void operator()(FT_Library biblioteca) const { FT_Done_FreeType(biblioteca); }
};
using Freetype = std::unique_ptr<std::remove_pointer_t<FT_Library>, FechaFreetype>;
struct FechaFace {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Face = std::unique_ptr<std::remove_pointer_t<FT_Face>, FechaFace>;

bool e_caractere(FT_ULong c)
{
    return c >= 0x20 && (c < 0x7F || c > 0x9F) && (c < 0xD800 || c > 0xDFFF) && c <= ultimo_caractere;
}

// Each glyph's character by the program's Unicode cmap, reversed: of the
// characters drawn with one glyph (a space and a no-break space), the
// lowest. Empty when FreeType cannot read the program or it has no
// Unicode cmap.
std::vector<char32_t> caracteres_dos_glifos(FT_Library biblioteca, const std::string &programa)
{
    FT_Face lida = nullptr;
    if (FT_New_Memory_Face(biblioteca, reinterpret_cast<const FT_Byte *>(programa.data()),
                           static_cast<FT_Long>(programa.size()), 0, &lida) != 0)
        return {};
    const Face face(lida);
    if (FT_Select_Charmap(face.get(), FT_ENCODING_UNICODE) != 0 || face->num_glyphs <= 0)
        return {};
    std::vector<char32_t> caracteres(static_cast<std::size_t>(std::min<FT_Long>(face->num_glyphs, 65536)), 0);
    FT_UInt glifo = 0;
    FT_ULong c = FT_Get_First_Char(face.get(), &glifo);
    while (glifo != 0 && c <= ultimo_caractere) {
        if (glifo < caracteres.size() && caracteres[glifo] == 0 && e_caractere(c))
            caracteres[glifo] = static_cast<char32_t>(c);
        const FT_ULong proximo = FT_Get_Next_Char(face.get(), c, &glifo);
        if (proximo <= c)
            break;
        c = proximo;
    }
    if (std::all_of(caracteres.begin(), caracteres.end(), [](char32_t u) { return u == 0; }))
        return {};
    return caracteres;
}

// Each code's character: the code's glyph by the CIDToGIDMap (a stream of
// two-byte glyph numbers, or the identity), that glyph's character.
std::vector<char32_t> caracteres_dos_codigos(QPDFObjectHandle cid, const std::vector<char32_t> &dos_glifos)
{
    QPDFObjectHandle mapa = cid.getKey("/CIDToGIDMap");
    if (!mapa.isStream())
        return dos_glifos;
    std::string bytes;
    // Codes past the two-byte range cannot occur: what fits is enough.
    le_fluxo(mapa, maximo_cid_para_glifo, bytes);
    std::vector<char32_t> dos_codigos(bytes.size() / 2, 0);
    for (std::size_t codigo = 0; codigo < dos_codigos.size(); ++codigo) {
        const auto glifo = static_cast<std::size_t>(static_cast<unsigned char>(bytes[2 * codigo]) << 8 |
                                                    static_cast<unsigned char>(bytes[2 * codigo + 1]));
        if (glifo < dos_glifos.size())
            dos_codigos[codigo] = dos_glifos[glifo];
    }
    return dos_codigos;
}

void hex(std::string &saida, unsigned valor)
{
    char texto[8];
    std::snprintf(texto, sizeof texto, "%04X", valor & 0xFFFFU);
    saida += texto;
}

// The ToUnicode CMap of two-byte codes: every code of the font's glyphs
// (UTF-16BE, as the format wants), a glyph that has no character in the
// cmap (a ligature, an alternate form) as U+FFFD, which prints as `?`,
// since a code the map leaves out is read by poppler as the character of
// its number. poppler reads the map again on every page that uses the font,
// so it is made as short as it can be: codes whose characters follow one
// another (most of a font's, in the order fonts keep their glyphs) as one
// bfrange each, within one run of 256 codes and of 256 characters as the
// format wants; the others one bfchar each.
std::string cmap_unicode(const std::vector<char32_t> &dos_codigos)
{
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    const std::size_t codigos = std::min<std::size_t>(dos_codigos.size(), 0x10000);
    const auto caractere = [&](std::size_t codigo) {
        return dos_codigos[codigo] != 0 ? dos_codigos[codigo] : char32_t{0xFFFD};
    };
    struct Faixa {
        std::size_t de, ate;
        char32_t u;
    };
    std::vector<Faixa> faixas;
    std::vector<Faixa> sozinhos;
    for (std::size_t codigo = 0; codigo < codigos;) {
        const char32_t u = caractere(codigo);
        std::size_t ate = codigo;
        while (u <= 0xFFFF && ate + 1 < codigos && ((ate + 1) & 0xFF) != 0 &&
               ((u + (ate + 1 - codigo)) & 0xFF) != 0 && caractere(ate + 1) == u + (ate + 1 - codigo))
            ++ate;
        (ate > codigo ? faixas : sozinhos).push_back(Faixa{codigo, ate, u});
        codigo = ate + 1;
    }
    const auto destino = [&](char32_t u) {
        cmap += '<';
        if (u > 0xFFFF) {
            hex(cmap, 0xD800 + ((u - 0x10000) >> 10));
            hex(cmap, 0xDC00 + ((u - 0x10000) & 0x3FF));
        } else {
            hex(cmap, u);
        }
        cmap += ">\n";
    };
    // The format allows at most 100 entries a block.
    const auto blocos = [&](const std::vector<Faixa> &entradas, const std::string &nome, bool faixa) {
        std::size_t feitas = 0;
        while (feitas != entradas.size()) {
            const std::size_t fim = std::min(entradas.size(), feitas + 100);
            cmap += std::to_string(fim - feitas) + " begin" + nome + "\n";
            for (; feitas != fim; ++feitas) {
                cmap += '<';
                hex(cmap, static_cast<unsigned>(entradas[feitas].de));
                if (faixa) {
                    cmap += "> <";
                    hex(cmap, static_cast<unsigned>(entradas[feitas].ate));
                }
                cmap += "> ";
                destino(entradas[feitas].u);
            }
            cmap += "end" + nome + "\n";
        }
    };
    blocos(sozinhos, "bfchar", false);
    blocos(faixas, "bfrange", true);
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

// The map of one font, from its program; empty when there is none to be
// had within what is left of the reading's budget.
std::vector<char32_t> mapa_da_fonte(FT_Library biblioteca, QPDFObjectHandle cid, std::size_t &restante)
{
    QPDFObjectHandle descritor = cid.getKey("/FontDescriptor");
    if (!descritor.isDictionary())
        return {};
    QPDFObjectHandle arquivo = descritor.getKey("/FontFile2");
    if (!arquivo.isStream())
        return {};
    std::string programa;
    const bool inteiro = le_fluxo(arquivo, std::min(maximo_programa, restante), programa);
    restante -= std::min(restante, inteiro ? programa.size() : std::min(maximo_programa, restante));
    if (!inteiro)
        return {};
    const std::vector<char32_t> dos_glifos = caracteres_dos_glifos(biblioteca, programa);
    if (dos_glifos.empty())
        return {};
    std::vector<char32_t> dos_codigos = caracteres_dos_codigos(cid, dos_glifos);
    if (std::all_of(dos_codigos.begin(), dos_codigos.end(), [](char32_t u) { return u == 0; }))
        return {};
    return dos_codigos;
}

// The fonts' programs read so far: many Type0 fonts (one a page, say) may
// share one program, which is read once and counts once against the limits.
struct Leitura {
    FT_Library biblioteca = nullptr;
    std::size_t restante = maximo_programas;
    int lidos = 0;
    // By the program's stream and the CIDToGIDMap's: the ToUnicode map they
    // gave, or none.
    std::map<std::pair<QPDFObjGen, QPDFObjGen>, std::optional<QPDFObjectHandle>> por_programa;
};

// The ToUnicode stream of a font's program and code map; none when they
// give no characters, or the limits are spent.
std::optional<QPDFObjectHandle> cmap_da_fonte(QPDF &pdf, Achada achada, const std::string &nome, Leitura &leitura)
{
    QPDFObjectHandle descritor = achada.cid.getKey("/FontDescriptor");
    QPDFObjectHandle programa = descritor.isDictionary() ? descritor.getKey("/FontFile2") : descritor;
    const std::pair<QPDFObjGen, QPDFObjGen> chave{programa.getObjGen(), achada.cid.getKey("/CIDToGIDMap").getObjGen()};
    if (const auto lida = leitura.por_programa.find(chave); lida != leitura.por_programa.end())
        return lida->second;
    std::optional<QPDFObjectHandle> cmap;
    // Past the limit a program is not read, and its codes are no text.
    if (leitura.lidos++ < maximo_fontes) {
        const std::vector<char32_t> mapa = mapa_da_fonte(leitura.biblioteca, achada.cid, leitura.restante);
        if (!mapa.empty())
            cmap = QPDFObjectHandle::newStream(&pdf, cmap_unicode(mapa));
    }
    if (cmap)
        std::fprintf(stderr, texto_driver::depuracao_fonte_lida_fmt, nome.c_str());
    else
        std::fprintf(stderr, texto_driver::depuracao_fonte_ilegivel_fmt, nome.c_str());
    leitura.por_programa.emplace(chave, cmap);
    return cmap;
}

std::string nome_da_fonte(QPDFObjectHandle fonte)
{
    QPDFObjectHandle nome = fonte.getKey("/BaseFont");
    return nome.isName() ? nome.getName().substr(1) : std::string("?");
}

}  // namespace

namespace {

// Nothing of qpdf's reaches standard error (cupsd reads it) or standard
// output (the printer's).
void calado(QPDF &pdf)
{
    const std::shared_ptr<QPDFLogger> registro = QPDFLogger::create();
    registro->setInfo(registro->discard());
    registro->setWarn(registro->discard());
    registro->setError(registro->discard());
    pdf.setLogger(registro);
    pdf.setSuppressWarnings(true);
}

// The fonts of the document qpdf read given their maps (or marked); false
// when there was none to mend.
bool mendado(QPDF &pdf, FontesSemMapa &resultado, std::vector<QPDFObjectHandle> &mudados)
{
    const std::vector<Achada> achadas = acha_fontes(pdf);
    if (achadas.empty())
        return false;
    FT_Library iniciada = nullptr;
    if (FT_Init_FreeType(&iniciada) != 0)
        return false;
    const Freetype biblioteca(iniciada);
    Leitura leitura;
    leitura.biblioteca = biblioteca.get();
    for (const Achada &achada : achadas) {
        const std::string nome = nome_da_fonte(achada.fonte);
        const std::optional<QPDFObjectHandle> cmap = cmap_da_fonte(pdf, achada, nome, leitura);
        QPDFObjectHandle fonte = achada.fonte;
        mudados.push_back(fonte);
        if (cmap) {
            ++resultado.lidas;
            fonte.replaceKey("/ToUnicode", *cmap);
            mudados.push_back(*cmap);
        } else {
            // A ToUnicode map leaves poppler its own reading for the
            // codes it does not list, so the font is marked instead.
            ++resultado.ilegiveis;
            fonte.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + std::string(prefixo_fonte_ilegivel) + nome));
        }
    }
    return true;
}

// The mended objects as an update appended to the document as it came
// (PDF's incremental update: the objects again, their cross references, a
// trailer pointing back to the document's own): poppler reads the document
// as mended, and nothing of it but its last kilobyte is read again here,
// where writing it anew would copy every stream of every page before the
// first could be read. `cauda` is the document's end, `tamanho` its size;
// the update starts with a line end of its own. False, `apendice` empty,
// when the document is not one for it (encrypted, repaired by qpdf, its
// last cross references a stream, a font that is no object of its own):
// it is written anew then.
bool acrescimo(QPDF &pdf, std::vector<QPDFObjectHandle> mudados, std::string_view cauda, std::uintmax_t tamanho,
               std::string &apendice)
{
    apendice.clear();
    if (pdf.isEncrypted() || pdf.anyWarnings())
        return false;
    const std::size_t marca = cauda.rfind("startxref");
    if (marca == std::string_view::npos)
        return false;
    const std::uintmax_t anterior = std::strtoumax(std::string(cauda.substr(marca + 9, 32)).c_str(), nullptr, 10);
    QPDFObjectHandle trailer = pdf.getTrailer();
    if (anterior == 0 || anterior >= tamanho || trailer.hasKey("/XRefStm") || trailer.hasKey("/W") ||
        !trailer.getKey("/Size").isInteger())
        return false;
    std::sort(mudados.begin(), mudados.end(), [](const QPDFObjectHandle &a, const QPDFObjectHandle &b) {
        return a.getObjGen() < b.getObjGen();
    });
    mudados.erase(std::unique(mudados.begin(), mudados.end(),
                              [](const QPDFObjectHandle &a, const QPDFObjectHandle &b) {
                                  return a.getObjGen() == b.getObjGen();
                              }),
                  mudados.end());
    long long tamanho_da_tabela = trailer.getKey("/Size").getIntValue();
    std::vector<std::pair<QPDFObjGen, std::uintmax_t>> onde;
    apendice = "\n";
    for (QPDFObjectHandle &objeto : mudados) {
        if (!objeto.isIndirect()) {
            apendice.clear();
            return false;
        }
        const QPDFObjGen og = objeto.getObjGen();
        onde.emplace_back(og, tamanho + apendice.size());
        tamanho_da_tabela = std::max<long long>(tamanho_da_tabela, og.getObj() + 1LL);
        apendice += std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " obj\n";
        if (objeto.isStream()) {
            const std::shared_ptr<Buffer> dados = objeto.getRawStreamData();
            apendice += "<< /Length " + std::to_string(dados->getSize()) + " >>\nstream\n";
            apendice.append(reinterpret_cast<const char *>(dados->getBuffer()), dados->getSize());
            apendice += "\nendstream";
        } else {
            apendice += objeto.unparseResolved();
        }
        apendice += "\nendobj\n";
    }
    const std::uintmax_t tabela = tamanho + apendice.size();
    apendice += "xref\n";
    for (const auto &[og, posicao] : onde) {
        char linha[64];
        std::snprintf(linha, sizeof linha, "%d 1\n%010ju %05d n \n", og.getObj(), posicao, og.getGen());
        apendice += linha;
    }
    QPDFObjectHandle novo = trailer.shallowCopy();
    novo.replaceKey("/Size", QPDFObjectHandle::newInteger(tamanho_da_tabela));
    novo.replaceKey("/Prev", QPDFObjectHandle::newInteger(static_cast<long long>(anterior)));
    apendice += "trailer\n" + novo.unparse() + "\nstartxref\n" + std::to_string(tabela) + "\n%%EOF\n";
    return true;
}

// The document as it came, then the update.
void copia_com_acrescimo(std::FILE *documento, std::FILE *saida, const std::string &apendice)
{
    std::rewind(documento);
    std::string bloco(std::size_t{1} << 16, '\0');
    while (const std::size_t n = std::fread(bloco.data(), 1, bloco.size(), documento)) {
        if (std::fwrite(bloco.data(), 1, n, saida) != n)
            throw std::runtime_error("arquivo temporario");
    }
    if (std::ferror(documento) || std::fwrite(apendice.data(), 1, apendice.size(), saida) != apendice.size())
        throw std::runtime_error("arquivo temporario");
}

// The streams as they came: nothing decoded, nothing compressed.
void escreve_como_veio(QPDFWriter &escritor)
{
    escritor.setDecodeLevel(qpdf_dl_none);
    escritor.setCompressStreams(false);
    escritor.setObjectStreamMode(qpdf_o_preserve);
    escritor.write();
}

}  // namespace

FontesSemMapa mapeia_fontes(std::string &documento)
{
    FontesSemMapa resultado;
    try {
        QPDF pdf;
        calado(pdf);
        pdf.processMemoryFile("documento", documento.data(), documento.size());
        std::vector<QPDFObjectHandle> mudados;
        if (!mendado(pdf, resultado, mudados))
            return resultado;
        const std::string_view todo(documento);
        std::string apendice;
        if (acrescimo(pdf, mudados, todo.substr(todo.size() - std::min<std::size_t>(todo.size(), 1024)),
                      documento.size(), apendice)) {
            documento += apendice;
            return resultado;
        }
        std::string mendado;
        Pl_String saida("documento", nullptr, mendado);
        QPDFWriter escritor(pdf);
        escritor.setOutputPipeline(&saida);
        escreve_como_veio(escritor);
        documento.swap(mendado);
    } catch (const std::exception &e) {
        // The document as it came: poppler reads, repairs or refuses it.
        std::fprintf(stderr, texto_driver::depuracao_qpdf_fmt, e.what());
        return {};
    }
    return resultado;
}

FontesSemMapa mapeia_fontes(std::FILE *documento, Arquivo &mendado_em,
                            std::FILE *(*temporario)())
{
    FontesSemMapa resultado;
    mendado_em.reset();
    try {
        QPDF pdf;
        calado(pdf);
        pdf.processFile("documento", documento, false);
        std::vector<QPDFObjectHandle> mudados;
        if (!mendado(pdf, resultado, mudados))
            return resultado;
        Arquivo saida(temporario());
        if (saida == nullptr)
            throw std::runtime_error("sem arquivo temporario");
        std::string apendice;
        if (std::fseek(documento, 0, SEEK_END) == 0) {
            const long tamanho = std::ftell(documento);
            std::string cauda(static_cast<std::size_t>(std::min(tamanho, 1024L)), '\0');
            if (tamanho > 0 && std::fseek(documento, tamanho - static_cast<long>(cauda.size()), SEEK_SET) == 0 &&
                std::fread(cauda.data(), 1, cauda.size(), documento) == cauda.size() &&
                acrescimo(pdf, mudados, cauda, static_cast<std::uintmax_t>(tamanho), apendice))
                copia_com_acrescimo(documento, saida.get(), apendice);
        }
        if (apendice.empty()) {
            QPDFWriter escritor(pdf, "documento", saida.get(), false);
            escreve_como_veio(escritor);
        }
        if (std::fflush(saida.get()) != 0)
            throw std::runtime_error("arquivo temporario");
        mendado_em = std::move(saida);
    } catch (const std::exception &e) {
        std::fprintf(stderr, texto_driver::depuracao_qpdf_fmt, e.what());
        mendado_em.reset();
        return {};
    }
    return resultado;
}

}  // namespace morvane::driver
