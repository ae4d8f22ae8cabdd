/*
 * Turns the errno of a failed open, or the result of following a link, into advice printed on
 * standard output. A port's errno picks the branch: a permission refusal looks up the device's
 * mode, owner and group, a missing device lists the accepted ports that do exist, and a held lock
 * has a text of its own. Nothing is kept between calls; the file system is looked at anew each
 * time, so the advice describes the moment of printing, not that of the failure.
 */
#include "console/hints.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "core/build_info.h"
#include "core/line.h"
#include "serial/rs232.h"
#include "texts/catalogue.h"

namespace kestrup::console {

using namespace kestrup::core;

namespace {

// The name of `id` in /etc/group or /etc/passwd (both name:password:id:...),
// read straight from the file: a static build cannot rely on NSS. The number
// itself when it is not there.
std::string nome_de(const char *arquivo, unsigned long id)
{
    // Set first, so that an unreadable table or an id with no entry both return the number.
    std::string nome = std::to_string(id);
    std::FILE *tabela = std::fopen(arquivo, "r");
    if (tabela == nullptr)
        return nome;
    char linha[1024];
    // A line longer than the buffer comes in pieces; the tail of a group's member list holds no
    // colon and is skipped below.
    while (std::fgets(linha, sizeof linha, tabela) != nullptr) {
        char *fim_nome = std::strchr(linha, ':');
        char *fim_senha = fim_nome ? std::strchr(fim_nome + 1, ':') : nullptr;
        if (fim_senha == nullptr)
            continue;
        char *resto = nullptr;
        const unsigned long lido = std::strtoul(fim_senha + 1, &resto, 10);
        // Digits must be present and end at a colon: an empty field would otherwise read as 0 and
        // pass for root's. With id 20, "dialout:x:20:ana" gives "dialout".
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
    // The number 0 is tested apart from the names, since nome may be only "0" when the table could
    // not be read.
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
    // Both bits are needed: a group that can only read, as in mode 0640, gains nothing by
    // membership.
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

void dica_porta(const char *caminho, int motivo)
{
    if (motivo == EACCES || motivo == EPERM)
        dica_permissao(caminho);
    else if (core::dispositivo_ausente(motivo))
        dica_inexistente(caminho);
    else if (core::porta_travada(motivo))
        // The lock another program holds: said as the backend says it.
        std::printf(texto::dica_porta_ocupada_fmt, caminho);
}

void dica_ligacao(const char *ligacao, const Resolucao &resolucao)
{
    std::fputs(texto::dica, stdout);
    if (resolucao.destino == Destino::fora) {
        // This text already takes the accepted names, hence the return before they are printed
        // again.
        std::printf(texto::ligacao_fora_fmt, ligacao, resolucao.alvo.c_str(), nomes_aceitos().c_str());
        std::fputs(texto::fim_dica, stdout);
        return;
    }
    std::printf(texto::ligacao_erro_fmt, ligacao, resolucao.alvo.c_str(), std::strerror(resolucao.motivo));
    std::fputs(texto::fim_dica, stdout);
    dica_portas_aceitas();
}

void dica_arquivo(const char *nome, int motivo)
{
    if (*nome == '\0')
        std::fputs(texto::dica_sem_arquivo, stdout);
    else
        std::printf(texto::dica_arquivo_fmt, nome, std::strerror(motivo));
}

void dica_portas_aceitas() { std::printf(texto::dica_portas_aceitas_fmt, nomes_aceitos().c_str()); }

}  // namespace kestrup::console
