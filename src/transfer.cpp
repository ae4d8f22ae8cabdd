#include "transfer.h"

#include <cerrno>

#include <unistd.h>

#include "progress.h"
#include "rs232.h"
#include "signals.h"
#include "texts.h"

namespace {

bool parar() { return sinal_recebido != 0; }

// After a sent byte: up to polls_resposta polls for the reply. Only the first
// byte of a poll counts; a failed poll also ends the wait (and shows the NUL
// the buffer was cleared to). Result: whether the reply was an XOFF.
bool espera_resposta(int porta, unsigned char (&rx_buffer)[rx_buffer_size], Contagem &contagem)
{
    for (int polls = 0; polls < polls_resposta && !parar(); ++polls) {
        rx_buffer[0] = 0;
        if (RS232_PollComport(porta, rx_buffer, rx_buffer_size) != 0) {
            if (rx_buffer[0] == XOFF) {
                ++contagem.xoffs_received;
                return true;
            }
            std::putchar(rx_buffer[0]);
            return false;
        }
        sleep(0);
    }
    return false;
}

// After an XOFF: up to polls_xon polls for the XON. Any other byte is shown
// and ends the pause too; the buffer keeps the XOFF between polls, so a
// failed poll shows it again.
void espera_xon(int porta, unsigned char (&rx_buffer)[rx_buffer_size], Contagem &contagem)
{
    bool paused = true;
    for (int restam = polls_xon; paused && !parar();) {
        if (RS232_PollComport(porta, rx_buffer, rx_buffer_size) != 0) {
            if (rx_buffer[0] == XON) {
                ++contagem.xons_received;
                return;
            }
            std::putchar(rx_buffer[0]);
            paused = false;
        }
        sleep(0);
        if (--restam == 0) {
            ++contagem.xon_timeouts;
            return;
        }
    }
}

// The next byte of the file, or EOF. `erro` gets the errno of a failed read.
// A read cut short by a signal that asks for no stop is simply made again; one
// cut by a stop is no read error, only the end of the transfer.
int le_byte(std::FILE *arquivo, int &erro)
{
    for (;;) {
        const int lido = std::fgetc(arquivo);
        if (lido != EOF || !std::ferror(arquivo))
            return lido;
        erro = errno;
        if (erro != EINTR || parar())
            return EOF;
        std::clearerr(arquivo);
    }
}

void mostra_resumo(const Contagem &contagem)
{
    std::printf(texto::total_fmt, contagem.bytes_sent);
    std::printf(texto::xoffs_fmt, contagem.xoffs_received);
    std::printf(texto::xons_fmt, contagem.xons_received);
    std::printf(texto::timeouts_fmt, contagem.xon_timeouts);
    std::fputs(texto::despedida, stdout);
}

}  // namespace

Desfecho envia_arquivo(std::FILE *arquivo, int porta, Contagem &contagem)
{
    contagem = Contagem{};
    Desfecho desfecho = Desfecho::enviado;
    unsigned char rx_buffer[rx_buffer_size] = {};
    int burst_count = 0;
    const Progresso progresso = inicia_progresso(arquivo);
    long file_bytes_sent = 0;

    int erro_leitura = 0;
    int lido = le_byte(arquivo, erro_leitura);
    while (lido != EOF && !parar()) {
        const auto current_byte = static_cast<unsigned char>(lido);
        if (RS232_SendByte(porta, current_byte) != 0) {
            if (++contagem.send_errors < max_send_errors)
                continue;
            std::printf(texto::muitos_erros_fmt, contagem.bytes_sent, contagem.send_errors);
            desfecho = Desfecho::falhou;
            break;
        }
        ++contagem.bytes_sent;
        ++file_bytes_sent;
        if (++burst_count >= bytes_por_rajada) {
            burst_count = 0;
            mostra_progresso(progresso, file_bytes_sent);
            sleep(1);
        }
        sleep(0);

        if (espera_resposta(porta, rx_buffer, contagem))
            espera_xon(porta, rx_buffer, contagem);

        sleep(0);
        lido = le_byte(arquivo, erro_leitura);
    }
    const bool leu_tudo = lido == EOF && !std::ferror(arquivo);
    const bool cortado_por_sinal = desfecho == Desfecho::enviado && !leu_tudo &&
                                   (lido != EOF || erro_leitura == EINTR) && parar();
    // Once a stop is asked for, whoever reads the console may be gone or
    // stalled: what is left to say must not hold the process.
    if (parar())
        solta_console();
    mostra_progresso(progresso, file_bytes_sent);
    // A read error must not pass for the end of the file.
    if (desfecho == Desfecho::enviado && !leu_tudo && !cortado_por_sinal) {
        std::fputs(texto::erro_leitura, stdout);
        desfecho = Desfecho::falhou;
    }

    sleep(0);
    if (RS232_SendByte(porta, EOT) != 0) {
        std::fputs(texto::erro_eot, stdout);
        if (desfecho == Desfecho::enviado)
            desfecho = Desfecho::falhou;
    } else {
        ++contagem.bytes_sent;
    }
    // A stop that came after the last byte was read cut nothing: the whole
    // file went out, and the status must say so.
    if (cortado_por_sinal) {
        std::fputs(texto::interrompida, stdout);
        desfecho = Desfecho::interrompido;
    }
    std::puts(texto::fim_envio);
    std::fclose(arquivo);
    mostra_resumo(contagem);

    if (!parar())
        sleep(espera_final);
    return desfecho;
}
