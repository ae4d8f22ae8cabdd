#include "console/command_line.h"

#include <cstdio>
#include <cstring>

#include "console/hints.h"
#include "core/stable_names.h"
#include "texts/catalogue.h"

namespace kestrup::console {

using namespace kestrup::core;

int cport_nr = cport_padrao;
char file_name[file_name_size] = "";
std::string ligacao_porta;

namespace {

bool contem(const char *texto, const char *parte) { return std::strstr(texto, parte) != nullptr; }

// A value must follow the option and hold no blank.
bool tem_valor(int argc, char *argv[], int opcao)
{
    return opcao + 1 < argc && !contem(argv[opcao + 1], " ");
}

Linha recusa(const char *mensagem)
{
    std::fputs(mensagem, stdout);
    help();
    return Linha::recusada;
}

// -D's value: exactly one of the accepted device paths, or udev's stable
// name for one. false when refused, its message and hints printed.
bool toma_porta(const char *valor)
{
    cport_nr = porta_de(valor);
    ligacao_porta.clear();
    if (cport_nr >= 0)
        return true;
    if (nome_estavel(valor)) {
        const Resolucao resolucao = resolve_ligacao(valor, porta_de);
        switch (resolucao.destino) {
        case Destino::porta: cport_nr = resolucao.porta; ligacao_porta = valor; return true;
        // The adapter is not plugged in: as for a port that is not there,
        // the open says so.
        case Destino::ausente: cport_nr = porta_ausente; ligacao_porta = valor; return true;
        case Destino::fora:
        case Destino::erro:
            std::printf(texto::porta_invalida_fmt, valor);
            dica_ligacao(valor, resolucao);
            return false;
        }
    }
    std::printf(texto::porta_invalida_fmt, valor);
    dica_portas_aceitas();
    return false;
}

}  // namespace

void help()
{
    std::fputs(texto::uso, stdout);
    std::fputs(texto::opcoes, stdout);
    std::fputs(texto::opcao_D, stdout);
    std::fputs(texto::opcao_f, stdout);
    std::fputs(texto::opcao_h, stdout);
    std::puts(texto::linha_vazia);
    std::puts(texto::linha_vazia);
}

Linha le_linha_de_comando(int argc, char *argv[])
{
    if (argc == 2) {
        if (contem(argv[1], "-h")) {
            help();
            return Linha::ajuda;
        }
        return recusa(texto::falta_complemento);
    }

    for (int opcao = 1; opcao < argc; opcao += 2) {
        if (contem(argv[opcao], "-D")) {
            if (!tem_valor(argc, argv, opcao))
                return recusa(texto::falta_porta);
            if (!toma_porta(argv[opcao + 1]))
                return Linha::recusada;
        } else if (contem(argv[opcao], "-f")) {
            // A name that does not fit is refused: cutting it would open
            // another file.
            if (!tem_valor(argc, argv, opcao) || std::strlen(argv[opcao + 1]) >= file_name_size)
                return recusa(texto::falta_arquivo);
            std::memcpy(file_name, argv[opcao + 1], std::strlen(argv[opcao + 1]) + 1);
        }
    }
    return Linha::seguir;
}

}  // namespace kestrup::console
