# Run by the install rules: the service made for the prefix actually
# installed to (`cmake --install --prefix`, CPack's /usr), so that its
# ExecStart runs the kestrup-app installed with it (/usr/bin in the package,
# /usr/local/bin after tools/install). The caller sets KESTRUP_SERVICE (the
# unit's source), KESTRUP_SERVICE_DIR (a directory of the build's) and
# KESTRUP_BINDIR.
if(IS_ABSOLUTE "${KESTRUP_BINDIR}")
  set(KESTRUP_APP_BINDIR "${KESTRUP_BINDIR}")
else()
  set(KESTRUP_APP_BINDIR "${CMAKE_INSTALL_PREFIX}/${KESTRUP_BINDIR}")
endif()
# A directory of this install's own: two installs of one tree may run at
# once (the tests do).
string(RANDOM LENGTH 12 run)
set(out "${KESTRUP_SERVICE_DIR}/install-${run}")
configure_file("${KESTRUP_SERVICE}" "${out}/kestrup-app.service" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${out}/kestrup-app.service")
file(REMOVE_RECURSE "${out}")
