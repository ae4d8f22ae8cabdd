#include "core/transfer.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <poll.h>
#include <sys/stat.h>

#include "core/waits.h"
#include "serial/rs232.h"

namespace kestrup::core {

namespace {

// What is known of the printer's side while the file goes out.
struct Linha {
    int porta;
    const Relato &relato;
    Contagem &contagem;
    const Parada &parada;
    unsigned char rx_buffer[rx_buffer_size] = {};
    bool paused = false;
};

// Sleeps on the line's port (waits.h): the port's bits, fim_do_tempo,
// fim_por_parada or fim_por_falha.
int espera_porta(const Linha &linha, int eventos, long long fim)
{
    return espera_ate(linha.porta, eventos, fim, linha.parada);
}

// A pause of `ms` that only a stop cuts short: no port in it, the printer's
// answers wait in the driver for the next reply wait.
void pausa(const Linha &linha, int ms) { dorme(ms, linha.parada); }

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

// After a sent byte: until the printer answers, for espera_resposta_ms at
// most. true when it did; a failed read, a dead line or a stop end the wait
// unanswered.
bool espera_resposta(Linha &linha)
{
    const long long fim = agora_ms() + espera_resposta_ms;
    for (;;) {
        const int acordou = espera_porta(linha, RS232_READABLE, fim);
        if (acordou <= 0)
            return false;
        const int lidos = RS232_PollComport(linha.porta, linha.rx_buffer, rx_buffer_size);
        if (lidos > 0) {
            examina(linha, lidos);
            return true;
        }
        if (lidos < 0 || (acordou & RS232_HUNGUP) != 0)
            return false;
    }
}

// While an XOFF holds the line: however long it takes, nothing goes out
// until the XON (or other text from the printer). Past espera_xon_ms the
// front end is told, once. A stop ends the wait; so does a line that is
// gone (a failed read, or a hang-up, seen as it happens: an adapter pulled
// during the pause), as the writes that follow then fail the transfer.
void espera_xon(Linha &linha)
{
    const long long longa_em = agora_ms() + espera_xon_ms;
    bool longa = false;
    bool linha_caiu = false;
    while (linha.paused) {
        const int acordou = espera_porta(linha, RS232_READABLE, longa ? -1 : longa_em);
        if (acordou == fim_do_tempo) {
            longa = true;
            ++linha.contagem.xon_timeouts;
            linha.relato.pausa_longa();
            continue;
        }
        if (acordou < 0) {
            linha_caiu = acordou == fim_por_falha;
            break;
        }
        const int lidos = RS232_PollComport(linha.porta, linha.rx_buffer, rx_buffer_size);
        if (lidos > 0)
            examina(linha, lidos);
        if (lidos < 0 || (linha.paused && (acordou & RS232_HUNGUP) != 0)) {
            linha_caiu = true;
            break;
        }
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
    } else if (!parada_pedida(linha.parada) && ++contagem.sem_resposta == seguidos_sem_resposta) {
        linha.relato.sem_resposta(contagem.sem_resposta);
    }
}

// The next byte of the file, or EOF. `erro` gets the errno of a failed read.
// A read cut short by a signal that asks for no stop is simply made again; one
// cut by a stop is no read error, only the end of the transfer.
int le_byte(std::FILE *arquivo, int &erro, const Parada &parada)
{
    for (;;) {
        const int lido = std::fgetc(arquivo);
        if (lido != EOF || !std::ferror(arquivo))
            return lido;
        erro = errno;
        if (erro != EINTR || parada_pedida(parada))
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

// Before the next try of a write the port did not take: until it can take
// a byte, for espera_escrita_ms at most, or a stop.
void espera_escrita(const Linha &linha) { espera_porta(linha, RS232_WRITABLE, agora_ms() + espera_escrita_ms); }

// The EOT, with as many tries as the file's bytes get; true when it went.
bool envia_eot(const Linha &linha, Contagem &contagem)
{
    for (int tentativas = 1;; ++tentativas) {
        if (RS232_SendByte(linha.porta, EOT) == 0) {
            ++contagem.bytes_sent;
            return true;
        }
        ++contagem.send_errors;
        if (tentativas == max_send_errors)
            return false;
        espera_escrita(linha);
    }
}

// One transfer under way: the line, what the caller allows a silent
// printer, and the pacing.
struct Envio {
    Linha linha;
    const Paciencia &paciencia;
    long total;  // the file's size as it began, -1 for none
    int burst_count = 0;
    int tentativas_do_primeiro = 0;  // unanswered offers of the first byte
};

// What came of one byte of the file.
enum class Passo {
    proximo,  // sent (answered or not): the next byte of the file follows
    de_novo,  // this byte goes again
    falhou,   // the transfer ends here; the failure was told
};

void pausa_da_rajada(Envio &envio)
{
    if (++envio.burst_count < bytes_por_rajada)
        return;
    envio.burst_count = 0;
    envio.linha.relato.progresso(envio.linha.contagem.bytes_do_arquivo, envio.total);
    pausa(envio.linha, 1000);
}

// The byte onto the line, the printer's answer to it, and what the caller's
// patience makes of a silence.
Passo envia_byte(Envio &envio, unsigned char current_byte)
{
    Linha &linha = envio.linha;
    Contagem &contagem = linha.contagem;
    if (RS232_SendByte(linha.porta, current_byte) != 0) {
        if (++contagem.send_errors < max_send_errors) {
            espera_escrita(linha);
            return Passo::de_novo;
        }
        linha.relato.falha(Falha::muitos_erros, contagem);
        return Passo::falhou;
    }
    ++contagem.bytes_sent;
    const bool oferecido_de_novo = envio.tentativas_do_primeiro > 0;
    if (!oferecido_de_novo)
        ++contagem.bytes_do_arquivo;
    pausa_da_rajada(envio);

    const bool respondeu = espera_resposta(linha);
    if (linha.paused)
        espera_xon(linha);
    // A printer that never answered may be off: its first byte is offered
    // until it answers, and what follows goes out only then.
    if (!respondeu && envio.paciencia.espera_a_impressora && contagem.respondidos == 0 &&
        !parada_pedida(linha.parada)) {
        linha.relato.aguardando_impressora(++envio.tentativas_do_primeiro);
        return Passo::de_novo;
    }
    if (respondeu && oferecido_de_novo) {
        envio.tentativas_do_primeiro = 0;
        linha.relato.respondeu();
    }
    conta_silencio(respondeu, linha);
    if (envio.paciencia.desiste_apos > 0 && contagem.sem_resposta >= envio.paciencia.desiste_apos) {
        linha.relato.falha(Falha::sem_resposta, contagem);
        return Passo::falhou;
    }
    return Passo::proximo;
}

// Once the file stopped coming: the last progress, what its end reveals
// (a read error, a printer nobody heard), the EOT and the summary.
Desfecho termina(Envio &envio, std::FILE *arquivo, int lido, int erro_leitura, Desfecho desfecho)
{
    const Relato &relato = envio.linha.relato;
    Contagem &contagem = envio.linha.contagem;
    const bool leu_tudo = lido == EOF && !std::ferror(arquivo);
    const bool cortado_por_sinal = desfecho == Desfecho::enviado && !leu_tudo &&
                                   (lido != EOF || erro_leitura == EINTR) && parada_pedida(envio.linha.parada);
    if (parada_pedida(envio.linha.parada))
        relato.parada();
    // A file that ended short of its size (it shrank while it went out): the
    // size promised bytes that never came, so the last line tells only what
    // was sent.
    const bool encolheu = leu_tudo && desfecho == Desfecho::enviado && contagem.bytes_do_arquivo < envio.total;
    relato.progresso(contagem.bytes_do_arquivo, encolheu ? -1 : envio.total);
    // A read error must not pass for the end of the file.
    if (desfecho == Desfecho::enviado && !leu_tudo && !cortado_por_sinal) {
        relato.falha(Falha::leitura, contagem);
        desfecho = Desfecho::falhou;
    }
    // All went out, but nobody may have been listening. A caller that gives
    // up on a silence has judged the printer as it went.
    if (desfecho == Desfecho::enviado && !cortado_por_sinal && envio.paciencia.desiste_apos == 0 &&
        contagem.bytes_do_arquivo > 0 &&
        (contagem.respondidos == 0 || contagem.sem_resposta >= seguidos_sem_resposta)) {
        relato.falha(Falha::sem_resposta, contagem);
        desfecho = Desfecho::sem_resposta;
    }

    if (!envia_eot(envio.linha, contagem)) {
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
                       const Paciencia &paciencia, const Parada &parada)
{
    contagem = Contagem{};
    Envio envio{Linha{porta, relato, contagem, parada}, paciencia, tamanho_de(arquivo)};
    Desfecho desfecho = Desfecho::enviado;
    int erro_leitura = 0;
    int lido = le_byte(arquivo, erro_leitura, parada);
    while (lido != EOF && !parada_pedida(parada)) {
        const Passo passo = envia_byte(envio, static_cast<unsigned char>(lido));
        if (passo == Passo::falhou) {
            desfecho = Desfecho::falhou;
            break;
        }
        if (passo == Passo::proximo)
            lido = le_byte(arquivo, erro_leitura, parada);
    }
    return termina(envio, arquivo, lido, erro_leitura, desfecho);
}

}  // namespace kestrup::core
