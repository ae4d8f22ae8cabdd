// The command line as one table: argv in; settings, or message and refusal, out.
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"

#include "console/command_line.h"

using namespace kestrup::core;
using namespace kestrup::console;

namespace {

// The usage text, as a user sees it.
const std::string usage =
    "\n\rModo de uso: kestrup [opcoes]"
    "\n\r\n\rOpcções:"
    "\n\r          -D (device - porta - ex: -D /dev/ttyUSB0"
    "\n\r          -f (Arquivo - arquivo a ser enviado"
    "\n\r          -h (ajuda - mostra essa tela"
    " \n \n";

const std::string needs_value = "\n\rErro!!! Argumento requer complemento!";
const std::string needs_port = "\n\rErro!!! Argumento requer complemento! - porta de comunicacao!";
const std::string needs_file = "\n\rErro!!! Argumento requer complemento! - nome do arquivo!";

std::string invalid_port(const std::string &value)
{
    return "\n\rErro!!! Porta " + value + " invalida aqui!\n\r"
           "Dica: portas aceitas: /dev/ttyS0 /dev/ttyS1 /dev/ttyS2 /dev/ttyS3 /dev/ttyS4 /dev/ttyS5"
           " /dev/ttyUSB0 /dev/ttyUSB1 /dev/ttyUSB2 /dev/ttyUSB3 /dev/ttyUSB4 /dev/ttyUSB5\n\r";
}

struct Case {
    const char *what;
    std::vector<std::string> args;  // after the program name
    Linha linha;
    int port;          // cport_nr afterwards, when the line is taken
    std::string file;  // file_name afterwards, when the line is taken
    std::string out;   // everything printed
};
// Test names in listings show the case, not its bytes.
[[maybe_unused]] void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }


class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, Table)
{
    const Case &c = GetParam();
    cport_nr = cport_padrao;
    file_name[0] = '\0';
    std::vector<std::string> storage = {"kestrup"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    for (auto &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    testing::internal::CaptureStdout();
    const Linha linha = le_linha_de_comando(static_cast<int>(storage.size()), argv.data());
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(linha, c.linha);
    if (c.linha == Linha::seguir) {
        EXPECT_EQ(cport_nr, c.port);
        EXPECT_EQ(std::string(file_name), c.file);
    }
}

const std::string long_name(139, 'n');

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        // Nothing given: the defaults stand, no file name.
        Case{"no arguments", {}, Linha::seguir, 18, "", ""},
        Case{"help", {"-h"}, Linha::ajuda, 0, "", usage},
        // --help holds "-h".
        Case{"long help", {"--help"}, Linha::ajuda, 0, "", usage},
        // A lone option never starts a transfer.
        Case{"lone -f", {"-f"}, Linha::recusada, 0, "", needs_value + usage},
        Case{"lone -D", {"-D"}, Linha::recusada, 0, "", needs_value + usage},
        Case{"lone word", {"data.txt"}, Linha::recusada, 0, "", needs_value + usage},
        Case{"typical", {"-D", "/dev/ttyUSB0", "-f", "data.txt"}, Linha::seguir, 16, "data.txt", ""},
        Case{"file first", {"-f", "data.txt", "-D", "/dev/ttyS3"}, Linha::seguir, 3, "data.txt", ""},
        // Only an exact name: /dev/ttyS10 holds /dev/ttyS1 but is another device.
        Case{"longer name", {"-D", "/dev/ttyS10", "-f", "d"}, Linha::recusada, 0, "", invalid_port("/dev/ttyS10")},
        Case{"name inside", {"-D", "x/dev/ttyS1", "-f", "d"}, Linha::recusada, 0, "", invalid_port("x/dev/ttyS1")},
        // In the port table, but not offered on the command line.
        Case{"acm", {"-D", "/dev/ttyACM0", "-f", "d"}, Linha::recusada, 0, "", invalid_port("/dev/ttyACM0")},
        Case{"port with blank", {"-D", "/dev/ttyUSB0 ", "-f", "d"}, Linha::recusada, 0, "", needs_port + usage},
        Case{"port missing", {"-f", "d", "-D"}, Linha::recusada, 0, "", needs_port + usage},
        Case{"file with blank", {"-f", "my file.txt"}, Linha::recusada, 0, "", needs_file + usage},
        Case{"file missing", {"-D", "/dev/ttyUSB0", "-f"}, Linha::recusada, 0, "", needs_file + usage},
        // Other white space than the blank is not looked at.
        Case{"file with tab", {"-f", "a\tb"}, Linha::seguir, 18, "a\tb", ""},
        Case{"longest file name", {"-f", long_name}, Linha::seguir, 18, long_name, ""},
        // One more would not fit; cutting it would name another file.
        Case{"file name too long", {"-f", long_name + "n"}, Linha::recusada, 0, "", needs_file + usage},
        // Unknown options are skipped with the argument after them.
        Case{"unknown pair", {"-x", "y", "-f", "data.txt"}, Linha::seguir, 18, "data.txt", ""},
        Case{"unknown eats -f", {"-x", "-f", "data.txt"}, Linha::seguir, 18, "", ""},
        // -h among others is just another unknown option.
        Case{"help among others", {"-h", "-f", "-f", "a"}, Linha::seguir, 18, "a", ""},
        Case{"later wins", {"-f", "a.txt", "-f", "b.txt", "-D", "/dev/ttyS0", "-D", "/dev/ttyUSB5"},
             Linha::seguir, 21, "b.txt", ""},
        // Options match by containment, -D before -f.
        Case{"x-Dy is -D", {"x-Dy", "/dev/ttyS1", "-f", "d"}, Linha::seguir, 1, "d", ""},
        Case{"-f-D is -D", {"-f-D", "/dev/ttyS2"}, Linha::seguir, 2, "", ""},
        // A refusal stops the walk: what came before it is not used.
        Case{"refused after a good pair", {"-D", "/dev/ttyS1", "-D", "/dev/ttyS9"}, Linha::recusada, 0, "",
             invalid_port("/dev/ttyS9")}),
    CaseName());

// Every name offered selects its own table entry.
TEST(CommandLine, EachAcceptedNameSelectsItsPort)
{
    const std::vector<std::pair<std::string, int>> names = {
        {"/dev/ttyS0", 0},    {"/dev/ttyS1", 1},    {"/dev/ttyS2", 2},    {"/dev/ttyS3", 3},
        {"/dev/ttyS4", 4},    {"/dev/ttyS5", 5},    {"/dev/ttyUSB0", 16}, {"/dev/ttyUSB1", 17},
        {"/dev/ttyUSB2", 18}, {"/dev/ttyUSB3", 19}, {"/dev/ttyUSB4", 20}, {"/dev/ttyUSB5", 21},
    };
    for (const auto &[name, port] : names) {
        cport_nr = -1;
        std::string opt = "-D", value = name;
        char prog[] = "kestrup";
        char *argv[] = {prog, opt.data(), value.data(), nullptr};
        EXPECT_EQ(le_linha_de_comando(3, argv), Linha::seguir) << name;
        EXPECT_EQ(cport_nr, port) << name;
    }
}

}  // namespace
