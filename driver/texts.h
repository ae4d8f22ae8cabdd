// Every line the driver's filters write to cupsd, in the scheduler's
// message protocol (filter(7)): cupsd shows the last INFO:, WARNING: or
// ERROR: line as the printer's state message and keeps an ERROR: one with
// the job. Plain ASCII, like the backend's (src/texts.h).
#ifndef KESTRUP_DRIVER_TEXTS_H
#define KESTRUP_DRIVER_TEXTS_H

namespace texto_driver {

inline constexpr char uso_fmt[] = "Uso: %s job-id usuario titulo copias opcoes [arquivo]\n";
inline constexpr char erro_arquivo_fmt[] = "ERROR: Nao foi possivel abrir o arquivo %s: %s\n";
inline constexpr char erro_leitura_fmt[] = "ERROR: Falha ao ler o documento: %s\n";
inline constexpr char erro_escrita_fmt[] = "ERROR: Falha ao passar o texto ao backend: %s\n";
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
inline constexpr char aviso_paginas_sem_texto_fmt[] =
    "WARNING: %d de %d paginas sem texto (imagens ou digitalizacoes), impressas em branco\n";
inline constexpr char aviso_opcao_fmt[] = "WARNING: Opcao %s=%s desconhecida, usando %s\n";
inline constexpr char convertido_fmt[] =
    "INFO: Texto para a impressora: %d pagina(s), %zu bytes (%s, %d colunas)\n";
// poppler's own complaints about a file, as debug lines of the job's log.
inline constexpr char depuracao_pdf_fmt[] = "DEBUG: poppler: %s\n";
// Fonts without a Unicode map (font_map.cpp), for the job's log.
inline constexpr char depuracao_fonte_lida_fmt[] =
    "DEBUG: Fonte %s sem mapa Unicode: lida pelo mapa de caracteres do seu programa\n";
inline constexpr char depuracao_fonte_ilegivel_fmt[] =
    "DEBUG: Fonte %s sem mapa Unicode e sem programa legivel: seu texto nao e impresso\n";
inline constexpr char depuracao_qpdf_fmt[] = "DEBUG: qpdf: %s\n";

}  // namespace texto_driver

#endif
