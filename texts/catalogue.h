// Every text kestrup prints, in one catalogue, UTF-8: the console tool's
// and the backend's, the driver's filters', the printer application's.
// Each part's texts keep their own namespace (kestrup::core::texto,
// morvane::driver::texto_driver, kestrup::app::texto_app and
// texto_comando), so a part names only its own. Each text is a constant
// array, never a pointer, and is handed straight to printf or to one of
// the format-checked helpers (core/format.h's formata, the app's diz): the
// compiler checks every format against its arguments (-Wformat=2).
#ifndef KESTRUP_TEXTS_CATALOGUE_H
#define KESTRUP_TEXTS_CATALOGUE_H

// ==== The console tool and the CUPS backend (core/)
// Every text kestrup and its backend print, byte for byte: the tool's
// console, whose messages begin with "\n\r" so that each starts on a fresh
// line even on a terminal left in raw mode, and the backend's CUPS lines.
namespace kestrup::core {

namespace texto {

// Banner (showabertura)
inline constexpr char versao_fmt[] = "\n\rPrograma kestrup versão %s";
inline constexpr char descricao[] = "\n\rEnvia arquivo para Morvane";
inline constexpr char credito_fmt[] = "\n\rDesenvolvido por: %s\n\re-mail: %s\n\r";

// Usage (help)
inline constexpr char uso[] = "\n\rModo de uso: kestrup [opcoes]";
inline constexpr char opcoes[] = "\n\r\n\rOpcções:";
inline constexpr char opcao_D[] = "\n\r          -D (device - porta - ex: -D /dev/ttyUSB0";
inline constexpr char opcao_f[] = "\n\r          -f (Arquivo - arquivo a ser enviado";
inline constexpr char opcao_h[] = "\n\r          -h (ajuda - mostra essa tela";
inline constexpr char linha_vazia[] = " ";  // written as a line, twice

// Settings (showconfig)
inline constexpr char config[] = "\n\rConfig. da RS-232:";
inline constexpr char porta_fmt[] = "\n\rPorta     : %s";
// -D gave udev's stable name: the port it led to, then the name.
inline constexpr char porta_ligacao_fmt[] = "\n\rPorta     : %s (pela ligacao %s)";
inline constexpr char velocidade_fmt[] = "\n\rVelocidade: %dbps";
inline constexpr char bits_fmt[] = "\n\rNr Bits   : %c";
inline constexpr char paridade[] = "\n\rParidade  : sem";
inline constexpr char stop_fmt[] = "\n\rStop bits : %c";

// Command line
inline constexpr char falta_complemento[] = "\n\rErro!!! Argumento requer complemento!";
inline constexpr char falta_porta[] =
    "\n\rErro!!! Argumento requer complemento! - porta de comunicacao!";
inline constexpr char falta_arquivo[] = "\n\rErro!!! Argumento requer complemento! - nome do arquivo!";
inline constexpr char porta_invalida_fmt[] = "\n\rErro!!! Porta %s invalida aqui!\n\r";

// Why udev's stable name is no port, as the tool (after "Dica: ") and the
// backend (after "ERROR: ") both give it. The link, where it leads, the
// accepted devices:
inline constexpr char ligacao_fora_fmt[] = "A ligacao %s aponta para %s, que nao e uma das portas aceitas:%s";
// the link, how far it was followed, the system's reason.
inline constexpr char ligacao_erro_fmt[] = "A ligacao %s nao leva a uma porta (%s): %s";

// Run sequence
inline constexpr char erro_porta[] = "\n\rErro! - Nao foi possivel abrir a porta de comunicacao!!!!";
inline constexpr char abrindo_fmt[] = "\n\r\n\rAbrindo arquivo: %s\n\r\n\r";
inline constexpr char erro_arquivo[] = "\n\rErro! - Nao foi possivel abrir o arquivo!!!!";

// Transfer
inline constexpr char muitos_erros_fmt[] =
    "\n\r\n\rBytes enviados:%d\n\rMuitos erros (%d) ao enviar bytes!";
inline constexpr char erro_eot[] = "\n\rErro ao enviar EOT!";
inline constexpr char erro_leitura[] = "\n\rErro! - Falha ao ler o arquivo!!!!";
inline constexpr char interrompida[] = "\n\rTransferencia interrompida!";
// As they happen, each a whole line of its own.
inline constexpr char pausa_longa[] =
    "\n\rA impressora pediu para esperar (XOFF): o envio aguarda o XON dela. Ctrl-C para parar.\n\r";
inline constexpr char retomou[] = "\n\rA impressora liberou o envio; continuando.\n\r";
inline constexpr char sem_resposta_fmt[] =
    "\n\rA impressora nao responde (%d bytes seguidos sem resposta); o envio continua.\n\r";
inline constexpr char respondeu[] = "\n\rA impressora voltou a responder.\n\r";
// At the end of a run the printer did not answer (status 3).
inline constexpr char nenhuma_resposta[] =
    "\n\rErro! - A impressora nao respondeu a nenhum byte!"
    "\n\r      Confira se ela esta ligada, o cabo e se a porta (-D) e mesmo a dela.";
inline constexpr char parou_de_responder_fmt[] =
    "\n\rErro! - A impressora parou de responder: os ultimos %d bytes ficaram sem resposta!"
    "\n\r      Confira se ela esta ligada, o cabo e se a porta (-D) e mesmo a dela.";
inline constexpr char fim_envio[] = "\n";  // written as a line: two line feeds
inline constexpr char total_fmt[] = "\n\rQuantidade de bytes enviados:%d";
inline constexpr char xoffs_fmt[] = "\n\rXOFFs recebidos:%d";
inline constexpr char xons_fmt[] = "\n\rXONs  recebidos:%d";
inline constexpr char timeouts_fmt[] = "\n\rXONs time outs :%d";
inline constexpr char despedida[] = "\n\rEncerrando programa... bye!\n\r\n\r";

// Hints after an error
inline constexpr char dica[] = "Dica: ";
inline constexpr char fim_dica[] = "\n\r";
inline constexpr char dica_portas_aceitas_fmt[] = "Dica: portas aceitas:%s\n\r";
// The file, the system's reason.
inline constexpr char dica_arquivo_fmt[] =
    "\n\rDica: %s: %s. Confira o nome do arquivo e se voce pode le-lo.\n\r";
inline constexpr char dica_sem_arquivo[] = "\n\rDica: nenhum arquivo foi dado: use -f ARQUIVO.\n\r";
inline constexpr char dica_porta_ocupada_fmt[] =
    "\n\rDica: outro programa esta usando a porta %s (outro kestrup, a fila do CUPS, um programa"
    "\n\r      de terminal). Espere ele terminar, ou feche-o, e tente de novo.\n\r";
inline constexpr char dica_grupo_fmt[] =
    "\n\rDica: sem permissao para usar %s, que pertence ao grupo %s."
    "\n\r      Entre no grupo com: sudo usermod -aG %s $USER"
    "\n\r      e abra uma nova sessao (saia e entre de novo).\n\r";
inline constexpr char dica_grupo_de_tudo_fmt[] =
    "\n\rDica: sem permissao para usar %s, que pertence a %s e ao grupo %s."
    "\n\r      Esse grupo da poder sobre todo o sistema: nao entre nele so para imprimir."
    "\n\r      Peca ao administrador que entregue a porta a um grupo proprio (dialout).\n\r";
inline constexpr char dica_sem_grupo_fmt[] =
    "\n\rDica: sem permissao para usar %s; peca ao administrador acesso ao dispositivo.\n\r";
inline constexpr char dica_portas_existentes_fmt[] =
    "\n\rDica: %s nao existe nesta maquina. Portas que existem:%s\n\r";
inline constexpr char dica_nenhuma_porta_fmt[] =
    "\n\rDica: %s nao existe, e nenhuma das portas aceitas existe nesta maquina."
    "\n\r      Confira o cabo e se o adaptador USB-serial esta conectado.\n\r";

// Hint after the summary, once, when the port delivered the printer's
// replies late and could not be tuned: what it costs, the command that
// fixes it for this boot, then the udev rule that fixes it for good. A line
// each, with one value at most: the console starts each on a fresh line, the
// backend makes each a message of its own.
inline constexpr char dica_latencia_uart_fmt[] =
    "Dica: a porta %s entrega as respostas da impressora com atraso: a UART so";
inline constexpr char dica_latencia_uart_motivo_fmt[] =
    "      as repassa ao juntar %d bytes ou depois de 4 tempos de caractere.";
inline constexpr char dica_latencia_uart_ganho_fmt[] =
    "      Com o gatilho de recepcao em 1 byte o envio seria cerca de %s vezes mais rapido.";
inline constexpr char dica_latencia_uart_comando_fmt[] =
    "        echo 1 | sudo tee /sys/class/tty/%s/rx_trig_bytes";
inline constexpr char dica_latencia_ftdi_fmt[] =
    "Dica: a porta %s entrega as respostas da impressora com atraso: o adaptador";
inline constexpr char dica_latencia_ftdi_motivo_fmt[] =
    "      USB-serial FTDI segura o que recebe por ate %d ms antes de repassar.";
inline constexpr char dica_latencia_ftdi_ganho_fmt[] =
    "      Com o temporizador em 1 ms o envio seria cerca de %s vezes mais rapido.";
inline constexpr char dica_latencia_ftdi_comando_fmt[] =
    "        echo 1 | sudo tee /sys/bus/usb-serial/devices/%s/latency_timer";
// The same four lines of each kind, by what they hold.
inline constexpr char dica_latencia_ate_o_boot[] = "      Para corrigir ate o proximo boot:";
inline constexpr char dica_latencia_regra[] =
    "      Para corrigir de vez, ative a regra do udev que acompanha o kestrup:";
inline constexpr char dica_latencia_copia_fmt[] = "        sudo cp %s /etc/udev/rules.d/";
inline constexpr char dica_latencia_sem_regra[] =
    "      Para corrigir de vez, ative a regra do udev descrita em man kestrup.";
// Between the lines on the console, and before the first and after the last.
inline constexpr char nova_linha[] = "\n\r";

// Progress, on standard error when it is a terminal
inline constexpr char progresso_fmt[] = "\n\rProgresso: %ld de %ld bytes (%d%%), %.1f bytes/s, faltam %s\n\r";
inline constexpr char progresso_sem_total_fmt[] = "\n\rProgresso: %ld bytes, %.1f bytes/s\n\r";

// The CUPS backend. Its standard error speaks the scheduler's message
// protocol (filter(7)): one line per message, a prefix naming its kind.
// cupsd shows the last INFO:, WARNING: or ERROR: line as the printer's state
// message and keeps an ERROR: one after the job. Plain ASCII, like the
// console's messages.
inline constexpr char cups_uso[] = "Uso: kestrup job-id usuario titulo copias opcoes [arquivo]\n";
// Discovery, on standard output: one line per device URI, its info text
// last. A USB adapter's stable name comes first, with what the adapter says
// of itself (its make and model, its serial number), then its /dev name.
inline constexpr char cups_descoberta_fmt[] = "serial kestrup:%s \"Morvane\" \"%s\"\n";
inline constexpr char cups_info_porta_fmt[] = "Impressora Morvane em %s";
inline constexpr char cups_info_console_fmt[] =
    "Impressora Morvane em %s (console do sistema: o kernel tambem escreve nela)";
inline constexpr char cups_info_usb_fmt[] =
    "Impressora Morvane em %s (o numero muda com a ordem em que os adaptadores sao ligados)";
// The adapter, its serial number, its /dev name.
inline constexpr char cups_info_serie_fmt[] = "Impressora Morvane no adaptador %s, serie %s (%s)";
// Adapters without a serial number share their by-id name: the by-path one
// names the USB socket instead.
inline constexpr char cups_info_tomada_fmt[] =
    "Impressora Morvane no adaptador %s sem numero de serie, pela tomada USB em que esta ligado (%s)";
inline constexpr char cups_info_sem_serie_fmt[] = "Impressora Morvane no adaptador %s sem numero de serie (%s)";
// Raspberry Pi OS's link to a board's UART, the port it leads to now.
inline constexpr char cups_info_placa_fmt[] = "Impressora Morvane em %s, a porta serial da placa (%s)";
// The URI shown drops whatever stands before its last '@' (a user and
// password); then the accepted devices, and the two directories of udev's
// stable names.
inline constexpr char cups_uri_invalida_fmt[] =
    "ERROR: URI de dispositivo invalida: \"%s\". Use kestrup: seguido de uma das portas aceitas:%s,"
    " ou de %sNOME ou %sNOME\n";
// udev's link, where it leads, the accepted devices.
// Before and after a reason the tool gives too (ligacao_fora_fmt, ...).
inline constexpr char cups_erro[] = "ERROR: ";
inline constexpr char cups_fim[] = "\n";
inline constexpr char cups_conectando[] = "STATE: +connecting-to-device\n";
inline constexpr char cups_conectado[] = "STATE: -connecting-to-device\n";
inline constexpr char cups_porta_ausente_fmt[] =
    "INFO: Aguardando %s: a porta nao existe nesta maquina (%s). Nova tentativa a cada %u s\n";
inline constexpr char cups_porta_travada_fmt[] =
    "INFO: Aguardando %s: outro programa esta usando a porta (%s). Nova tentativa a cada %u s\n";
// The queue belongs to a class (CLASS): the port, why it cannot be opened
// now, the class. The job goes back to the scheduler for another member.
inline constexpr char cups_classe_ausente_fmt[] =
    "INFO: %s nao existe nesta maquina (%s): o trabalho vai para a proxima impressora da classe %s\n";
inline constexpr char cups_classe_travada_fmt[] =
    "INFO: Outro programa esta usando %s (%s): o trabalho vai para a proxima impressora da classe %s\n";
inline constexpr char cups_classe_sem_resposta_fmt[] =
    "INFO: A impressora nao respondeu ao primeiro byte: o trabalho vai para a proxima impressora da classe %s\n";
inline constexpr char cups_sem_permissao_fmt[] =
    "ERROR: Nao foi possivel abrir a porta de comunicacao %s: %s. O backend rodou como uid %d;"
    " para o cupsd roda-lo como root, instale-o com dono root e modo 0700 ou 0744\n";
inline constexpr char cups_erro_porta_fmt[] = "ERROR: Nao foi possivel abrir a porta de comunicacao %s: %s\n";
inline constexpr char cups_erro_arquivo_fmt[] = "ERROR: Nao foi possivel abrir o arquivo %s: %s\n";
// The line's rate and frame (line.h) follow the device.
inline constexpr char cups_enviando_fmt[] = "INFO: Enviando para %s (%d bit/s, %s)\n";
// The device, then udev's link that led to it.
inline constexpr char cups_enviando_ligacao_fmt[] = "INFO: Enviando para %s pela ligacao %s (%d bit/s, %s)\n";
inline constexpr char cups_copia_fmt[] = "INFO: Copia %d de %d\n";
inline constexpr char cups_progresso_fmt[] = "INFO: Enviados %ld de %ld bytes (%d%%)\n";
inline constexpr char cups_progresso_sem_total_fmt[] = "INFO: Enviados %ld bytes\n";
inline constexpr char cups_sem_resposta_fmt[] =
    "STATE: +offline-report\nINFO: A impressora nao responde (%d bytes seguidos sem resposta)\n";
inline constexpr char cups_respondeu[] = "STATE: -offline-report\nINFO: A impressora voltou a responder\n";
// At the end of a job whose printer was still silent: the reason must not
// outlive the job on the printer.
inline constexpr char cups_fim_sem_resposta[] = "STATE: -offline-report\n";
// A printer that never answered: the job waits for it, its first byte
// offered again after each reply wait.
inline constexpr char cups_sem_resposta_desde_o_inicio[] = "STATE: +offline-report\n";
inline constexpr char cups_aguardando_impressora_fmt[] =
    "INFO: Aguardando a impressora: nenhuma resposta ao primeiro byte (tentativa %d)."
    " Confira se ela esta ligada e o cabo\n";
inline constexpr char cups_desistiu_fmt[] =
    "ERROR: A impressora parou de responder: %d bytes seguidos sem resposta depois do byte %ld do"
    " arquivo\n";
// The state reason while an XOFF outlasts the wait for its XON.
inline constexpr char cups_motivo_pausa[] = "com.kestrup-xoff-report";
inline constexpr char cups_pausa_longa_fmt[] =
    "STATE: +%s\nINFO: A impressora pediu para esperar (XOFF): o envio aguarda o XON dela\n";
inline constexpr char cups_retomou_fmt[] = "STATE: -%s\nINFO: A impressora liberou o envio\n";
inline constexpr char cups_fim_pausa_fmt[] = "STATE: -%s\n";
inline constexpr char cups_resumo_fmt[] =
    "INFO: Quantidade de bytes enviados:%d, XOFFs recebidos:%d, XONs recebidos:%d, XONs time outs:%d\n";
inline constexpr char cups_muitos_erros_fmt[] =
    "ERROR: Muitos erros (%d) ao enviar bytes! Bytes enviados:%d\n";
inline constexpr char cups_erro_leitura[] = "ERROR: Falha ao ler o arquivo!\n";
inline constexpr char cups_erro_eot[] = "ERROR: Erro ao enviar EOT!\n";
inline constexpr char cups_interrompida[] = "INFO: Transferencia interrompida!\n";
inline constexpr char cups_enviado[] = "INFO: Arquivo enviado\n";
// One line of the latency hint (dica_latencia_*), its leading blanks dropped.
inline constexpr char cups_dica_fmt[] = "INFO: %s\n";

}  // namespace texto

}  // namespace kestrup::core

// ==== The driver's filters (driver/)
// Every line the driver's filters write to cupsd, in the scheduler's
// message protocol (filter(7)): cupsd shows the last INFO:, WARNING: or
// ERROR: line as the printer's state message and keeps an ERROR: one with
// the job; DEBUG: lines go to the job's log only. Plain ASCII, like the
// backend's above.
namespace morvane::driver {

namespace texto_driver {

// The PPD could not be read: the filter goes on with the defaults.
inline constexpr char ppd_com_erro_fmt[] = "DEBUG: PPD %s: %s (linha %d)\n";

inline constexpr char uso_fmt[] = "Uso: %s job-id usuario titulo copias opcoes [arquivo]\n";
inline constexpr char erro_arquivo_fmt[] = "ERROR: Nao foi possivel abrir o arquivo %s: %s\n";
inline constexpr char erro_leitura_fmt[] = "ERROR: Falha ao ler o documento: %s\n";
inline constexpr char erro_escrita_fmt[] = "ERROR: Falha ao passar o texto ao backend: %s\n";
inline constexpr char backend_parou_fmt[] = "DEBUG: O backend parou de ler o texto: %s\n";
inline constexpr char erro_imagem_fmt[] =
    "ERROR: Imagens nao sao impressas nesta impressora de texto (documento %s). Imprima-a em outra"
    " impressora ou envie um texto\n";
inline constexpr char erro_pdf_danificado[] =
    "ERROR: PDF danificado: nao foi possivel le-lo. Gere-o de novo no programa que o fez ou envie"
    " uma versao em texto\n";
inline constexpr char erro_pdf_senha[] =
    "ERROR: PDF protegido por senha: sem ela o texto nao pode ser lido. Imprima-o pelo programa"
    " que o abre com a senha ou envie uma versao em texto\n";
inline constexpr char erro_pdf_sem_texto[] =
    "ERROR: PDF sem texto (paginas digitalizadas ou so imagens): nada que esta impressora de texto"
    " imprima. Imprima-o como imagem em outra impressora ou envie uma versao em texto\n";
// A page too small to hold a line of text (its box under 3 points one way):
// poppler drops every character outside it, so it reads as empty, and that
// is damage, not a scanned page.
inline constexpr char erro_pdf_sem_medidas_fmt[] =
    "ERROR: PDF danificado: a pagina %d mede %g x %g pontos, pequena demais para conter texto. Gere-o de"
    " novo no programa que o fez ou envie uma versao em texto\n";
// A box a thousand kilometres across or more: a damaged number, on which
// poppler loses every character.
inline constexpr char erro_pdf_medidas_grandes_fmt[] =
    "ERROR: PDF danificado: a pagina %d mede %g x %g pontos, medida impossivel para uma pagina. Gere-o de"
    " novo no programa que o fez ou envie uma versao em texto\n";
inline constexpr char aviso_paginas_sem_medidas_fmt[] =
    "WARNING: %d de %d paginas danificadas (medidas impossiveis para texto), impressas em branco\n";
// The page tree claims pages the file does not hold: the ones it holds are
// printed, the others never (not even as blank pages).
inline constexpr char aviso_paginas_declaradas_fmt[] =
    "WARNING: PDF danificado: declara %d paginas, mas so %d existem no arquivo; impressas as que existem\n";
inline constexpr char aviso_paginas_sem_texto_fmt[] =
    "WARNING: %d de %d paginas sem texto (imagens ou digitalizacoes), impressas em branco\n";
inline constexpr char aviso_opcao_fmt[] = "WARNING: Opcao %s=%s desconhecida, usando %s=%s\n";
inline constexpr char aviso_sem_efeito_fmt[] =
    "WARNING: Opcao %s=%s nao e possivel nesta impressora de texto: impresso sem ela\n";
// The summary goes to the job's log, not to the printer's state message:
// the backend's lines that follow are what the user must see there.
inline constexpr char aviso_paginas_fmt[] =
    "WARNING: Opcao page-ranges=%s nao e uma lista de paginas (como 1-3,5), imprimindo todas\n";
inline constexpr char convertido_fmt[] =
    "DEBUG: Texto para a impressora: %d pagina(s), %d copia(s), %ju bytes (%s, %d colunas)\n";
// Each page the printer gets and its copies: cupsd adds them to the job's
// job-impressions-completed and job-media-sheets-completed and writes its
// page log (filter(7)). Not "PAGE: total", which would set the count of a
// job of several documents to that of its last.
inline constexpr char pagina_fmt[] = "PAGE: %d %d\n";
inline constexpr char nada_a_imprimir[] =
    "INFO: Documento sem nada a imprimir (vazio, so brancos ou nenhuma pagina escolhida): nada enviado\n";
inline constexpr char erro_temporario_fmt[] =
    "ERROR: Falha no arquivo temporario do filtro: %s. Libere espaco em disco (TMPDIR) ou imprima menos"
    " copias\n";
// Its reason when the copies' file gave back less than was written to it.
inline constexpr char temporario_encurtado[] = "arquivo temporario encurtado";
inline constexpr char erro_memoria[] =
    "ERROR: Memoria insuficiente para converter o documento. Imprima-o em partes ou com menos copias\n";
// poppler's own complaints about a file, as debug lines of the job's log.
inline constexpr char depuracao_pdf_fmt[] = "DEBUG: poppler: %s\n";
// Fonts without a Unicode map (font_map.cpp), for the job's log.
inline constexpr char depuracao_fonte_lida_fmt[] =
    "DEBUG: Fonte %s sem mapa Unicode: lida pelo mapa de caracteres do seu programa\n";
inline constexpr char depuracao_fonte_ilegivel_fmt[] =
    "DEBUG: Fonte %s sem mapa Unicode e sem programa legivel: seu texto nao e impresso\n";
inline constexpr char depuracao_qpdf_fmt[] = "DEBUG: qpdf: %s\n";

}  // namespace texto_driver

}  // namespace morvane::driver

// ==== The printer application (app/)
// Every text the printer application shows: job messages, the log, the
// device list, the web page's footer. Portuguese, as the tool's console;
// IPP carries UTF-8, so these are written with their accents.
namespace kestrup::app {

namespace texto_app {

// A request whose Host names no name of this machine (a rebound name).
inline constexpr char host_recusado_fmt[] = "Pedido recusado: o nome \"%s\" não é desta máquina";
// The state file's unfinished jobs could not be put back in the queue.
inline constexpr char estado_nao_reescrito_fmt[] = "Não foi possível reescrever %s: %s";
// They could: the log's line, and each job's message once it is back.
inline constexpr char retomados_fmt[] = "%d trabalho(s) interrompido(s) voltam à fila";
inline constexpr char retomado[] =
    "Trabalho interrompido (o kestrup-app parou no meio dele): enviado de novo desde o início";

// A second server beside the one that answers at that socket.
inline constexpr char servidor_rodando_fmt[] = "kestrup-app: já há um servidor rodando em %s\n";

// The IEEE 1284 device ID of a Morvane on the serial line: the printer
// sends none, so the app says it for every port it lists, and the driver
// matches it.
inline constexpr char id_do_dispositivo[] = "MFG:Morvane;MDL:Morvane serial;CMD:TEXT;";
inline constexpr char fabricante_e_modelo[] = "Morvane RS-232 (texto)";

inline constexpr char uri_invalida_fmt[] =
    "URI de dispositivo inválida: \"%s\". Use kestrup: seguido de uma das portas aceitas ou de"
    " /dev/serial/by-id/NOME ou /dev/serial/by-path/NOME";
inline constexpr char ligacao_ausente_fmt[] = "A ligação %s não existe: o adaptador não está conectado";
inline constexpr char ligacao_fora_fmt[] = "A ligação %s aponta para %s, que não é uma das portas aceitas";
inline constexpr char ligacao_erro_fmt[] = "A ligação %s não leva a uma porta (%s): %s";
inline constexpr char erro_porta_fmt[] = "Não foi possível abrir a porta de comunicação %s: %s";
inline constexpr char porta_ja_usada_fmt[] =
    "A URI %s leva a uma porta que a impressora %s já usa: uma impressora por porta";
inline constexpr char aguardando_porta_fmt[] =
    "Aguardando %s: a porta não existe agora ou outra impressora a usa";
inline constexpr char porta_ocupada_fmt[] =
    "A porta %s está aberta por outra impressora: o trabalho espera a vez dela";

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
inline constexpr char desistiu_fmt[] =
    "A impressora parou de responder: %d bytes seguidos sem resposta depois do byte %ld do documento";
inline constexpr char interrompida[] = "Transferência interrompida!";
inline constexpr char enviado[] = "Documento enviado";
inline constexpr char resumo_fmt[] =
    "Quantidade de bytes enviados:%d, XOFFs recebidos:%d, XONs recebidos:%d, XONs time outs:%d";
inline constexpr char copia_fmt[] = "Cópia %d de %d";
inline constexpr char sem_porta[] = "O dispositivo desta impressora não é uma porta kestrup:";
inline constexpr char erro_documento_fmt[] = "Não foi possível ler o documento %s: %s";
inline constexpr char convertido_fmt[] = "Texto para a impressora: %d página(s), %zu bytes (%s, %d colunas)";

inline constexpr char formato_recusado_fmt[] =
    "O formato %s não é impresso: envie text/plain, application/pdf ou application/octet-stream";
inline constexpr char opcao_desconhecida_fmt[] = "Opção %s=%s desconhecida: usando o padrão da impressora";

inline constexpr char sem_avahi[] =
    "avahi-daemon não está rodando: a impressora não será anunciada na rede (DNS-SD); ela atende no"
    " endereço fixo";

}  // namespace texto_app

}  // namespace kestrup::app

// ==== The printer application's own sub-commands and its test page (app/)
// The texts of the app's own sub-commands (subcommands.cpp) and of its
// test page (test_page.cpp): Portuguese, in UTF-8, as app_texts.h.
namespace kestrup::app {

namespace texto_comando {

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
inline constexpr char servidor_parado[] = "O servidor não está rodando.";
inline constexpr char estado_sistema_fmt[] = "Servidor rodando: %s.\n";
inline constexpr char estado_impressora_fmt[] = "%s: %s.\n";
inline constexpr char estado_ociosa[] = "ociosa";
inline constexpr char estado_imprimindo[] = "imprimindo";
inline constexpr char estado_parada[] = "parada";
inline constexpr char estado_ocioso[] = "ocioso";
inline constexpr char estado_parado[] = "parado";
inline constexpr char desde[] = " desde ";
// The reasons a Morvane's line gives, and PAPPL's own, as the page words them.
struct MotivoDito {
    const char *palavra;
    const char *dito;
};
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
inline constexpr char copias_fmt[] = "  -n CÓPIAS        de %d a %d\n";
inline constexpr char padrao[] = " (padrão)";

inline constexpr char sem_identificacao[] =
    "Identificação pedida: a Morvane não tem luz, som nem visor com que se mostrar";

inline constexpr char teste_titulo[] = "PÁGINA DE TESTE - kestrup-app";
inline constexpr char teste_impressora_fmt[] = "Impressora: %s";
inline constexpr char teste_uri_fmt[] = "URI: %s";
inline constexpr char teste_porta_fmt[] = "Porta: %s";
inline constexpr char teste_sem_porta[] = "Porta: não existe agora";
inline constexpr char teste_codigo_fmt[] = "Página de código: %s";
inline constexpr char teste_colunas_fmt[] = "Colunas: %d";
inline constexpr char teste_data_fmt[] = "Data: %s";
inline constexpr char teste_acentos[] = "Acentos:";
inline constexpr char teste_caixa[] = "Caixas:";
inline constexpr char teste_regua[] = "Régua das colunas:";
inline constexpr char erro_teste_fmt[] = "Não foi possível escrever a página de teste %s: %s";

}  // namespace texto_comando

}  // namespace kestrup::app

#endif
