# Run by the install rules: the manual pages made for the prefix actually
# installed to (`cmake --install --prefix`, CPack's /usr), so that each
# names the paths of the install it comes with. The build configured every
# other placeholder already; the caller sets KESTRUP_SOURCE_DIR,
# KESTRUP_PAGES_DIR, KESTRUP_CUPS_SERVERBIN, KESTRUP_DATADIR, KESTRUP_MANDIR
# and KESTRUP_GZIP.
include("${KESTRUP_SOURCE_DIR}/cmake/cups_paths.cmake")
kestrup_cups_paths("${CMAKE_INSTALL_PREFIX}" "${KESTRUP_CUPS_SERVERBIN}" "${KESTRUP_DATADIR}")
set(value_DATADIR "${KESTRUP_FULL_DATADIR}")
set(value_BACKEND "${KESTRUP_CUPS_FULL_SERVERBIN}/backend/kestrup")
set(value_FILTERDIR "${KESTRUP_CUPS_FULL_SERVERBIN}/filter")
set(value_PPD "${KESTRUP_PPD_PATH}")
set(value_LPADMIN_DRIVER "${KESTRUP_LPADMIN_DRIVER}")
# troff wants "\-" for a hyphen that is typed.
foreach(path IN ITEMS DATADIR BACKEND FILTERDIR PPD LPADMIN_DRIVER)
  string(REPLACE "-" "\\-" KESTRUP_MAN_${path} "${value_${path}}")
endforeach()

# A directory of this install's own: two installs of one tree may run at
# once (the tests do).
string(RANDOM LENGTH 12 run)
set(out "${KESTRUP_PAGES_DIR}/install-${run}")
foreach(page IN ITEMS "kestrup.1=man1" "kestrup.en.1=en/man1")
  string(REPLACE "=" ";" page "${page}")
  list(GET page 0 name)
  list(GET page 1 section)
  configure_file("${KESTRUP_PAGES_DIR}/${name}" "${out}/${section}/kestrup.1" @ONLY)
  # gzip -9n: no name or time stamp inside, so the same sources give the
  # same bytes.
  execute_process(COMMAND "${KESTRUP_GZIP}" -9nc "${out}/${section}/kestrup.1"
                  OUTPUT_FILE "${out}/${section}/kestrup.1.gz" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${out}/${section}/kestrup.1: ${status}")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KESTRUP_MANDIR}/${section}" TYPE FILE
       FILES "${out}/${section}/kestrup.1.gz")
endforeach()
file(REMOVE_RECURSE "${out}")
