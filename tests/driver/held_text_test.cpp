// Text held back while nothing shows: what comes out, in which order, when
// it stays in memory and when it has spilt into the temporary file, and how
// each failure comes back to the caller.
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "driver/text/held_text.h"

using namespace morvane::driver;

namespace {

struct Saida {
    std::string recebido;
    bool aceita = true;
    bool operator()(std::string_view pedaco)
    {
        recebido += pedaco;
        return aceita;
    }
};

// Feeds `branco` `vezes` while nothing has shown, then "x"; true when every
// step went through.
bool alimenta(Retido &retido, Saida &saida, const std::string &branco, int vezes)
{
    const auto para = [&saida](std::string_view pedaco) { return saida(pedaco); };
    for (int i = 0; i < vezes; ++i) {
        std::string texto = branco;
        if (!passa(false, retido, texto, para))
            return false;
    }
    std::string texto = "x";
    return passa(true, retido, texto, para);
}

TEST(HeldText, WhatWasHeldGoesOutFirstInItsOrder)
{
    struct Caso {
        const char *what;
        std::size_t tamanho;
        int vezes;
    };
    for (const Caso &c : {Caso{"in memory", 3, 4}, Caso{"spilt into the file", retido_em_memoria / 3 + 1, 7}}) {
        Retido retido;
        Saida saida;
        std::string branco(c.tamanho, '\n');
        branco.back() = '\f';
        ASSERT_TRUE(alimenta(retido, saida, branco, c.vezes)) << c.what;
        std::string esperado;
        for (int i = 0; i < c.vezes; ++i)
            esperado += branco;
        EXPECT_EQ(saida.recebido, esperado + "x") << c.what;
        EXPECT_EQ(retido.erro, 0) << c.what;
    }
}

TEST(HeldText, NothingGoesOutWhileNothingShows)
{
    Retido retido;
    Saida saida;
    std::string texto(retido_em_memoria * 2, '\n');
    ASSERT_TRUE(passa(false, retido, texto, [&saida](std::string_view p) { return saida(p); }));
    EXPECT_TRUE(texto.empty());
    EXPECT_TRUE(saida.recebido.empty());
}

TEST(HeldText, AFailureSaysWhoseItWas)
{
    // No temporary file: the errno comes back, nothing went out.
    Retido sem_arquivo;
    sem_arquivo.temporario = [] {
        errno = ENOSPC;
        return static_cast<std::FILE *>(nullptr);
    };
    Saida saida;
    EXPECT_FALSE(alimenta(sem_arquivo, saida, std::string(retido_em_memoria, '\n'), 1));
    EXPECT_EQ(sem_arquivo.erro, ENOSPC);
    EXPECT_TRUE(saida.recebido.empty());

    // The output refused: the caller's own failure, no errno of the file's.
    Retido retido;
    Saida recusa;
    recusa.aceita = false;
    EXPECT_FALSE(alimenta(retido, recusa, "\n", 2));
    EXPECT_EQ(retido.erro, 0);
}

}  // namespace
