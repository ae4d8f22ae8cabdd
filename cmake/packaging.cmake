# Debian packages of kestrup: `cpack -G DEB` in the build directory.
#
# kestrup holds what the install rules put under the prefix without a
# component of their own: the tool, the CUPS backend, the two manual pages,
# the bash completion, the udev rule (inactive until an administrator copies
# it), the copyright file, the changelog and the lintian overrides. It needs
# nothing beyond the C and C++ libraries.
# kestrup-driver holds the driver's component: the PPD, the two filters,
# which need libcups and poppler (the PDF one also qpdf and FreeType, for
# fonts without a Unicode map), and the MIME type of their output, with
# their own copyright file and changelog. dpkg-shlibdeps finds those
# libraries (libcups2, libpoppler-cpp0v5, libqpdf29, libfreetype6). It depends on kestrup (its queue prints through the backend);
# kestrup never depends on it.
# kestrup-app holds the printer application (the app component): the
# program, its systemd unit and manual page; dpkg-shlibdeps finds PAPPL
# (libpappl1) and the driver's libraries it links. It needs neither kestrup
# nor kestrup-driver: the transfer and the conversion are linked in.
# Test programs carry no install rule, so they stay out; tests/install
# checks both file lists.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kestrup")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${KESTRUP_DEVELOPER}")
set(CPACK_PACKAGE_CONTACT "${KESTRUP_DEVELOPER} <${KESTRUP_CONTACT}>")
# Each package's Description starts with its own summary line. CPack's DEB
# generator puts CPACK_PACKAGE_DESCRIPTION_SUMMARY in front of every
# component's description unless it is CPack's own default, so it is left
# at that default and the summaries live in the descriptions below.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
# Debian wants the long description in lines of under 80 columns.
string(JOIN "\n" CPACK_COMPONENT_KESTRUP_DESCRIPTION
       "${PROJECT_DESCRIPTION}"
       "kestrup envia um arquivo, byte a byte, para uma impressora Morvane"
       "ligada a uma porta serial RS-232 (2400 bit/s, 8N1), respeitando o"
       "XOFF/XON da impressora, e termina com EOT e um resumo do envio."
       "Traz também um backend do CUPS (URI kestrup:/dev/ttyUSB0), que faz da"
       "impressora uma fila de impressão comum, para lp e para a rede.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kestrup)
if(TARGET kestrup-pdftomorvane)
  list(APPEND CPACK_COMPONENTS_ALL driver)
endif()
if(TARGET kestrup-app)
  list(APPEND CPACK_COMPONENTS_ALL app)
endif()
set(CPACK_DEBIAN_KESTRUP_PACKAGE_NAME "kestrup")
set(CPACK_DEBIAN_APP_PACKAGE_NAME "kestrup-app")
set(CPACK_DEBIAN_DRIVER_PACKAGE_NAME "kestrup-driver")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# comm: Debian's section for programs that talk over serial lines and modems.
set(CPACK_DEBIAN_PACKAGE_SECTION "comm")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The shared libraries the tool links against, as dpkg-shlibdeps finds them.
# A static build (KESTRUP_STATIC) ends up with no Depends at all.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The backend is of use only where CUPS runs.
set(CPACK_DEBIAN_KESTRUP_PACKAGE_SUGGESTS "cups, kestrup-driver")

# The driver: its queue prints through kestrup's backend; cupsd runs its
# filters. PostScript and images reach its PDF filter through cups-filters'
# gstopdf (with Ghostscript) and imagetopdf; without them such jobs are
# refused as an unsupported format.
string(JOIN "\n" CPACK_COMPONENT_DRIVER_DESCRIPTION
       "Driver do CUPS para impressoras Morvane"
       "Um PPD e dois filtros do CUPS que transformam trabalhos de texto e PDF"
       "(de qualquer programa; PostScript e imagens passam pelos filtros do"
       "sistema) no texto da impressora Morvane: na sua página de código"
       "(CP850, CP860, Latin1, ASCII ou UTF-8), nas suas colunas, com as"
       "quebras de página escolhidas. A fila imprime pelo backend do kestrup.")
set(CPACK_DEBIAN_DRIVER_PACKAGE_SECTION "text")
set(CPACK_DEBIAN_DRIVER_PACKAGE_DEPENDS "kestrup (= ${PROJECT_VERSION}), cups-daemon")
set(CPACK_DEBIAN_DRIVER_PACKAGE_RECOMMENDS "cups-filters, ghostscript")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

string(JOIN "\n" CPACK_COMPONENT_APP_DESCRIPTION
       "Aplicativo de impressão IPP Everywhere para impressoras Morvane"
       "Serve por IPP, sem driver no CUPS, impressoras Morvane ligadas a portas"
       "RS-232, cada uma na sua porta, com página web para configurá-las. PDF"
       "e texto viram o texto da impressora na sua página de código; cada"
       "trabalho vai byte a byte como o kestrup o envia. Um serviço do systemd"
       "o roda como usuário próprio no grupo dialout, ouvindo só no loopback.")
set(CPACK_DEBIAN_APP_PACKAGE_SECTION "text")

include(CPack)
