#include "transfer.h"

#include <cerrno>

#include <sys/stat.h>

#include <unistd.h>

#include "rs232.h"
#include "signals.h"

namespace {

// What is known of the printer's side while the file goes out.
struct Linha {
    int porta;
    const Relato &relato;
    Contagem &contagem;
    unsigned char rx_buffer[rx_buffer_size] = {};
    bool paused = false;
};

// Every byte of one read, in order: an XOFF starts a pause (one already on
// goes on), an XON ends one, and any other byte is the printer's text, shown,
// which ends a pause too. An XON outside a pause is text.
void examina(Linha &linha, int lidos)
{
    for (int i = 0; i < lidos; ++i) {
        const unsigned char byte = linha.rx_buffer[i];
        if (byte == XOFF) {
            if (!linha.paused)
                ++linha.contagem.xoffs_received;
            linha.paused = true;
        } else if (byte == XON && linha.paused) {
            ++linha.contagem.xons_received;
            linha.paused = false;
        } else {
            linha.relato.eco(byte);
            linha.paused = false;
        }
    }
}

// After a sent byte: up to polls_resposta polls for the reply. true when the
// printer answered; a failed read shows nothing and ends the wait unanswered.
bool espera_resposta(Linha &linha)
{
    for (int polls = 0; polls < polls_resposta && !parar(); ++polls) {
        const int lidos = RS232_PollComport(linha.porta, linha.rx_buffer, rx_buffer_size);
        if (lidos > 0) {
            examina(linha, lidos);
            return true;
        }
        if (lidos < 0)
            return false;
        sleep(0);
    }
    return false;
}

// While an XOFF holds the line: however long it takes, nothing goes out
// until the XON (or other text from the printer). Past polls_xon polls the
// front end is told, once. A stop ends the wait; so does a line that is
// gone (a failed read, or a hang-up, looked for every polls_xon polls: an
// adapter pulled during the pause), as the writes that follow then fail
// the transfer.
void espera_xon(Linha &linha)
{
    bool longa = false;
    bool linha_caiu = false;
    for (int polls = 0; linha.paused && !parar(); ++polls) {
        if (polls > 0 && polls % polls_xon == 0) {
            if (!longa) {
                longa = true;
                ++linha.contagem.xon_timeouts;
                linha.relato.pausa_longa();
            }
            if (RS232_IsHungUp(linha.porta) != 0)
                break;
        }
        const int lidos = RS232_PollComport(linha.porta, linha.rx_buffer, rx_buffer_size);
        if (lidos < 0) {
            linha_caiu = true;
            break;
        }
        if (lidos > 0)
            examina(linha, lidos);
        if (linha.paused)
            sleep(0);
    }
    // Only the printer lets the line go: a stop, a failed read or a hang-up
    // ends the wait without it.
    const bool liberada = !linha.paused && !linha_caiu;
    linha.paused = false;
    if (longa && liberada)
        linha.relato.retomou();
}

// Tells when the printer falls silent, once per silence, and when it answers
// again. A stop that cut the wait is no silence.
void conta_silencio(bool respondeu, Linha &linha)
{
    Contagem &contagem = linha.contagem;
    if (respondeu) {
        ++contagem.respondidos;
        if (contagem.sem_resposta >= seguidos_sem_resposta)
            linha.relato.respondeu();
        contagem.sem_resposta = 0;
    } else if (!parar() && ++contagem.sem_resposta == seguidos_sem_resposta) {
        linha.relato.sem_resposta(contagem.sem_resposta);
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

// The EOT, with as many tries as the file's bytes get; true when it went.
bool envia_eot(int porta, Contagem &contagem)
{
    for (int tentativas = 1;; ++tentativas) {
        if (RS232_SendByte(porta, EOT) == 0) {
            ++contagem.bytes_sent;
            return true;
        }
        ++contagem.send_errors;
        if (tentativas == max_send_errors)
            return false;
        RS232_WaitWritable(porta, espera_escrita_ms);
    }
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

Desfecho envia_arquivo(std::FILE *arquivo, int porta, const Relato &relato, Contagem &contagem,
                       const Paciencia &paciencia)
{
    contagem = Contagem{};
    Linha linha{porta, relato, contagem};
    Desfecho desfecho = Desfecho::enviado;
    int burst_count = 0;
    const long total = tamanho_de(arquivo);
    int tentativas_do_primeiro = 0;

    int erro_leitura = 0;
    int lido = le_byte(arquivo, erro_leitura);
    while (lido != EOF && !parar()) {
        const auto current_byte = static_cast<unsigned char>(lido);
        if (RS232_SendByte(porta, current_byte) != 0) {
            if (++contagem.send_errors < max_send_errors) {
                RS232_WaitWritable(porta, espera_escrita_ms);
                continue;
            }
            relato.falha(Falha::muitos_erros, contagem);
            desfecho = Desfecho::falhou;
            break;
        }
        ++contagem.bytes_sent;
        const bool de_novo = tentativas_do_primeiro > 0;
        if (!de_novo)
            ++contagem.bytes_do_arquivo;
        if (++burst_count >= bytes_por_rajada) {
            burst_count = 0;
            relato.progresso(contagem.bytes_do_arquivo, total);
            espera_segundos(1);
        }
        sleep(0);

        const bool respondeu = espera_resposta(linha);
        if (linha.paused)
            espera_xon(linha);
        // A printer that never answered may be off: its first byte is offered
        // until it answers, and what follows goes out only then.
        if (!respondeu && paciencia.espera_a_impressora && contagem.respondidos == 0 && !parar()) {
            relato.aguardando_impressora(++tentativas_do_primeiro);
            continue;
        }
        if (respondeu && de_novo) {
            tentativas_do_primeiro = 0;
            relato.respondeu();
        }
        conta_silencio(respondeu, linha);
        if (paciencia.desiste_apos > 0 && contagem.sem_resposta >= paciencia.desiste_apos) {
            relato.falha(Falha::sem_resposta, contagem);
            desfecho = Desfecho::falhou;
            break;
        }

        sleep(0);
        lido = le_byte(arquivo, erro_leitura);
    }
    const bool leu_tudo = lido == EOF && !std::ferror(arquivo);
    const bool cortado_por_sinal = desfecho == Desfecho::enviado && !leu_tudo &&
                                   (lido != EOF || erro_leitura == EINTR) && parar();
    if (parar())
        relato.parada();
    // A file that ended short of its size (it shrank while it went out): the
    // size promised bytes that never came, so the last line tells only what
    // was sent.
    const bool encolheu = leu_tudo && desfecho == Desfecho::enviado && contagem.bytes_do_arquivo < total;
    relato.progresso(contagem.bytes_do_arquivo, encolheu ? -1 : total);
    // A read error must not pass for the end of the file.
    if (desfecho == Desfecho::enviado && !leu_tudo && !cortado_por_sinal) {
        relato.falha(Falha::leitura, contagem);
        desfecho = Desfecho::falhou;
    }
    // All went out, but nobody may have been listening. A caller that gives
    // up on a silence has judged the printer as it went.
    if (desfecho == Desfecho::enviado && !cortado_por_sinal && paciencia.desiste_apos == 0 &&
        contagem.bytes_do_arquivo > 0 &&
        (contagem.respondidos == 0 || contagem.sem_resposta >= seguidos_sem_resposta)) {
        relato.falha(Falha::sem_resposta, contagem);
        desfecho = Desfecho::sem_resposta;
    }

    sleep(0);
    if (!envia_eot(porta, contagem)) {
        relato.falha(Falha::eot, contagem);
        if (desfecho == Desfecho::enviado || desfecho == Desfecho::sem_resposta)
            desfecho = Desfecho::falhou;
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
