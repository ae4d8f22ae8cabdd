# Debian package of kestrup: `cpack -G DEB` in the build directory.
#
# The package holds what the install rules put under the prefix: the tool,
# the CUPS backend, the two manual pages, the bash completion, the udev rule
# (inactive until an administrator copies it), the copyright file, the
# changelog and the lintian overrides. Test programs carry no
# install rule, so they stay out; tests/install checks the file list.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kestrup")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${KESTRUP_DEVELOPER}")
set(CPACK_PACKAGE_CONTACT "${KESTRUP_DEVELOPER} <${KESTRUP_CONTACT}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian wants the long description in lines of under 80 columns.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "kestrup envia um arquivo, byte a byte, para uma impressora Morvane"
       "ligada a uma porta serial RS-232 (2400 bit/s, 8N1), respeitando o"
       "XOFF/XON da impressora, e termina com EOT e um resumo do envio."
       "Traz também um backend do CUPS (URI kestrup:/dev/ttyUSB0), que faz da"
       "impressora uma fila de impressão comum, para lp e para a rede.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME "kestrup")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# comm: Debian's section for programs that talk over serial lines and modems.
set(CPACK_DEBIAN_PACKAGE_SECTION "comm")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The shared libraries the tool links against, as dpkg-shlibdeps finds them.
# A static build (KESTRUP_STATIC) ends up with no Depends at all.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The backend is of use only where CUPS runs.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
