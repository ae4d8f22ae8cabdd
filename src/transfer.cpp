#include "transfer.h"

#include <cerrno>

#include <sys/stat.h>

#include <unistd.h>

#include "rs232.h"
#include "signals.h"

namespace {

// What the printer did after a byte.
enum class Resposta {
    nenhuma,  // nothing within the wait (or a failed poll, or a stop)
    outra,    // a byte other than XOFF, told as an echo
    xoff,
};

// After a sent byte: up to polls_resposta polls for the reply. Only the first
// byte of a poll counts; a failed poll also ends the wait (and shows the NUL
// the buffer was cleared to).
Resposta espera_resposta(int porta, unsigned char (&rx_buffer)[rx_buffer_size], const Relato &relato,
                         Contagem &contagem)
{
    for (int polls = 0; polls < polls_resposta && !parar(); ++polls) {
        rx_buffer[0] = 0;
        const int lidos = RS232_PollComport(porta, rx_buffer, rx_buffer_size);
        if (lidos != 0) {
            if (rx_buffer[0] == XOFF) {
                ++contagem.xoffs_received;
                return Resposta::xoff;
            }
            relato.eco(rx_buffer[0]);
            return lidos > 0 ? Resposta::outra : Resposta::nenhuma;
        }
        sleep(0);
    }
    return Resposta::nenhuma;
}

// After an XOFF: up to polls_xon polls for the XON. Any other byte is shown
// and ends the pause too; the buffer keeps the XOFF between polls, so a
// failed poll shows it again.
void espera_xon(int porta, unsigned char (&rx_buffer)[rx_buffer_size], const Relato &relato,
                Contagem &contagem)
{
    bool paused = true;
    for (int restam = polls_xon; paused && !parar();) {
        if (RS232_PollComport(porta, rx_buffer, rx_buffer_size) != 0) {
            if (rx_buffer[0] == XON) {
                ++contagem.xons_received;
                return;
            }
            relato.eco(rx_buffer[0]);
            paused = false;
        }
        sleep(0);
        if (--restam == 0) {
            ++contagem.xon_timeouts;
            return;
        }
    }
}

// Tells when the printer falls silent, once per silence, and when it answers
// again. A stop that cut the wait is no silence.
void conta_silencio(Resposta resposta, int &sem_resposta, const Relato &relato)
{
    if (resposta != Resposta::nenhuma) {
        if (sem_resposta >= seguidos_sem_resposta)
            relato.respondeu();
        sem_resposta = 0;
    } else if (!parar() && ++sem_resposta == seguidos_sem_resposta) {
        relato.sem_resposta(sem_resposta);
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

// The file's size as the transfer begins, -1 when it has none.
long tamanho_de(std::FILE *arquivo)
{
    struct stat info = {};
    if (fstat(fileno(arquivo), &info) == 0 && S_ISREG(info.st_mode))
        return static_cast<long>(info.st_size);
    return -1;
}

}  // namespace

// fopen() takes a directory for reading; it only fails at the first read.
std::FILE *abre_arquivo(const char *nome)
{
    std::FILE *arquivo = std::fopen(nome, "r");
    if (arquivo == nullptr)
        return nullptr;
    struct stat info = {};
    if (fstat(fileno(arquivo), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(arquivo);
        errno = EISDIR;
        return nullptr;
    }
    return arquivo;
}

Desfecho envia_arquivo(std::FILE *arquivo, int porta, const Relato &relato, Contagem &contagem)
{
    contagem = Contagem{};
    Desfecho desfecho = Desfecho::enviado;
    unsigned char rx_buffer[rx_buffer_size] = {};
    int burst_count = 0;
    const long total = tamanho_de(arquivo);
    long file_bytes_sent = 0;
    int sem_resposta = 0;  // file bytes in a row the printer left unanswered

    int erro_leitura = 0;
    int lido = le_byte(arquivo, erro_leitura);
    while (lido != EOF && !parar()) {
        const auto current_byte = static_cast<unsigned char>(lido);
        if (RS232_SendByte(porta, current_byte) != 0) {
            if (++contagem.send_errors < max_send_errors)
                continue;
            relato.falha(Falha::muitos_erros, contagem);
            desfecho = Desfecho::falhou;
            break;
        }
        ++contagem.bytes_sent;
        ++file_bytes_sent;
        if (++burst_count >= bytes_por_rajada) {
            burst_count = 0;
            relato.progresso(file_bytes_sent, total);
            sleep(1);
        }
        sleep(0);

        const Resposta resposta = espera_resposta(porta, rx_buffer, relato, contagem);
        conta_silencio(resposta, sem_resposta, relato);
        if (resposta == Resposta::xoff)
            espera_xon(porta, rx_buffer, relato, contagem);

        sleep(0);
        lido = le_byte(arquivo, erro_leitura);
    }
    const bool leu_tudo = lido == EOF && !std::ferror(arquivo);
    const bool cortado_por_sinal = desfecho == Desfecho::enviado && !leu_tudo &&
                                   (lido != EOF || erro_leitura == EINTR) && parar();
    if (parar())
        relato.parada();
    relato.progresso(file_bytes_sent, total);
    // A read error must not pass for the end of the file.
    if (desfecho == Desfecho::enviado && !leu_tudo && !cortado_por_sinal) {
        relato.falha(Falha::leitura, contagem);
        desfecho = Desfecho::falhou;
    }

    sleep(0);
    if (RS232_SendByte(porta, EOT) != 0) {
        relato.falha(Falha::eot, contagem);
        if (desfecho == Desfecho::enviado)
            desfecho = Desfecho::falhou;
    } else {
        ++contagem.bytes_sent;
    }
    // A stop that came after the last byte was read cut nothing: the whole
    // file went out, and the status must say so.
    if (cortado_por_sinal) {
        relato.interrompida();
        desfecho = Desfecho::interrompido;
    }
    relato.resumo(contagem);
    return desfecho;
}
