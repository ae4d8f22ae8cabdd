/*
 * Turns the arguments into two globals, the port number and the file name, and tells the caller
 * whether to go on. A lone argument is either the help request or an error; otherwise arguments
 * are taken in pairs, option then value. The first bad value ends the reading, and settings stored
 * before it stay.
 */
#include "command_line.h"

#include <cstdio>
#include <cstring>

#include "hints.h"
#include "texts.h"

int cport_nr = cport_padrao;
char file_name[file_name_size] = "";

namespace {

// Matches anywhere in the text, so "--help" also counts as "-h".
bool contem(const char *texto, const char *parte) { return std::strstr(texto, parte) != nullptr; }

// A value must follow the option and hold no blank.
bool tem_valor(int argc, char *argv[], int opcao)
{
    // The index is tested first, since argv[argc] is a null pointer that strstr must not get.
    return opcao + 1 < argc && !contem(argv[opcao + 1], " ");
}

Linha recusa(const char *mensagem)
{
    std::fputs(mensagem, stdout);
    help();
    return Linha::recusada;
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

    // With no arguments the loop does not run and the defaults stand. A repeated option overwrites
    // the earlier value.
    for (int opcao = 1; opcao < argc; opcao += 2) {
        if (contem(argv[opcao], "-D")) {
            if (!tem_valor(argc, argv, opcao))
                return recusa(texto::falta_porta);
            const int porta = porta_de(argv[opcao + 1]);
            if (porta < 0) {
                std::printf(texto::porta_invalida_fmt, argv[opcao + 1]);
                dica_portas_aceitas();
                return Linha::recusada;
            }
            cport_nr = porta;
        } else if (contem(argv[opcao], "-f")) {
            // A name that does not fit is refused: cutting it would open
            // another file.
            if (!tem_valor(argc, argv, opcao) || std::strlen(argv[opcao + 1]) >= file_name_size)
                return recusa(texto::falta_arquivo);
            // The length check above leaves room for the terminator, copied by the + 1: at most
            // 139 characters and the zero.
            std::memcpy(file_name, argv[opcao + 1], std::strlen(argv[opcao + 1]) + 1);
        }
    }
    return Linha::seguir;
}
