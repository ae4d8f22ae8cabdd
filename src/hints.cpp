#include "hints.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "command_line.h"
#include "rs232.h"
#include "texts.h"

namespace {

// The name of `id` in /etc/group or /etc/passwd (both name:password:id:...),
// read straight from the file: a static build cannot rely on NSS. The number
// itself when it is not there.
std::string nome_de(const char *arquivo, unsigned long id)
{
    std::string nome = std::to_string(id);
    std::FILE *tabela = std::fopen(arquivo, "r");
    if (tabela == nullptr)
        return nome;
    char linha[1024];
    while (std::fgets(linha, sizeof linha, tabela) != nullptr) {
        char *fim_nome = std::strchr(linha, ':');
        char *fim_senha = fim_nome ? std::strchr(fim_nome + 1, ':') : nullptr;
        if (fim_senha == nullptr)
            continue;
        char *resto = nullptr;
        const unsigned long lido = std::strtoul(fim_senha + 1, &resto, 10);
        if (resto != fim_senha + 1 && *resto == ':' && lido == id) {
            nome.assign(linha, fim_nome);
            break;
        }
    }
    std::fclose(tabela);
    return nome;
}

// Groups whose members may do anything on the machine, or become root: a
// user must never be told to join one just to print.
constexpr std::string_view grupos_de_tudo[] = {"root", "sudo", "wheel", "admin", "disk",
                                               "kmem", "shadow", "docker", "lxd"};

bool da_acesso_a_tudo(gid_t gid, const std::string &nome)
{
    return gid == 0 || std::find(std::begin(grupos_de_tudo), std::end(grupos_de_tudo), nome) !=
                           std::end(grupos_de_tudo);
}

bool existe(const char *caminho)
{
    struct stat info = {};
    return stat(caminho, &info) == 0;
}

void dica_permissao(const char *caminho)
{
    struct stat info = {};
    if (stat(caminho, &info) != 0)
        return;
    const std::string grupo = nome_de("/etc/group", info.st_gid);
    if ((info.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        std::printf(texto::dica_sem_grupo_fmt, caminho);
    else if (da_acesso_a_tudo(info.st_gid, grupo))
        std::printf(texto::dica_grupo_de_tudo_fmt, caminho, nome_de("/etc/passwd", info.st_uid).c_str(),
                    grupo.c_str());
    else
        std::printf(texto::dica_grupo_fmt, caminho, grupo.c_str(), grupo.c_str());
}

void dica_inexistente(const char *caminho)
{
    std::string existentes;
    for (int porta : portas_aceitas) {
        if (existe(comports[porta])) {
            existentes += ' ';
            existentes += comports[porta];
        }
    }
    if (existentes.empty())
        std::printf(texto::dica_nenhuma_porta_fmt, caminho);
    else
        std::printf(texto::dica_portas_existentes_fmt, caminho, existentes.c_str());
}

}  // namespace

void dica_porta(int porta, int reason)
{
    if (reason == EACCES || reason == EPERM)
        dica_permissao(comports[porta]);
    else if (reason == ENOENT || reason == ENODEV || reason == ENXIO)
        dica_inexistente(comports[porta]);
}

void dica_portas_aceitas()
{
    std::string nomes;
    for (int porta : portas_aceitas) {
        nomes += ' ';
        nomes += comports[porta];
    }
    std::printf(texto::dica_portas_aceitas_fmt, nomes.c_str());
}
