// Every line the driver's filters write to cupsd, in the scheduler's
// message protocol (filter(7)): cupsd shows the last INFO:, WARNING: or
// ERROR: line as the printer's state message and keeps an ERROR: one with
// the job; DEBUG: lines go to the job's log only. Plain ASCII, like the
// backend's (src/texts.h).
#ifndef KESTRUP_DRIVER_TEXTS_H
#define KESTRUP_DRIVER_TEXTS_H

namespace morvane::driver {

namespace texto_driver {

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

#endif
