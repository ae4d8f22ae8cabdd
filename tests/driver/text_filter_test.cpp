// The text filter as cupsd runs it, on documents made here as it reads
// them: a large text and many copies within a small address space (the
// filter's memory must not grow with either), a document with nothing to
// show, and the failures it must end with a line for, not an abort.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"


namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizado = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitizado = true;
#else
constexpr bool sanitizado = false;
#endif
#else
constexpr bool sanitizado = false;
#endif

struct Resultado {
    int status = -1;               // exit status, 128+n for a signal
    unsigned long long bytes = 0;  // of standard output
    unsigned long long avancos = 0;  // form feeds among them
    std::string inicio;            // its first 128 bytes
    std::string erros;             // standard error
};

// The filter with `argv` (after its name), standard input fed by `gera`
// (called until it returns false, each call appending to its buffer),
// standard output counted as it comes, under an address-space limit when
// `limite` is not 0.
Resultado roda(const std::vector<std::string> &args, const std::function<bool(std::string &)> &gera,
               rlim_t limite = 0, const char *saida_em = nullptr, const char *tmpdir = nullptr)
{
    int entrada[2], saida[2], erros[2];
    if (pipe(entrada) != 0 || pipe(saida) != 0 || pipe(erros) != 0)
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(entrada[0], 0);
        if (saida_em != nullptr && *saida_em != '\0')
            dup2(open(saida_em, O_WRONLY), 1);
        else
            dup2(saida[1], 1);
        dup2(erros[1], 2);
        for (int fd : {entrada[0], entrada[1], saida[0], saida[1], erros[0], erros[1]})
            close(fd);
        if (limite != 0) {
            const rlimit r{limite, limite};
            setrlimit(RLIMIT_AS, &r);
        }
        unsetenv("PPD");
        if (tmpdir != nullptr)
            setenv("TMPDIR", tmpdir, 1);
        std::vector<char *> argv{const_cast<char *>(KESTRUP_TEXT_FILTER)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(entrada[0]);
    close(saida[1]);
    close(erros[1]);
    // "" for a backend that has gone: nobody reads the filter's output.
    if (saida_em != nullptr && *saida_em == '\0') {
        close(saida[0]);
        saida[0] = -1;
    }
    // Never blocked in a write while the filter waits for its output to be
    // read; a filter that stopped reading is no SIGPIPE here.
    fcntl(entrada[1], F_SETFL, O_NONBLOCK);
    signal(SIGPIPE, SIG_IGN);
    Resultado r;
    std::string pendente;
    std::size_t enviado = 0;
    bool gerando = true;
    int para_filtro = entrada[1];
    std::vector<char> bloco(65536);
    int abertos = saida[0] >= 0 ? 2 : 1;
    while (abertos > 0 || para_filtro >= 0) {
        if (para_filtro >= 0 && enviado == pendente.size()) {
            pendente.clear();
            enviado = 0;
            while (gerando && pendente.size() < 65536)
                gerando = gera(pendente);
            if (pendente.empty()) {
                close(para_filtro);
                para_filtro = -1;
            }
        }
        pollfd fds[3] = {{saida[0], POLLIN, 0}, {erros[0], POLLIN, 0}, {para_filtro, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = read(fds[i].fd, bloco.data(), bloco.size());
            if (n <= 0) {
                close(fds[i].fd);
                (i == 0 ? saida[0] : erros[0]) = -1;
                --abertos;
                continue;
            }
            if (i == 1) {
                r.erros.append(bloco.data(), static_cast<std::size_t>(n));
                continue;
            }
            const auto lidos = static_cast<std::size_t>(n);
            if (r.inicio.size() < 128)
                r.inicio.append(bloco.data(), std::min(lidos, 128 - r.inicio.size()));
            r.bytes += static_cast<unsigned long long>(n);
            r.avancos += static_cast<unsigned long long>(std::count(bloco.data(), bloco.data() + n, '\f'));
        }
        if (para_filtro >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = write(para_filtro, pendente.data() + enviado, pendente.size() - enviado);
            if (n < 0 && errno == EAGAIN) {
                continue;
            } else if (n < 0) {
                // The filter stopped reading (it failed): nothing more to give.
                close(para_filtro);
                para_filtro = -1;
            } else {
                enviado += static_cast<std::size_t>(n);
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// `quantas` copies of a line of `tamanho` bytes (its line end included).
std::function<bool(std::string &)> linhas(unsigned long long quantas, std::size_t tamanho)
{
    auto feitas = std::make_shared<unsigned long long>(0);
    const std::string linha = std::string(tamanho - 1, 'a') + "\n";
    return [=](std::string &b) {
        if (*feitas == quantas)
            return false;
        b += linha;
        return ++*feitas < quantas;
    };
}

std::function<bool(std::string &)> uma_vez(std::string texto)
{
    return [texto](std::string &b) {
        b += texto;
        return false;
    };
}

// Well past the filter's own needs (libcups and its libraries take most),
// far below what holding the document or its copies would.
constexpr rlim_t pouca_memoria = 64ULL * 1024 * 1024;

TEST(TextFilter, FiftyMegabytesInALittleMemory)
{
    if (sanitizado)
        GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    // 50 MB of 64-byte lines: each prints as it is, and the page's form feed.
    const unsigned long long quantas = 50ULL * 1024 * 1024 / 64;
    const Resultado r = roda({"1", "u", "t", "1", ""}, linhas(quantas, 64), pouca_memoria);
    EXPECT_EQ(r.status, 0) << r.erros;
    EXPECT_EQ(r.bytes, quantas * 64 + 1);
    EXPECT_EQ(r.avancos, 1U);
}

TEST(TextFilter, ManyCopiesFromStandardInputInALittleMemory)
{
    if (sanitizado)
        GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    // 1 MB, 200 times: each copy whole, one after another.
    const unsigned long long quantas = 1024 * 1024 / 64;
    const Resultado r = roda({"1", "u", "t", "200", ""}, linhas(quantas, 64), pouca_memoria);
    EXPECT_EQ(r.status, 0) << r.erros;
    EXPECT_EQ(r.bytes, 200 * (quantas * 64 + 1));
    EXPECT_EQ(r.avancos, 200U);
    // One page a copy, for cupsd's page count.
    EXPECT_NE(r.erros.find("PAGE: 1 200\n"), std::string::npos) << r.erros;
}

TEST(TextFilter, ALineOfEightMegabytesInALittleMemory)
{
    if (sanitizado)
        GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    // No line end at all: 8 MB of one word, cut at the edge into full lines.
    const std::size_t tamanho = 8 * 1024 * 1024;
    const Resultado r = roda({"1", "u", "t", "1", "Columns=64"}, uma_vez(std::string(tamanho, 'x')), pouca_memoria);
    EXPECT_EQ(r.status, 0) << r.erros;
    EXPECT_EQ(r.bytes, tamanho + tamanho / 64 + 1);
    EXPECT_EQ(r.inicio.substr(0, 65), std::string(64, 'x') + "\n");
}

struct Vazio {
    const char *what;
    std::string documento;
    const char *copias;
};
[[maybe_unused]] void PrintTo(const Vazio &c, std::ostream *os) { *os << c.what; }

class NothingToPrint : public testing::TestWithParam<Vazio> {};

// Nothing reaches the backend, which then opens no port; the job's log
// says why.
TEST_P(NothingToPrint, SendsNothingAndSaysSo)
{
    const Vazio &c = GetParam();
    const Resultado r = roda({"1", "u", "t", c.copias, "page-ranges=1"}, uma_vez(c.documento));
    EXPECT_EQ(r.status, 0) << r.erros;
    EXPECT_EQ(r.bytes, 0U);
    EXPECT_NE(r.erros.find("INFO: Documento sem nada a imprimir"), std::string::npos) << r.erros;
    EXPECT_EQ(r.erros.find("PAGE:"), std::string::npos) << r.erros;
}

INSTANTIATE_TEST_SUITE_P(
    Text, NothingToPrint,
    testing::Values(Vazio{"empty", "", "1"}, Vazio{"a byte-order mark", "\xef\xbb\xbf", "3"},
                    // More blank lines than the filter holds in memory.
                    Vazio{"two megabytes of line ends", std::string(2 * 1024 * 1024, '\n'), "2"},
                    Vazio{"no chosen page has anything", "\f\fdois", "1"}),
    CaseName());

// The blank lines held back while nothing showed go out first, in order,
// when something does: here past the part held in memory.
TEST(TextFilter, TheBlankStartOfALongDocumentStays)
{
    const std::string inicio(3 * 1024 * 1024, '\n');
    const Resultado r = roda({"1", "u", "t", "1", ""}, uma_vez(inicio + "fim\n"));
    EXPECT_EQ(r.status, 0) << r.erros;
    EXPECT_EQ(r.bytes, inicio.size() + 5);
    EXPECT_EQ(r.inicio, std::string(128, '\n'));
}

struct Falha {
    const char *what;
    const char *saida_em;  // standard output, or the test's pipe; "" for a pipe nobody reads
    const char *tmpdir;
    const char *copias;
    const char *erro;
};
[[maybe_unused]] void PrintTo(const Falha &c, std::ostream *os) { *os << c.what; }

class Failures : public testing::TestWithParam<Falha> {};

TEST_P(Failures, EndWithAnErrorLine)
{
    const Falha &c = GetParam();
    const Resultado r = roda({"1", "u", "t", c.copias, ""}, linhas(100000, 64), 0, c.saida_em, c.tmpdir);
    EXPECT_EQ(r.status, 1) << r.erros;
    EXPECT_NE(r.erros.find(c.erro), std::string::npos) << r.erros;
}

INSTANTIATE_TEST_SUITE_P(
    Text, Failures,
    testing::Values(Falha{"no room to write", "/dev/full", nullptr, "1",
                          "ERROR: Falha ao passar o texto ao backend: "},
                    // Its own ERROR: says why; the filter's note stays in the log.
                    Falha{"the backend has gone", "", nullptr, "1", "DEBUG: O backend parou de ler o texto: "},
                    Falha{"no temporary file for the copies", nullptr, "/nonexistent/kestrup", "2",
                          "ERROR: Falha no arquivo temporario do filtro: "}),
    CaseName());

}  // namespace
