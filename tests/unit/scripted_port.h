// A scripted stand-in for the serial layer's byte calls and for the sleeps
// (sleep() and the stop-aware ppoll() one), so the transfer can be driven
// poll by poll without a device or a clock.
//
// Replies: after each successful file-byte write, `replies` is asked what the
// printer answers to that byte; its chunks join a queue that, like a driver's
// input queue, outlives the byte (a late reply is read by the next wait).
// Each chunk arrives after `polls_before` empty polls.
#ifndef KESTRUP_TESTS_SCRIPTED_PORT_H
#define KESTRUP_TESTS_SCRIPTED_PORT_H

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace scripted {

struct Chunk {
    int polls_before = 0;
    std::string bytes;  // delivered by one poll
    bool read_fails = false;
};

enum class Kind { send, send_failed, poll_empty, poll_data, poll_failed, sleep, wait_writable };

struct Event {
    Kind kind;
    int value;  // the byte sent, the count read, the seconds slept, the ms waited for
};

// What the printer answers to the index-th successful write (0-based, EOT
// included) of byte `byte`.
using Replies = std::function<std::vector<Chunk>(int index, unsigned char byte)>;

void reset(Replies replies = {});

// 1-based numbers of the write calls that fail.
void fail_writes(std::set<int> calls);

// Raise `signal` (through the tool's flag) when the poll numbered `poll`
// (1-based, over the whole run) is made.
void signal_at_poll(long poll, int signal);

// The line reads as hung up from the poll numbered `poll` (1-based) on.
void hang_up_at_poll(long poll);

const std::vector<Event> &trace();
std::string sent();  // successful writes, in order

}  // namespace scripted

#endif
