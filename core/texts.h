// Every text kestrup and its backend print, byte for byte: the tool's
// console, whose messages begin with "\n\r" so that each starts on a fresh
// line even on a terminal left in raw mode, and the backend's CUPS lines.
#ifndef KESTRUP_TEXTS_H
#define KESTRUP_TEXTS_H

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

#endif
