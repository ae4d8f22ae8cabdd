# The text filter's conversion under arbitrary documents, built as the
# command line's is (see CMakeLists.txt here):
#   text_conversion_replay  every build with the driver: the seeds (corpus
#                           text_corpus/ and the driver's fixtures) once, as
#                           a unit test;
#   text_conversion_fuzz    clang with KESTRUP_FUZZ=ON: libFuzzer drives it
#                           (tests/run-all, bounded in time).
if(NOT TARGET morvane_texto)
  return()
endif()

add_library(text_conversion_fuzz_checks OBJECT text_conversion_fuzz.cpp)
target_link_libraries(text_conversion_fuzz_checks PUBLIC morvane_texto)
kestrup_warnings(text_conversion_fuzz_checks)

add_executable(text_conversion_replay replay_main.cpp)
target_link_libraries(text_conversion_replay PRIVATE text_conversion_fuzz_checks)
kestrup_warnings(text_conversion_replay)
add_test(NAME text_conversion_corpus
         COMMAND text_conversion_replay ${CMAKE_CURRENT_SOURCE_DIR}/text_corpus
                 ${PROJECT_SOURCE_DIR}/tests/driver/fixtures)
set_tests_properties(text_conversion_corpus PROPERTIES LABELS unit)

if(KESTRUP_FUZZ)
  add_executable(text_conversion_fuzz $<TARGET_OBJECTS:text_conversion_fuzz_checks>)
  target_link_libraries(text_conversion_fuzz PRIVATE morvane_texto)
  target_link_options(text_conversion_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  kestrup_warnings(text_conversion_fuzz)
endif()
