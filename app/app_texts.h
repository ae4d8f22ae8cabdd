// Every text the printer application shows: job messages, the log, the
// device list, the web page's footer. Portuguese, as the tool's console;
// IPP carries UTF-8, so these are written with their accents.
#ifndef KESTRUP_APP_TEXTS_H
#define KESTRUP_APP_TEXTS_H

namespace kestrup::app {

namespace texto_app {

// The IEEE 1284 device ID of a Morvane on the serial line: the printer
// sends none, so the app says it for every port it lists, and the driver
// matches it.
inline constexpr char id_do_dispositivo[] = "MFG:Morvane;MDL:Morvane serial;CMD:TEXT;";
inline constexpr char fabricante_e_modelo[] = "Morvane RS-232 (texto)";

// The placeholder takes the whole URI as the printer holds it. porta_da_uri logs this when the URI
// itself cannot be parsed, before any link is followed.
inline constexpr char uri_invalida_fmt[] =
    "URI de dispositivo inválida: \"%s\". Use kestrup: seguido de uma das portas aceitas ou de"
    " /dev/serial/by-id/NOME ou /dev/serial/by-path/NOME";
// This text and the next two match the outcomes absent, outside and error of resolving a link.
// They take one, two and three strings in that order: the link, then where it leads, then the
// system's reason.
inline constexpr char ligacao_ausente_fmt[] = "A ligação %s não existe: o adaptador não está conectado";
inline constexpr char ligacao_fora_fmt[] = "A ligação %s aponta para %s, que não é uma das portas aceitas";
inline constexpr char ligacao_erro_fmt[] = "A ligação %s não leva a uma porta (%s): %s";
inline constexpr char erro_porta_fmt[] = "Não foi possível abrir a porta de comunicação %s: %s";
inline constexpr char porta_ja_usada_fmt[] =
    "A URI %s leva a uma porta que a impressora %s já usa: uma impressora por porta";
inline constexpr char aguardando_porta_fmt[] =
    "Aguardando %s: a porta não existe agora ou outra impressora a usa";
// Logged when reserva_porta refuses the port, so the open fails before the line is touched.
inline constexpr char porta_ocupada_fmt[] =
    "A porta %s está aberta por outra impressora: o trabalho espera a vez dela";

// The doubled percent sign prints as one: 512, 2048 and 25 give "Enviados 512 de 2048 bytes
// (25%)". The first two arguments must be long and the last int.
inline constexpr char progresso_fmt[] = "Enviados %ld de %ld bytes (%d%%)";
inline constexpr char progresso_sem_total_fmt[] = "Enviados %ld bytes";
inline constexpr char sem_resposta_fmt[] = "A impressora não responde (%d bytes seguidos sem resposta)";
inline constexpr char respondeu[] = "A impressora voltou a responder";
inline constexpr char aguardando_impressora_fmt[] =
    "Aguardando a impressora: nenhuma resposta ao primeiro byte (tentativa %d). Confira se ela está"
    " ligada e o cabo";
inline constexpr char pausa_longa[] = "A impressora pediu para esperar (XOFF): o envio aguarda o XON dela";
inline constexpr char retomou[] = "A impressora liberou o envio";
inline constexpr char muitos_erros_fmt[] = "Muitos erros (%d) ao enviar bytes! Bytes enviados: %d";
inline constexpr char erro_leitura[] = "Falha ao ler o documento!";
inline constexpr char erro_eot[] = "Erro ao enviar EOT!";
inline constexpr char nunca_respondeu[] = "A impressora não respondeu a nenhum byte";
// The int count comes first and the long position second; swapping them would mismatch the
// variadic arguments. Jobs set the limit to 10 bytes in documents.cpp.
inline constexpr char desistiu_fmt[] =
    "A impressora parou de responder: %d bytes seguidos sem resposta depois do byte %ld do documento";
inline constexpr char interrompida[] = "Transferência interrompida!";
inline constexpr char enviado[] = "Documento enviado";
inline constexpr char resumo_fmt[] =
    "Quantidade de bytes enviados:%d, XOFFs recebidos:%d, XONs recebidos:%d, XONs time outs:%d";
inline constexpr char copia_fmt[] = "Cópia %d de %d";
// Has no placeholder and goes through "%s". The final colon belongs to the scheme's name, so
// nothing is appended.
inline constexpr char sem_porta[] = "O dispositivo desta impressora não é uma porta kestrup:";
// Takes a name and a reason. When the socket pair or the copies' file cannot be made, the name
// passed is the word "temporário" instead of a path.
inline constexpr char erro_documento_fmt[] = "Não foi possível ler o documento %s: %s";
// The byte count is for one copy, since later copies reread the same text. It is cast to size_t by
// the caller to fit %zu.
inline constexpr char convertido_fmt[] = "Texto para a impressora: %d página(s), %zu bytes (%s, %d colunas)";

// The three types listed are those in the filter table of documents.cpp; a filter added or removed
// there needs this text changed too.
inline constexpr char formato_recusado_fmt[] =
    "O formato %s não é impresso: envie text/plain, application/pdf ou application/octet-stream";
// Takes the attribute's name, then the value refused. It is only a warning: the job goes on with
// the format it had before that option.
inline constexpr char opcao_desconhecida_fmt[] = "Opção %s=%s desconhecida: usando o padrão da impressora";

inline constexpr char sem_avahi[] =
    "avahi-daemon não está rodando: a impressora não será anunciada na rede (DNS-SD); ela atende no"
    " endereço fixo";

}  // namespace texto_app

}  // namespace kestrup::app

#endif
