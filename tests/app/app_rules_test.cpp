// The printer application's rules that need no running app: which Host
// names it answers to, what an operation from elsewhere may do, which URIs
// and ports a printer may have (through udev's links, laid out in a scratch
// /dev/serial the rig maps), and how a restart puts unfinished jobs back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/ports.h"
#include "app/recovery.h"
#include "app/trust.h"

using namespace kestrup::app;

namespace {

// Feeds literal inputs straight to the rules' functions, with no server behind them. The Host
// tests judge names against a list, once written out here and once gathered by nomes_da_maquina.
// The URI tests share a fixture that points KESTRUP_RIG_MAP at a scratch directory before each
// test and takes both away after it. Reservations outlast the call that makes them, so their test
// gives back what it takes. The restart test runs saved state through reescreve_estado, then runs
// the result through again to see that nothing more changes.
TEST(HostAceito, OnlyTheNamesAndAddressesTheAppIsReachedBy)
{
    // Bare names, with no port, brackets or final dot: a Host is reduced to this form before it is
    // compared, so "CAIXA.local:8632" meets "caixa.local". IPv6 addresses match by value and not
    // by spelling, as "[fe80:0:0::1]:8632" meets "fe80::1".
    const std::vector<std::string> nomes = {"localhost", "127.0.0.1", "::1", "caixa", "caixa.local",
                                            "192.168.0.7", "fe80::1"};
    const struct {
        const char *host;
        bool aceito;
    } casos[] = {
        {"localhost", true},
        {"LocalHost:8632", true},
        {"localhost.", true},
        {"127.0.0.1:8632", true},
        {"[::1]:8632", true},
        {"[::1]", true},
        {"caixa", true},
        {"CAIXA.local:8632", true},
        {"192.168.0.7", true},
        {"[fe80:0:0::1]:8632", true},
        // PAPPL 1.3.1 takes any Host that starts with a digit or ends in .local.
        {"1.evil.example", false},
        {"1.evil.example:8632", false},
        {"127.0.0.1.evil.example", false},
        {"192.168.0.8", false},
        {"evil.local", false},
        {"caixa.evil.example", false},
        {"[::2]", false},
        {"", false},
        {":8632", false},
    };
    for (const auto &caso : casos)
        EXPECT_EQ(host_aceito(caso.host, nomes), caso.aceito) << caso.host;
}

TEST(HostAceito, TheMachinesOwnNamesAreKnown)
{
    const std::vector<std::string> nomes = nomes_da_maquina(nullptr, "192.0.2.9");
    // Zeroed and offered one byte short, so the name ends in a zero even if gethostname cuts it.
    char nome[256] = {};
    ASSERT_EQ(gethostname(nome, sizeof nome - 1), 0);
    EXPECT_TRUE(host_aceito(nome, nomes));
    EXPECT_TRUE(host_aceito(std::string(nome) + ".local:8632", nomes));
    EXPECT_TRUE(host_aceito("127.0.0.1", nomes));
    EXPECT_TRUE(host_aceito("192.0.2.9:8632", nomes)) << "what -o listen names";
    EXPECT_FALSE(host_aceito("1.evil.example", nomes));
}

TEST(ClasseDaOperacao, PrintingIsOpenJobsAreTheirOwnersTheRestThisMachines)
{
    EXPECT_EQ(classe_da_operacao(IPP_OP_PRINT_JOB), Classe::livre);
    EXPECT_EQ(classe_da_operacao(IPP_OP_GET_PRINTER_ATTRIBUTES), Classe::livre);
    EXPECT_EQ(classe_da_operacao(IPP_OP_GET_JOBS), Classe::livre);
    // These act on one job. IPP_OP_CANCEL_JOB belongs here while IPP_OP_CANCEL_JOBS, one letter
    // away, is administration in the next list.
    for (ipp_op_t op : {IPP_OP_CANCEL_JOB, IPP_OP_HOLD_JOB, IPP_OP_RELEASE_JOB, IPP_OP_SEND_DOCUMENT,
                        IPP_OP_SET_JOB_ATTRIBUTES, IPP_OP_RESTART_JOB})
        EXPECT_EQ(classe_da_operacao(op), Classe::do_trabalho) << ippOpString(op);
    for (ipp_op_t op : {IPP_OP_SET_PRINTER_ATTRIBUTES, IPP_OP_CREATE_PRINTER, IPP_OP_DELETE_PRINTER,
                        IPP_OP_PAUSE_PRINTER, IPP_OP_RESUME_PRINTER, IPP_OP_CANCEL_JOBS, IPP_OP_HOLD_NEW_JOBS,
                        IPP_OP_SET_SYSTEM_ATTRIBUTES, IPP_OP_SHUTDOWN_ALL_PRINTERS})
        EXPECT_EQ(classe_da_operacao(op), Classe::administracao) << ippOpString(op);
}

// A scratch /dev/serial/by-id and ports the rig maps, for this process.
class Portas : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the name it chose over the X's, so this has to be a writable array.
        char modelo[] = "/tmp/kestrup-app-regras-XXXXXX";
        ASSERT_NE(mkdtemp(modelo), nullptr);
        raiz = modelo;
        std::filesystem::create_directories(raiz / "serial" / "by-id");
        // Both ports lead on to /dev/null. An identity found by following links to their very end
        // would make them the same port, which AUriIsThePortItLeadsTo would catch.
        for (const char *porta : {"ttyUSB0", "ttyUSB1"})
            std::filesystem::create_symlink("/dev/null", raiz / porta);
        // As with udev, the target is relative to the link's own directory: from serial/by-id,
        // "../../ttyUSB0" is raiz / "ttyUSB0".
        std::filesystem::create_symlink("../../ttyUSB0", raiz / "serial" / "by-id" / "adaptador-a");
        // No ttyUSB9 is ever made, so this link dangles, like that of an unplugged adapter.
        std::filesystem::create_symlink("../../ttyUSB9", raiz / "serial" / "by-id" / "adaptador-b");
        // The last pair ends in a slash on both sides and stands for a whole directory, so that
        // by-id names reach the scratch links.
        const std::string mapa = "/dev/ttyUSB0=" + (raiz / "ttyUSB0").string() + ",/dev/ttyUSB1=" +
                                 (raiz / "ttyUSB1").string() + ",/dev/serial/=" + (raiz / "serial").string() + "/";
        setenv("KESTRUP_RIG_MAP", mapa.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KESTRUP_RIG_MAP");
        // Removes the links themselves and does not follow them, so /dev/null is left alone.
        std::filesystem::remove_all(raiz);
    }
    std::filesystem::path raiz;
};

TEST_F(Portas, AUriIsThePortItLeadsTo)
{
    EXPECT_EQ(identidade_da_porta("kestrup:/dev/ttyUSB0"), identidade_da_porta("kestrup:/dev/serial/by-id/adaptador-a"));
    EXPECT_NE(identidade_da_porta("kestrup:/dev/ttyUSB0"), identidade_da_porta("kestrup:/dev/ttyUSB1"));
    // A link that leads nowhere now is only itself.
    EXPECT_EQ(identidade_da_porta("kestrup:/dev/serial/by-id/adaptador-b"),
              identidade_da_porta("kestrup:/dev/serial/by-id/adaptador-b"));
    EXPECT_NE(identidade_da_porta("kestrup:/dev/serial/by-id/adaptador-b"), identidade_da_porta("kestrup:/dev/ttyUSB0"));
    // Empty is the answer for a refused URI, so a dangling link must give something else.
    EXPECT_NE(identidade_da_porta("kestrup:/dev/serial/by-id/adaptador-b"), "");
}

TEST_F(Portas, EveryUriTheBackendRefusesIsRefused)
{
    // Named here because the list below keeps only a pointer into it. To the kernel, 4000 slashes
    // would be as good as one.
    const std::string barras = "kestrup:" + std::string(4000, '/') + "dev/ttyUSB0";
    // "/dev/serial/by-id/../../ttyUSB0" comes down to /dev/ttyUSB0, a good port: it is the form of
    // the path that is refused, not where it ends.
    for (const char *uri : {"kestrup:../../etc/passwd", "kestrup:/etc/passwd", "kestrup:/dev/serial/by-id/../../ttyUSB0",
                            "kestrup:/dev/ttyUSB0?baud=9600", "kestrup:/dev/ttyUSB0#x", "kestrup://host/dev/ttyUSB0",
                            "file:///etc/passwd", "usb://Morvane/serial", "kestrup:", "", barras.c_str()}) {
        std::string motivo;
        EXPECT_EQ(identidade_da_porta(uri), "") << uri;
        EXPECT_FALSE(dispositivo_aceito(nullptr, uri, motivo)) << uri;
        EXPECT_NE(motivo.find("URI de dispositivo inválida"), std::string::npos) << motivo;
    }
    std::string motivo;
    EXPECT_TRUE(dispositivo_aceito(nullptr, "kestrup:/dev/ttyUSB0", motivo)) << motivo;
    // The link dangles and is still accepted: the URI is judged, not whether the adapter is
    // plugged in.
    EXPECT_TRUE(dispositivo_aceito(nullptr, "kestrup:/dev/serial/by-id/adaptador-b", motivo)) << motivo;
}

TEST(ReservaPorta, OneHolderAtATime)
{
    ASSERT_TRUE(reserva_porta(3));
    EXPECT_FALSE(reserva_porta(3));
    EXPECT_TRUE(reserva_porta(4));
    libera_porta(3);
    EXPECT_TRUE(reserva_porta(3));
    // Reservations live in the process, so one left here would be seen by later tests.
    libera_porta(3);
    libera_porta(4);
}

TEST(ReescreveEstado, ProcessingJobsGoBackToTheQueueTheRestIsKept)
{
    // The first job's name holds an escaped state="5", a trap for a rewrite that searches the line
    // without minding quotes.
    const std::string antes =
        "DefaultPrinterID 1\n"
        "<Printer driver=\"morvane\" id=\"1\" name=\"m1\" uri=\"kestrup:/dev/ttyUSB0\">\n"
        "Job created=\"10\" filename=\"/s/p1j2.prn\" format=\"text/plain\" id=\"2\" name=\"state=\\\"5\\\"\" "
        "processing=\"11\" state=\"5\" username=\"root\"\n"
        "Job created=\"9\" filename=\"/s/p1j1.prn\" format=\"text/plain\" id=\"1\" name=\"a\" state=\"3\" username=\"root\"\n"
        "Job completed=\"8\" created=\"7\" id=\"0\" name=\"b\" state=\"9\" username=\"root\"\n"
        "</Printer>\n"
        "<Printer driver=\"morvane\" id=\"4\" name=\"m4\" uri=\"kestrup:/dev/ttyUSB1\">\n"
        "Job created=\"10\" id=\"7\" name=\"c\" processing=\"12\" state=\"5\" username=\"ana\"\n"
        "</Printer>";
    std::vector<Retomado> retomados;
    const std::string depois = reescreve_estado(antes, retomados);
    ASSERT_EQ(retomados.size(), 2u);
    // Entries follow the order of the text, each with the id of the Printer block its job stands
    // in: job 2 under printer 1, then job 7 under printer 4.
    EXPECT_EQ(retomados[0].printer, 1);
    EXPECT_EQ(retomados[0].job, 2);
    EXPECT_EQ(retomados[1].printer, 4);
    EXPECT_EQ(retomados[1].job, 7);
    // In the job's name a backslash comes between the equals sign and the quote, so this search
    // can only hit a real attribute.
    EXPECT_EQ(depois.find("state=\"5\" "), std::string::npos);
    EXPECT_EQ(depois.find("processing="), std::string::npos);
    EXPECT_NE(depois.find("name=\"state=\\\"5\\\"\""), std::string::npos) << "a job's name is left alone";
    EXPECT_NE(depois.find("id=\"1\" name=\"a\" state=\"3\""), std::string::npos);
    EXPECT_NE(depois.find("state=\"9\""), std::string::npos);
    // The input ends without a newline, and none may be added.
    EXPECT_EQ(depois.back(), '>');

    std::vector<Retomado> nenhum;
    // Text already rewritten holds no processing job, so it comes back byte for byte and nothing
    // is listed as resumed.
    EXPECT_EQ(reescreve_estado(depois, nenhum), depois);
    EXPECT_TRUE(nenhum.empty());
}

}  // namespace
