#include "core/copies.h"

#include "core/pacing.h"

namespace kestrup::core {

void espera_apos_eot(int porta, const Parada &parada)
{
    // A stop skips the wait or cuts it short: the file went out all the same.
    // On the port nothing but a hang-up wakes it: the printer's answers wait
    // in the driver for whoever reads next. Without a port, the time alone.
    espera_ate(porta, 0, agora_ms() + static_cast<long long>(espera_final) * 1000, parada);
}

FimDasCopias envia_copias(std::FILE *arquivo, int porta, const Relato &relato, const Copias &copias,
                          const Paciencia &paciencia, const Parada &parada)
{
    FimDasCopias fim;
    for (int copia = 1; copia <= copias.quantas && !parada_pedida(parada); ++copia) {
        if (copias.quantas > 1 && copias.comeca)
            copias.comeca(copia, copias.quantas);
        std::FILE *fonte = arquivo;
        if (copias.arquivo_da_copia)
            fonte = copias.arquivo_da_copia(copia);
        else if (copia > 1 && std::fseek(arquivo, 0, SEEK_SET) != 0)
            fonte = nullptr;
        if (fonte == nullptr) {
            relato.falha(Falha::leitura, Contagem{});
            fim.desfecho = Desfecho::falhou;
            break;
        }
        Contagem contagem;
        fim.desfecho = envia_arquivo(fonte, porta, relato, contagem, paciencia, parada);
        if (fim.desfecho == Desfecho::enviado) {
            ++fim.enviadas;
            if (copias.enviada)
                copias.enviada(copia);
        }
        espera_apos_eot(porta, parada);
        if (fim.desfecho != Desfecho::enviado)
            break;
        if (copia < copias.quantas && parada_pedida(parada)) {
            relato.interrompida();
            fim.desfecho = Desfecho::interrompido;
        }
    }
    return fim;
}

}  // namespace kestrup::core
