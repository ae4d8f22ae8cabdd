#include "backend/cups_class.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/cups_report.h"
#include "core/line.h"
#include "core/signals.h"
#include "texts/catalogue.h"

namespace kestrup::backend {

using namespace kestrup::core;

const char *classe_do_trabalho()
{
    const char *classe = std::getenv("CLASS");
    return classe != nullptr && *classe != '\0' ? classe : nullptr;
}

void cups_para_a_classe(const char *caminho, int motivo, const char *classe)
{
    std::fprintf(stderr, "%s", texto::cups_conectado);
    std::fprintf(stderr, porta_travada(motivo) ? texto::cups_classe_travada_fmt : texto::cups_classe_ausente_fmt, caminho,
                 std::strerror(motivo), mostravel(classe).c_str());
}

void cups_sem_resposta_para_a_classe(const char *classe)
{
    std::fprintf(stderr, texto::cups_classe_sem_resposta_fmt, mostravel(classe).c_str());
}

void larga_se_nao_responder(Relato &relato, const char *classe, bool &largou)
{
    relato.aguardando_impressora = [classe, &largou](int) {
        if (largou)
            return;
        largou = true;
        cups_sem_resposta_para_a_classe(classe);
        sinal_recebido = SIGTERM;
    };
}

}  // namespace kestrup::backend
