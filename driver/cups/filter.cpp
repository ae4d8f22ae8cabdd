#include "driver/cups/filter.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include <cups/cups.h>
// libcups marks its PPD calls deprecated in favour of the IPP destination
// API, which a filter cannot use: cupsd hands it a PPD and option strings.
// CUPS's own filters still read them this way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include "driver/text/options.h"
#include "texts/catalogue.h"

namespace morvane::driver {

namespace {

// A choice the option has not, and the one the job prints with instead.
void avisa_escolha(const char *opcao, const char *pedida, const Formato &formato)
{
    std::fprintf(stderr, texto_driver::aviso_opcao_fmt, opcao, pedida, opcao, escolha_de(opcao, formato).c_str());
}

// The PPD's choices, defaults and those the job's options marked.
void do_ppd(const char *caminho, int quantas, cups_option_t *opcoes, Formato &formato)
{
    ppd_file_t *ppd = ppdOpenFile(caminho);
    if (ppd == nullptr) {
        int linha = 0;
        const ppd_status_t status = ppdLastError(&linha);
        std::fprintf(stderr, texto_driver::ppd_com_erro_fmt, caminho, ppdErrorString(status), linha);
        return;
    }
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, quantas, opcoes);
    for (const char *opcao : {opcao_codificacao, opcao_colunas, opcao_fim_de_linha, opcao_quebra}) {
        if (const ppd_choice_t *marcada = ppdFindMarkedChoice(ppd, opcao); marcada != nullptr)
            escolhe(opcao, marcada->choice, formato);
        // libcups passes over a choice the PPD has not, leaving the
        // default marked: the user is told, as without a PPD.
        const char *pedida = cupsGetOption(opcao, quantas, opcoes);
        ppd_option_t *o = ppdFindOption(ppd, opcao);
        if (pedida != nullptr && o != nullptr && ppdFindChoice(o, pedida) == nullptr)
            avisa_escolha(opcao, pedida, formato);
    }
    ppdClose(ppd);
}

// The job's page-ranges, or every page (with a WARNING: when the value is
// no list of pages).
Intervalos paginas_do_trabalho(const char *texto_opcoes)
{
    cups_option_t *opcoes = nullptr;
    const int quantas = cupsParseOptions(texto_opcoes, 0, &opcoes);
    Intervalos paginas;
    if (const char *valor = cupsGetOption("page-ranges", quantas, opcoes);
        valor != nullptr && !le_intervalos(valor, paginas))
        std::fprintf(stderr, texto_driver::aviso_paginas_fmt, valor);
    cupsFreeOptions(quantas, opcoes);
    return paginas;
}

}  // namespace

bool le_argumentos(int argc, char *argv[], Trabalho &trabalho)
{
    if (argc != 6 && argc != 7) {
        const char *nome = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
        std::fprintf(stderr, texto_driver::uso_fmt, nome != nullptr ? nome + 1 : argc > 0 ? argv[0] : "filtro");
        return false;
    }
    trabalho.arquivo = argc == 7 ? argv[6] : nullptr;
    // A copies field that is no number counts as one, as in the backend.
    char *fim = nullptr;
    const long copias = std::strtol(argv[4], &fim, 10);
    trabalho.copias = fim != argv[4] && *fim == '\0' && copias >= 1 && copias <= 9999 ? static_cast<int>(copias) : 1;
    trabalho.formato = formato_do_trabalho(argv[5]);
    trabalho.paginas = paginas_do_trabalho(argv[5]);
    return true;
}

Formato formato_do_trabalho(const char *texto_opcoes)
{
    Formato formato;
    cups_option_t *opcoes = nullptr;
    const int quantas = cupsParseOptions(texto_opcoes, 0, &opcoes);
    const char *ppd = std::getenv("PPD");
    if (ppd != nullptr && *ppd != '\0') {
        do_ppd(ppd, quantas, opcoes, formato);
    } else {
        for (const char *opcao : {opcao_codificacao, opcao_colunas, opcao_fim_de_linha, opcao_quebra}) {
            const char *escolha = cupsGetOption(opcao, quantas, opcoes);
            if (escolha != nullptr && !escolhe(opcao, escolha, formato))
                avisa_escolha(opcao, escolha, formato);
        }
    }
    for (int i = 0; i < quantas; ++i) {
        if (opcao_sem_efeito(opcoes[i].name, opcoes[i].value))
            std::fprintf(stderr, texto_driver::aviso_sem_efeito_fmt, opcoes[i].name, opcoes[i].value);
    }
    cupsFreeOptions(quantas, opcoes);
    return formato;
}

int abre_documento(const char *arquivo)
{
    if (arquivo == nullptr)
        return STDIN_FILENO;
    const int fd = open(arquivo, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        std::fprintf(stderr, texto_driver::erro_arquivo_fmt, arquivo, std::strerror(errno));
    return fd;
}

bool le_aos_pedacos(int fd, const std::function<bool(std::string_view)> &pedaco)
{
    std::string bloco(tamanho_do_bloco, '\0');
    for (;;) {
        const ssize_t lidos = read(fd, bloco.data(), bloco.size());
        if (lidos > 0) {
            if (!pedaco(std::string_view(bloco.data(), static_cast<std::size_t>(lidos))))
                return false;
        } else if (lidos == 0) {
            return true;
        } else if (errno != EINTR) {
            std::fprintf(stderr, texto_driver::erro_leitura_fmt, std::strerror(errno));
            return false;
        }
    }
}

bool le_documento_aos_pedacos(const char *arquivo, const std::function<bool(std::string_view)> &pedaco)
{
    const int fd = abre_documento(arquivo);
    if (fd == -1)
        return false;
    const bool ok = le_aos_pedacos(fd, pedaco);
    if (fd != STDIN_FILENO)
        close(fd);
    return ok;
}

bool escreve_saida(std::string_view texto)
{
    while (!texto.empty()) {
        const ssize_t escritos = write(STDOUT_FILENO, texto.data(), texto.size());
        if (escritos < 0) {
            if (errno == EINTR)
                continue;
            // The backend stopped reading: it has said why (a URI naming no
            // port, a cancelled job), and that must stay the state message.
            std::fprintf(stderr, errno == EPIPE ? texto_driver::backend_parou_fmt : texto_driver::erro_escrita_fmt,
                         std::strerror(errno));
            return false;
        }
        texto.remove_prefix(static_cast<std::size_t>(escritos));
    }
    return true;
}

namespace {

// The block to standard output and to the copies' file.
bool escreve_bloco(Entrega &entrega)
{
    if (entrega.bloco.empty())
        return true;
    if (!escreve_saida(entrega.bloco))
        return false;
    if (entrega.copia != nullptr &&
        std::fwrite(entrega.bloco.data(), 1, entrega.bloco.size(), entrega.copia.get()) != entrega.bloco.size()) {
        std::fprintf(stderr, texto_driver::erro_temporario_fmt, std::strerror(errno));
        return false;
    }
    entrega.bloco.clear();
    return true;
}

// The other copies, each read back from the copies' file.
bool escreve_outras_copias(Entrega &entrega)
{
    std::FILE *arquivo = entrega.copia.get();
    if (std::fflush(arquivo) != 0) {
        std::fprintf(stderr, texto_driver::erro_temporario_fmt, std::strerror(errno));
        return false;
    }
    std::string bloco(tamanho_do_bloco, '\0');
    for (int copia = 2; copia <= entrega.copias; ++copia) {
        std::rewind(arquivo);
        std::uintmax_t lidos = 0;
        while (lidos < entrega.bytes) {
            const std::size_t n = std::fread(bloco.data(), 1, bloco.size(), arquivo);
            if (n == 0) {
                std::fprintf(stderr, texto_driver::erro_temporario_fmt,
                             std::ferror(arquivo) ? std::strerror(errno) : texto_driver::temporario_encurtado);
                return false;
            }
            if (!escreve_saida(std::string_view(bloco.data(), n)))
                return false;
            lidos += n;
        }
    }
    return true;
}

}  // namespace

std::FILE *arquivo_temporario()
{
    // glibc's tmpfile() would always use /tmp.
    const char *pasta = std::getenv("TMPDIR");
    const std::string dir = pasta != nullptr && *pasta != '\0' ? pasta : "/tmp";
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd == -1 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string nome = dir + "/kestrup-XXXXXX";
        fd = mkostemp(nome.data(), O_CLOEXEC);
        if (fd != -1)
            unlink(nome.c_str());
    }
    if (fd == -1)
        return nullptr;
    std::FILE *arquivo = fdopen(fd, "w+b");
    if (arquivo == nullptr)
        close(fd);
    return arquivo;
}

bool abre_entrega(const Trabalho &trabalho, Entrega &entrega)
{
    // A backend that stops reading (it failed, or the job was cancelled)
    // is a write error the job's log tells of, not a death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    entrega.copias = trabalho.copias;
    entrega.nome_codificacao = nome_da_codificacao(trabalho.formato.codificacao);
    entrega.colunas = trabalho.formato.colunas;
    entrega.bloco.reserve(tamanho_do_bloco);
    if (entrega.copias > 1) {
        entrega.copia.reset(arquivo_temporario());
        if (entrega.copia == nullptr) {
            std::fprintf(stderr, texto_driver::erro_temporario_fmt, std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool envia(Entrega &entrega, std::string_view texto)
{
    entrega.bytes += texto.size();
    while (!texto.empty()) {
        const std::size_t cabe = std::min(texto.size(), tamanho_do_bloco - entrega.bloco.size());
        entrega.bloco.append(texto.substr(0, cabe));
        texto.remove_prefix(cabe);
        if (entrega.bloco.size() >= tamanho_do_bloco && !escreve_bloco(entrega))
            return false;
    }
    return true;
}

bool envia_agora(Entrega &entrega) { return escreve_bloco(entrega); }

int fecha_entrega(Entrega &entrega, int paginas)
{
    if (entrega.bytes == 0) {
        std::fputs(texto_driver::nada_a_imprimir, stderr);
        return filtro_ok;
    }
    if (!escreve_bloco(entrega))
        return filtro_falhou;
    if (entrega.copias > 1 && !escreve_outras_copias(entrega))
        return filtro_falhou;
    std::fprintf(stderr, texto_driver::convertido_fmt, paginas, entrega.copias,
                 entrega.bytes * static_cast<std::uintmax_t>(entrega.copias), entrega.nome_codificacao.c_str(),
                 entrega.colunas);
    for (int pagina = 1; pagina <= paginas; ++pagina)
        std::fprintf(stderr, texto_driver::pagina_fmt, pagina, entrega.copias);
    return filtro_ok;
}

#pragma GCC diagnostic pop

int roda_filtro(int (*filtra)(int, char *[]), int argc, char *argv[])
{
    try {
        return filtra(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs(texto_driver::erro_memoria, stderr);
        return filtro_falhou;
    }
}

}  // namespace morvane::driver
