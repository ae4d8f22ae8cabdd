// A scripted stand-in for the serial layer's byte calls and waits and for
// the clock (the monotonic clock, sleep() and the stop-aware ppoll()
// sleeps), so the transfer can be driven in time without a device: nothing
// sleeps, every wait moves the scripted clock instead, as far as the next
// thing that would wake it.
//
// Replies: after each successful file-byte write, `replies` is asked what the
// printer answers to that byte; its chunks join a queue that, like a driver's
// input queue, outlives the byte (a late reply is read by the next wait).
// A chunk arrives `ms_before` after it reaches the head of the queue (when
// it is queued behind nothing, or when the one before it is read).
#ifndef KESTRUP_TESTS_SCRIPTED_PORT_H
#define KESTRUP_TESTS_SCRIPTED_PORT_H

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace scripted {

struct Chunk {
    int ms_before = 0;
    std::string bytes;  // delivered by one read
    bool read_fails = false;
};

enum class Kind {
    send,
    send_failed,
    poll_empty,
    poll_data,
    poll_failed,
    sleep,          // a sleep on no port (sleep(), ppoll()): value in ms
    wait,           // a wait for input on the port: value the ms it slept
    wait_writable,  // a wait for room on the port: value the ms it may last
};

struct Event {
    Kind kind;
    int value;     // the byte sent, the count read, the ms slept or allowed
    long long at;  // the scripted clock, in ms since reset(), as it began
};

// What the printer answers to the index-th successful write (0-based, EOT
// included) of byte `byte`.
using Replies = std::function<std::vector<Chunk>(int index, unsigned char byte)>;

// Starts a new script; the clock reads 0 ms.
void reset(Replies replies = {});

// 1-based numbers of the write calls that fail.
void fail_writes(std::set<int> calls);

// A signal comes at `ms`: it cuts the wait or sleep under way then (EINTR)
// and, unless `signal` is 0 (one that asks for no stop), raises the tool's
// flag with it.
void signal_at_ms(long long ms, int signal);

// The line reads as hung up from `ms` on.
void hang_up_at_ms(long long ms);

// The caller's own stop (Parada): cancelled() is false before `ms` and true
// from then on; a wait that polls the wake-up descriptor wakes at `ms`.
void cancel_at_ms(long long ms);
bool cancelled();

long long now_ms();
const std::vector<Event> &trace();
std::string sent();  // successful writes, in order

}  // namespace scripted

#endif
