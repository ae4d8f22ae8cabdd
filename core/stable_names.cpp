#include "core/stable_names.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>


namespace kestrup::core {

namespace {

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

std::string junta(const std::string &a, const std::string &b, const std::string &c = "")
{
    std::string junto = a;
    junto += b;
    junto += c;
    return junto;
}

// A walk along a path, component by component. `feito` holds no link and
// each of its components is a directory, so a ".." may drop its last one;
// `falta` is what is left, as written.
struct Caminhada {
    std::string feito;
    std::string falta;
    int saltos = 0;
};

// Takes the next name off `falta`; false when none is left.
bool proximo_nome(std::string &falta, std::string &nome)
{
    const std::size_t inicio = falta.find_first_not_of('/');
    if (inicio == std::string::npos)
        return false;
    const std::size_t fim = std::min(falta.find('/', inicio), falta.size());
    nome = falta.substr(inicio, fim - inicio);
    falta.erase(0, fim);
    return true;
}

// `feito` without its last component ("" is the root).
void sobe(std::string &feito)
{
    const std::size_t barra = feito.rfind('/');
    feito.erase(barra == std::string::npos ? 0 : barra);
}

// The walk could not look at `candidato`.
Resolucao sem_no(int motivo, const Caminhada &caminhada, const std::string &candidato)
{
    // Not there before any link was followed: the link itself (or udev's
    // directory) is missing, as when no adapter is plugged in.
    if (motivo == ENOENT && caminhada.saltos == 0)
        return Resolucao{};
    if (motivo == ENOENT)
        return fora(junta(candidato, caminhada.falta));
    return erro(motivo, junta(candidato, caminhada.falta));
}

// `candidato` is a link: what it holds goes in front of what is left.
// false with `resolucao` set when it cannot be followed.
bool segue(Caminhada &caminhada, const std::string &candidato, Resolucao &resolucao)
{
    if (++caminhada.saltos > saltos_maximos) {
        resolucao = erro(ELOOP, candidato);
        return false;
    }
    char conteudo[PATH_MAX];
    const ssize_t lido = readlink(candidato.c_str(), conteudo, sizeof conteudo);
    if (lido < 0) {
        // Gone since the lstat: as if it had not been there.
        const int motivo = errno;
        resolucao = motivo != ENOENT      ? erro(motivo, candidato)
                    : caminhada.saltos == 1 ? Resolucao{}
                                            : fora(candidato);
        return false;
    }
    if (lido == 0 || static_cast<std::size_t>(lido) == sizeof conteudo) {
        resolucao = erro(lido == 0 ? ENOENT : ENAMETOOLONG, candidato);
        return false;
    }
    const std::string destino(conteudo, static_cast<std::size_t>(lido));
    if (destino.front() == '/')
        caminhada.feito.clear();
    caminhada.falta.insert(0, destino);
    if (caminhada.feito.size() + 1 + caminhada.falta.size() >= PATH_MAX) {
        resolucao = erro(ENAMETOOLONG, destino);
        return false;
    }
    return true;
}

}  // namespace

bool nome_estavel(const char *caminho)
{
    for (const char *ligacao : ligacoes_da_placa) {
        if (std::strcmp(caminho, ligacao) == 0)
            return true;
    }
    for (const char *diretorio : diretorios_estaveis) {
        const std::size_t tamanho = std::strlen(diretorio);
        if (std::strncmp(caminho, diretorio, tamanho) != 0)
            continue;
        const char *nome = caminho + tamanho;
        const std::size_t comprimento = std::strlen(nome);
        return comprimento > 0 && comprimento <= NAME_MAX && std::strchr(nome, '/') == nullptr &&
               std::strcmp(nome, ".") != 0 && std::strcmp(nome, "..") != 0;
    }
    return false;
}


Resolucao resolve_ligacao(const std::string &ligacao, int (*porta_aceita)(const char *))
{
    Caminhada caminhada{.feito = "", .falta = ligacao, .saltos = 0};
    std::string nome;
    while (proximo_nome(caminhada.falta, nome)) {
        if (nome.size() > NAME_MAX)
            return erro(ENAMETOOLONG, junta(caminhada.feito, "/" + nome, caminhada.falta));
        if (nome == ".")
            continue;
        if (nome == "..") {
            sobe(caminhada.feito);
            continue;
        }
        const std::string candidato = junta(caminhada.feito, "/", nome);
        // A name with a slash after it must be a directory.
        const bool ultimo = caminhada.falta.empty();
        const int porta = ultimo ? porta_aceita(candidato.c_str()) : -1;
        if (porta >= 0)
            return Resolucao{.destino = Destino::porta, .porta = porta, .motivo = 0, .alvo = candidato};
        struct stat info = {};
        if (lstat(candidato.c_str(), &info) != 0)
            return sem_no(errno, caminhada, candidato);
        if (S_ISLNK(info.st_mode)) {
            Resolucao resolucao;
            if (!segue(caminhada, candidato, resolucao))
                return resolucao;
            continue;
        }
        if (!ultimo && !S_ISDIR(info.st_mode))
            return erro(ENOTDIR, junta(candidato, caminhada.falta));
        caminhada.feito = candidato;
    }
    // Walked to the end on something that is not a link, or on a directory.
    return fora(caminhada.feito.empty() ? "/" : caminhada.feito);
}

}  // namespace kestrup::core
