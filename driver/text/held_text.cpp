/*
 * Keeps text back until something has shown, then releases it in the order it came. passa() sends
 * each piece to retem() or, once something shows, empties the store through solta() before the
 * piece itself. The buffer spills to the file whenever it reaches the limit, so the file's part
 * goes out first.
 */
#include "driver/text/held_text.h"

#include <cerrno>

namespace morvane::driver {

namespace {

// EIO stands in for an unset errno, so that `erro` is never 0 after a file failure.
bool falhou(Retido &retido)
{
    retido.erro = errno != 0 ? errno : EIO;
    return false;
}

bool retem(Retido &retido, const std::string &texto)
{
    retido.memoria += texto;
    if (retido.memoria.size() < retido_em_memoria)
        return true;
    if (retido.arquivo == nullptr) {
        retido.arquivo.reset(retido.temporario());
        if (retido.arquivo == nullptr)
            return falhou(retido);
    }
    if (std::fwrite(retido.memoria.data(), 1, retido.memoria.size(), retido.arquivo.get()) != retido.memoria.size())
        return falhou(retido);
    retido.memoria.clear();
    retido.memoria.shrink_to_fit();
    return true;
}

bool solta(Retido &retido, const std::function<bool(std::string_view)> &saida)
{
    if (retido.arquivo != nullptr) {
        std::FILE *arquivo = retido.arquivo.get();
        if (std::fflush(arquivo) != 0)
            return falhou(retido);
        // The writes left the position at the end; reading starts over.
        std::rewind(arquivo);
        std::string bloco(std::size_t{64} * 1024, '\0');
        while (const std::size_t n = std::fread(bloco.data(), 1, bloco.size(), arquivo)) {
            if (!saida(std::string_view(bloco.data(), n)))
                return false;
        }
        if (std::ferror(arquivo))
            return falhou(retido);
        retido.arquivo.reset();
    }
    const bool ok = saida(retido.memoria);
    retido.memoria.clear();
    retido.memoria.shrink_to_fit();
    return ok;
}

}  // namespace

bool passa(bool imprimiu, Retido &retido, std::string &texto, const std::function<bool(std::string_view)> &saida)
{
    // If the held part fails, the new text is not sent.
    const bool ok = !imprimiu ? retem(retido, texto) : solta(retido, saida) && saida(texto);
    texto.clear();
    return ok;
}

}  // namespace morvane::driver
