// Stopping on a signal: the flag, and the sleeps a stop must end at once.
#include "core/signals.h"
#include "core/waits.h"

#include <csignal>

#include <signal.h>

#include <gtest/gtest.h>

using namespace kestrup::core;

namespace {

// The sleep's look at the flag and the sleep itself must be one step: a stop
// that comes between them would otherwise be seen only once the whole sleep
// is over. The signal is held off here so that it is pending, not yet
// flagged, as the sleep begins, just as one arriving in that gap would be.
TEST(Sleep, AStopThatCameJustBeforeEndsIt)
{
    instala_sinais();
    sinal_recebido = 0;
    sigset_t term, antes;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &antes);
    raise(SIGTERM);
    ASSERT_EQ(sinal_recebido, 0);

    // Were the stop let in only after the sleep, the flag would still be 0
    // when it returns (and the test would have waited 30 s).
    EXPECT_FALSE(dorme(30000));
    EXPECT_EQ(sinal_recebido, SIGTERM);

    sigprocmask(SIG_SETMASK, &antes, nullptr);
    sinal_recebido = 0;
}

TEST(Sleep, AStopAlreadySeenSkipsIt)
{
    instala_sinais();
    sinal_recebido = SIGINT;
    EXPECT_FALSE(dorme(30000));
    EXPECT_EQ(sinal_recebido, SIGINT);
    sinal_recebido = 0;
}

}  // namespace
