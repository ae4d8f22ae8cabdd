/*
 * Parses a device URI into a port number or an unfollowed udev link, which is followed afresh at
 * each resolve, so the answer may change between calls.
 */
#include "core/device_uri.h"

#include <cstring>

#include "core/line.h"
#include "core/linux_ports.h"

namespace kestrup::core {

bool dispositivo_da_uri(const char *uri, Dispositivo &dispositivo)
{
    if (std::strncmp(uri, prefixo_kestrup, sizeof prefixo_kestrup - 1) != 0)
        return false;
    // A user or host part (kestrup://...) is never a device path: it falls
    // through both tests below.
    const char *caminho = uri + sizeof prefixo_kestrup - 1;
    // Clears what an earlier call left, so porta and ligacao are never both set; a wrong prefix
    // returns before this and leaves the argument untouched.
    dispositivo = Dispositivo{};
    dispositivo.porta = porta_linux_de(caminho);
    if (dispositivo.porta >= 0)
        return true;
    if (!nome_estavel(caminho))
        return false;
    dispositivo.ligacao = caminho;
    return true;
}

Resolucao resolve_ligacao_da_uri(const std::string &ligacao) { return resolve_ligacao(ligacao, porta_linux_de); }

Resolucao resolve_dispositivo(const Dispositivo &dispositivo)
{
    if (!dispositivo.ligacao.empty())
        return resolve_ligacao_da_uri(dispositivo.ligacao);
    Resolucao resolucao;
    resolucao.destino = Destino::porta;
    resolucao.porta = dispositivo.porta;
    return resolucao;
}

}  // namespace kestrup::core
