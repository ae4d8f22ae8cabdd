#include "hints.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "command_line.h"
#include "rs232.h"
#include "texts.h"

namespace {

// Read straight from /etc/group: a static build cannot rely on NSS.
std::string nome_do_grupo(gid_t gid)
{
    std::string nome = std::to_string(gid);
    std::FILE *grupos = std::fopen("/etc/group", "r");
    if (grupos == nullptr)
        return nome;
    char linha[1024];
    while (std::fgets(linha, sizeof linha, grupos) != nullptr) {
        // name:password:gid:members
        char *fim_nome = std::strchr(linha, ':');
        char *fim_senha = fim_nome ? std::strchr(fim_nome + 1, ':') : nullptr;
        if (fim_senha == nullptr)
            continue;
        char *resto = nullptr;
        const unsigned long id = std::strtoul(fim_senha + 1, &resto, 10);
        if (resto != fim_senha + 1 && *resto == ':' && id == gid) {
            nome.assign(linha, fim_nome);
            break;
        }
    }
    std::fclose(grupos);
    return nome;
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
    const std::string grupo = nome_do_grupo(info.st_gid);
    if ((info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
        std::printf(texto::dica_grupo_fmt, caminho, grupo.c_str(), grupo.c_str());
    else
        std::printf(texto::dica_sem_grupo_fmt, caminho);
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
