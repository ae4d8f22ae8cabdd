# Where CUPS's pieces of an install go, and how lpadmin then names the
# driver, for one prefix. Included at configure time (the backend, the
# filters, tools/install's closing line) and again at install time, when the
# manual pages are made for the prefix actually installed to (cmake
# --install --prefix, CPack's /usr).
#
# kestrup_cups_paths(PREFIX SERVERBIN DATADIR) sets, in the caller:
#   KESTRUP_CUPS_FULL_SERVERBIN  CUPS's backend and filter directory
#   KESTRUP_FULL_DATADIR         PREFIX/share, or DATADIR if absolute
#   KESTRUP_PPD_PATH             the PPD's path
#   KESTRUP_LPADMIN_DRIVER       "-m NAME" as cups-driverd lists the PPD, or
#                                "-P PATH" where cups-driverd does not look
# SERVERBIN and DATADIR are absolute or relative to PREFIX.
function(kestrup_cups_paths prefix serverbin datadir)
  foreach(dir IN ITEMS serverbin datadir)
    if(IS_ABSOLUTE "${${dir}}")
      set(full_${dir} "${${dir}}")
    else()
      set(full_${dir} "${prefix}/${${dir}}")
    endif()
  endforeach()
  set(ppd "${full_datadir}/ppd/kestrup/morvane.ppd")
  # cups-driverd lists what it finds under /usr/share/ppd, /usr/local/share/ppd
  # and /opt/share/ppd as lsb/usr/, lsb/local/ and lsb/opt/.
  set(driver "-P ${ppd}")
  foreach(scanned IN ITEMS "/usr=usr" "/usr/local=local" "/opt=opt")
    string(REPLACE "=" ";" scanned "${scanned}")
    list(GET scanned 0 scanned_prefix)
    list(GET scanned 1 scanned_name)
    if(full_datadir STREQUAL "${scanned_prefix}/share")
      set(driver "-m lsb/${scanned_name}/kestrup/morvane.ppd")
    endif()
  endforeach()
  set(KESTRUP_CUPS_FULL_SERVERBIN "${full_serverbin}" PARENT_SCOPE)
  set(KESTRUP_FULL_DATADIR "${full_datadir}" PARENT_SCOPE)
  set(KESTRUP_PPD_PATH "${ppd}" PARENT_SCOPE)
  set(KESTRUP_LPADMIN_DRIVER "${driver}" PARENT_SCOPE)
endfunction()
