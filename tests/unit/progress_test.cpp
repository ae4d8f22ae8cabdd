// The progress line's arithmetic and wording.
#include <gtest/gtest.h>

#include "console/progress.h"

using namespace kestrup::console;

namespace {

struct Case {
    long sent, total;
    double seconds;
    const char *line;
};

TEST(Progress, Lines)
{
    const Case cases[] = {
        // Halfway at 100 bytes/s: 5 more seconds.
        {500, 1000, 5.0, "\n\rProgresso: 500 de 1000 bytes (50%), 100.0 bytes/s, faltam 0:05\n\r"},
        // Minutes and seconds of what is left.
        {256, 10000, 2.5, "\n\rProgresso: 256 de 10000 bytes (2%), 102.4 bytes/s, faltam 1:35\n\r"},
        // Done.
        {1000, 1000, 9.0, "\n\rProgresso: 1000 de 1000 bytes (100%), 111.1 bytes/s, faltam 0:00\n\r"},
        // Nothing sent yet: no rate to guess from.
        {0, 1000, 0.0, "\n\rProgresso: 0 de 1000 bytes (0%), 0.0 bytes/s, faltam ?\n\r"},
        // An empty file is complete at once.
        {0, 0, 0.0, "\n\rProgresso: 0 de 0 bytes (100%), 0.0 bytes/s, faltam 0:00\n\r"},
        // A pipe has no size: only what went out and how fast.
        {300, -1, 3.0, "\n\rProgresso: 300 bytes, 100.0 bytes/s\n\r"},
        // A /proc file says it holds 0 bytes and still gives some.
        {256, 0, 2.0, "\n\rProgresso: 256 bytes, 128.0 bytes/s\n\r"},
        // A file that grew while it was sent: its first size no longer holds.
        {2100, 600, 21.0, "\n\rProgresso: 2100 bytes, 100.0 bytes/s\n\r"},
        // Exactly the size: done, not past it.
        {600, 600, 6.0, "\n\rProgresso: 600 de 600 bytes (100%), 100.0 bytes/s, faltam 0:00\n\r"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(linha_de_progresso(c.sent, c.total, c.seconds), c.line) << c.sent << " of " << c.total;
}

}  // namespace
