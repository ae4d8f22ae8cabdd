#include "cups_device.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "line.h"

namespace {

inline constexpr char esquema[] = "kestrup:";
// The kernel's own limit of links followed in one lookup.
inline constexpr int saltos_maximos = 40;

Resolucao erro(int motivo, std::string alvo)
{
    return Resolucao{.destino = Destino::erro, .porta = -1, .motivo = motivo, .alvo = std::move(alvo)};
}

Resolucao fora(std::string alvo)
{
    return Resolucao{.destino = Destino::fora, .porta = -1, .motivo = 0, .alvo = std::move(alvo)};
}

// `feito` without its last component ("" is the root).
void sobe(std::string &feito)
{
    const std::size_t barra = feito.rfind('/');
    feito.erase(barra == std::string::npos ? 0 : barra);
}

}  // namespace

bool dispositivo_da_uri(const char *uri, Dispositivo &dispositivo)
{
    if (std::strncmp(uri, esquema, sizeof esquema - 1) != 0)
        return false;
    // A user or host part (kestrup://...) is never a device path: it falls
    // through both tests below.
    const char *caminho = uri + sizeof esquema - 1;
    dispositivo = Dispositivo{};
    dispositivo.porta = porta_de(caminho);
    if (dispositivo.porta >= 0)
        return true;
    for (const char *diretorio : diretorios_estaveis) {
        const std::size_t tamanho = std::strlen(diretorio);
        if (std::strncmp(caminho, diretorio, tamanho) != 0)
            continue;
        const char *nome = caminho + tamanho;
        const std::size_t comprimento = std::strlen(nome);
        if (comprimento == 0 || comprimento > NAME_MAX || std::strchr(nome, '/') != nullptr ||
            std::strcmp(nome, ".") == 0 || std::strcmp(nome, "..") == 0)
            return false;
        dispositivo.ligacao = caminho;
        return true;
    }
    return false;
}

Resolucao resolve_ligacao(const std::string &ligacao)
{
    // `feito` holds no link and each of its components is a directory, so
    // a ".." may drop its last one; `falta` is what is left, as written.
    std::string feito;
    std::string falta = ligacao;
    int saltos = 0;
    while (!falta.empty()) {
        const std::size_t inicio = falta.find_first_not_of('/');
        if (inicio == std::string::npos)
            break;
        const std::size_t fim = falta.find('/', inicio);
        const std::string nome = falta.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
        falta.erase(0, fim == std::string::npos ? falta.size() : fim);
        // A name with a slash after it must be a directory.
        const bool ultimo = falta.empty();
        if (nome.size() > NAME_MAX)
            return erro(ENAMETOOLONG, feito + "/" + nome + falta);
        if (nome == ".")
            continue;
        if (nome == "..") {
            sobe(feito);
            continue;
        }
        const std::string candidato = feito + "/" + nome;
        if (ultimo) {
            const int porta = porta_de(candidato.c_str());
            if (porta >= 0)
                return Resolucao{.destino = Destino::porta, .porta = porta, .motivo = 0, .alvo = candidato};
        }
        struct stat info = {};
        if (lstat(candidato.c_str(), &info) != 0) {
            const int motivo = errno;
            // Not there before any link was followed: the link itself (or
            // udev's directory) is missing, as when no adapter is plugged in.
            if (motivo == ENOENT && saltos == 0)
                return Resolucao{};
            if (motivo == ENOENT)
                return fora(candidato + falta);
            return erro(motivo, candidato + falta);
        }
        if (S_ISLNK(info.st_mode)) {
            if (++saltos > saltos_maximos)
                return erro(ELOOP, candidato);
            char conteudo[PATH_MAX];
            const ssize_t lido = readlink(candidato.c_str(), conteudo, sizeof conteudo);
            if (lido < 0)
                return errno == ENOENT && saltos == 1 ? Resolucao{} : erro(errno, candidato);
            if (static_cast<std::size_t>(lido) == sizeof conteudo)
                return erro(ENAMETOOLONG, candidato);
            if (lido == 0)
                return fora("");
            const std::string destino(conteudo, static_cast<std::size_t>(lido));
            if (destino.front() == '/')
                feito.clear();
            falta = destino + falta;
            if (feito.size() + 1 + falta.size() >= PATH_MAX)
                return erro(ENAMETOOLONG, destino);
            continue;
        }
        if (!ultimo && !S_ISDIR(info.st_mode))
            return erro(ENOTDIR, candidato + falta);
        feito = candidato;
    }
    // Walked to the end on something that is not a link, or on a directory.
    return fora(feito.empty() ? "/" : feito);
}
