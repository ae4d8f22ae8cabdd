// The latency hint: when it is given, the gain it promises, and its words.
#include "console/hints.h"
#include "core/latency_hint.h"
#include "console/console_report.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestrup::core;
using namespace kestrup::console;

namespace {

// The delay does not grow evenly with the setting: an FTDI timer of 2 costs its full 2 ms, while a
// timer of 1 counts as no loss at all. The UART rows give triggers 8 and 14 the same delay, since
// the time-out of 4 characters sets it: 40 bits / 2400 bit/s = 16.667 ms.
TEST(LatencyHint, DelayIsWhatTheUntunedPortAddsToEachReply)
{
    struct Case {
        const char *what;
        // Port kind, then the trigger in bytes or the timer in ms, then 1 when the port is already
        // tuned.
        RS232_Tuning tuning;
        double delay_ms;
    };
    const Case cases[] = {
        // 4 character times of 10 bits at 2400 bit/s, whatever the trigger
        {"uart trigger 8", {RS232_PORT_UART_FIFO, 8, 0}, 16.667},
        {"uart trigger 14", {RS232_PORT_UART_FIFO, 14, 0}, 16.667},
        {"ftdi timer 16", {RS232_PORT_FTDI, 16, 0}, 16.0},
        {"ftdi timer 2", {RS232_PORT_FTDI, 2, 0}, 2.0},
        // nothing lost: tuned, already at 1, or nothing to tune
        {"uart tuned", {RS232_PORT_UART_FIFO, 8, 1}, 0.0},
        {"ftdi tuned", {RS232_PORT_FTDI, 16, 1}, 0.0},
        {"uart trigger 1", {RS232_PORT_UART_FIFO, 1, 0}, 0.0},
        {"ftdi timer 1", {RS232_PORT_FTDI, 1, 0}, 0.0},
        {"other port", {RS232_PORT_OTHER, 0, 0}, 0.0},
    };
    for (const Case &c : cases) {
        // A failed expectation does not end the loop, so the trace tells which row it came from.
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(atraso_por_resposta_ms(c.tuning), c.delay_ms, 0.001);
    }
}

TEST(LatencyHint, GainComesFromTheProtocolsBoundPerByte)
{
    // 20 bit times (8.333 ms) plus 1 s per 256 bytes (3.906 ms) a byte.
    EXPECT_DOUBLE_EQ(fator_de_ganho(0.0), 1.0);
    // The factor is the time per byte with the delay over the time without it: (12.240 + 16.667) /
    // 12.240 = 2.362.
    EXPECT_NEAR(fator_de_ganho(16.667), 2.362, 0.001);
    EXPECT_NEAR(fator_de_ganho(16.0), 2.307, 0.001);
    // A delay as long as the bound itself doubles the time per byte.
    EXPECT_NEAR(fator_de_ganho(12.24), 2.0, 0.001);
}

TEST(LatencyHint, UartHintNamesThePortTheGainAndBothFixes)
{
    // The lines are built first and joined into console text after. The comparison is exact, so
    // line breaks and indentation count too. The factor 2.362 appears rounded to one decimal with
    // a comma, and the sysfs path takes the device name without /dev/.
    const std::string hint = texto_dica_latencia(linhas_dica_latencia(
        "/dev/ttyS1", {RS232_PORT_UART_FIFO, 8, 0}, "/usr/share/kestrup/60-kestrup-serial.rules"));
    EXPECT_EQ(hint,
              "\n\rDica: a porta /dev/ttyS1 entrega as respostas da impressora com atraso: a UART so"
              "\n\r      as repassa ao juntar 8 bytes ou depois de 4 tempos de caractere."
              "\n\r      Com o gatilho de recepcao em 1 byte o envio seria cerca de 2,4 vezes mais rapido."
              "\n\r      Para corrigir ate o proximo boot:"
              "\n\r        echo 1 | sudo tee /sys/class/tty/ttyS1/rx_trig_bytes\n\r"
              "      Para corrigir de vez, ative a regra do udev que acompanha o kestrup:"
              "\n\r        sudo cp /usr/share/kestrup/60-kestrup-serial.rules /etc/udev/rules.d/\n\r");
}

TEST(LatencyHint, FtdiHintWithoutAnInstalledRulePointsToTheManual)
{
    // The 16 ms in the text is this port's timer value, and 2.307 is shown as 2,3.
    const std::string hint = texto_dica_latencia(linhas_dica_latencia("/dev/ttyUSB0", {RS232_PORT_FTDI, 16, 0}, ""));
    EXPECT_EQ(hint,
              "\n\rDica: a porta /dev/ttyUSB0 entrega as respostas da impressora com atraso: o adaptador"
              "\n\r      USB-serial FTDI segura o que recebe por ate 16 ms antes de repassar."
              "\n\r      Com o temporizador em 1 ms o envio seria cerca de 2,3 vezes mais rapido."
              "\n\r      Para corrigir ate o proximo boot:"
              "\n\r        echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer\n\r"
              "      Para corrigir de vez, ative a regra do udev descrita em man kestrup.\n\r");
}

TEST(LatencyHint, NoHintWhereNothingWasLost)
{
    // One row for each way to lose nothing: tuned despite a trigger of 8, a timer already at 1,
    // and a port of another kind. The rule argument alone must not bring out a hint.
    for (const RS232_Tuning tuning : {RS232_Tuning{RS232_PORT_UART_FIFO, 8, 1},
                                      RS232_Tuning{RS232_PORT_FTDI, 1, 0},
                                      RS232_Tuning{RS232_PORT_OTHER, 0, 0}})
        EXPECT_TRUE(linhas_dica_latencia("/dev/ttyS0", tuning, "rule").empty());
}

}  // namespace
