# Writes OUTPUT, a C++ source defining NAME (unsigned char[]) as the bytes
# of INPUT followed by a NUL: a data file built into the program, so it
# works from the build tree and needs no path at run time.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=identifier -P embed_strings.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(source "${INPUT}" NAME)
file(WRITE "${OUTPUT}" "// Made from ${source} at build time.\nnamespace kestrup::app {\n"
                       "extern const unsigned char ${NAME}[];\n"
                       "const unsigned char ${NAME}[] = {${bytes}0};\n}  // namespace kestrup::app\n")
