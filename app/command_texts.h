// The texts of the app's own sub-commands (subcommands.cpp) and of its
// test page (test_page.cpp): Portuguese, in UTF-8, as app_texts.h.
#ifndef KESTRUP_APP_COMMAND_TEXTS_H
#define KESTRUP_APP_COMMAND_TEXTS_H

namespace kestrup::app {

namespace texto_comando {

// Both placeholders take the command's name, once as the prefix and once inside the command to
// type. Unlike the log messages in app_texts.h, these lines carry their own line end.
inline constexpr char sem_servidor_fmt[] = "%s: O servidor não está rodando (inicie-o com \"%s server\").\n";
inline constexpr char falta_impressora_fmt[] = "%s: Falta \"-d IMPRESSORA\".\n";
inline constexpr char sem_padrao_fmt[] = "%s: Não há impressora padrão: indique uma com \"-d IMPRESSORA\".\n";
inline constexpr char nao_existe_fmt[] = "%s: A impressora \"%s\" não existe.\n";
inline constexpr char erro_lista_fmt[] = "%s: Não foi possível obter a lista de impressoras: %s\n";
inline constexpr char erro_apagar_fmt[] = "%s: Não foi possível apagar a impressora \"%s\": %s\n";
inline constexpr char erro_padrao_fmt[] = "%s: Não foi possível tornar \"%s\" a impressora padrão: %s\n";
inline constexpr char erro_opcoes_fmt[] = "%s: Não foi possível obter as opções de \"%s\": %s\n";
inline constexpr char nao_aceita_arquivos_fmt[] = "%s: O subcomando \"%s\" não aceita arquivos.\n";

inline constexpr char erro_estado_fmt[] = "%s: Não foi possível obter o estado: %s\n";
// Neither a format nor a full line: whoever prints it adds the line end.
inline constexpr char servidor_parado[] = "O servidor não está rodando.";
inline constexpr char estado_sistema_fmt[] = "Servidor rodando: %s.\n";
inline constexpr char estado_impressora_fmt[] = "%s: %s.\n";
// The feminine forms agree with "impressora" and the masculine ones further down with "servidor";
// "imprimindo" serves both. Filling the formats above gives "Servidor rodando: ocioso." but "NOME:
// ociosa."
inline constexpr char estado_ociosa[] = "ociosa";
inline constexpr char estado_imprimindo[] = "imprimindo";
inline constexpr char estado_parada[] = "parada";
inline constexpr char estado_ocioso[] = "ocioso";
inline constexpr char estado_parado[] = "parado";
// The spaces on both sides let it be joined directly between a state and a time.
inline constexpr char desde[] = " desde ";
// The reasons a Morvane's line gives, and PAPPL's own, as the page words them.
struct MotivoDito {
    // An IPP printer-state-reasons keyword, compared as it stands and so never translated; the
    // other field is what people read.
    const char *palavra;
    const char *dito;
};
// "other" is a general keyword in IPP, but here it is worded as a missing port, so using it for
// another condition would show the wrong advice. XOFF alone cannot tell an empty tray from a busy
// printer, which is why "media-empty" names both.
inline constexpr MotivoDito motivos[] = {
    {"offline", "a impressora não responde: confira se ela está ligada e o cabo"},
    {"media-empty", "a impressora segura a linha (XOFF): sem papel, ou ocupada"},
    {"other", "a porta da impressora não existe: o adaptador não está conectado"},
    {"paused", "pausada"},
    {"moving-to-paused", "pausando"},
    {"hold-new-jobs", "retendo novos trabalhos"},
    {"identify-printer-requested", "identificação pedida"},
};

inline constexpr char opcoes_do_trabalho[] = "Opções do trabalho (submit):";
inline constexpr char opcoes_da_morvane[] = "Opções da Morvane (submit, e os padrões da impressora com modify):";
// With 1 and 9999, the range copias_de clamps to, the line ends in "de 1 a 9999". The padding is
// typed by hand because "CÓPIAS" has six letters but seven bytes in UTF-8, and a printf width
// counts bytes.
inline constexpr char copias_fmt[] = "  -n CÓPIAS        de %d a %d\n";
inline constexpr char padrao[] = " (padrão)";

inline constexpr char sem_identificacao[] =
    "Identificação pedida: a Morvane não tem luz, som nem visor com que se mostrar";

inline constexpr char teste_titulo[] = "PÁGINA DE TESTE - kestrup-app";
inline constexpr char teste_impressora_fmt[] = "Impressora: %s";
inline constexpr char teste_uri_fmt[] = "URI: %s";
inline constexpr char teste_porta_fmt[] = "Porta: %s";
// Replaces the whole port line above when there is no port to name, so it takes no argument.
inline constexpr char teste_sem_porta[] = "Porta: não existe agora";
inline constexpr char teste_codigo_fmt[] = "Página de código: %s";
inline constexpr char teste_colunas_fmt[] = "Colunas: %d";
inline constexpr char teste_data_fmt[] = "Data: %s";
inline constexpr char teste_acentos[] = "Acentos:";
inline constexpr char teste_caixa[] = "Caixas:";
inline constexpr char teste_regua[] = "Régua das colunas:";
// Takes the file's name, then the reason.
inline constexpr char erro_teste_fmt[] = "Não foi possível escrever a página de teste %s: %s";

}  // namespace texto_comando

}  // namespace kestrup::app

#endif
