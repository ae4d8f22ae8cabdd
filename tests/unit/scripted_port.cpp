#include "scripted_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "serial/rs232.h"
#include "core/signals.h"

using namespace kestrup::core;

namespace scripted {
namespace {

constexpr long long never = std::numeric_limits<long long>::max();

struct Queued {
    Chunk chunk;
    long long arrives;  // set once it heads the queue
};

Replies replies_;
std::set<int> failing_;
std::deque<Queued> queue_;
std::vector<Event> trace_;
std::string sent_;
int writes_ = 0;
// The clock never goes back, also across scripts: a script's times count
// from its own start.
long long clock_ms_ = 1000000;
long long start_ms_ = clock_ms_;
long long signal_at_ = never;
int signal_ = 0;
long long hang_up_at_ = never;
long long cancel_at_ = never;

long long now() { return clock_ms_ - start_ms_; }

void record(Kind kind, int value) { trace_.push_back({kind, value, now()}); }

// When the head of the queue arrives; never for an empty queue.
long long next_arrival() { return queue_.empty() ? never : queue_.front().arrives; }

// What wakes a wait of `timeout_ms` (negative: none) that begins now, and
// when: the earliest of the events it is woken by, else its end.
struct Wake {
    long long at;
    enum { timeout, data, hang_up, signal, cancel } why;
};

Wake first_wake(int timeout_ms, bool data, bool cancel)
{
    Wake wake = {timeout_ms < 0 ? never : now() + timeout_ms, Wake::timeout};
    // Taken in this order when they tie, and before the time running out:
    // a signal first, as the kernel delivers it before it looks at the
    // descriptors.
    const auto consider = [&wake](long long at, decltype(Wake::why) why) {
        if (at == never)
            return;
        at = std::max(at, now());
        if (at < wake.at || (at == wake.at && wake.why == Wake::timeout))
            wake = {at, why};
    };
    consider(signal_at_, Wake::signal);
    if (cancel)
        consider(cancel_at_, Wake::cancel);
    consider(hang_up_at_, Wake::hang_up);
    if (data)
        consider(next_arrival(), Wake::data);
    return wake;
}

// Moves the clock to the wake; true when it is the signal, which is then
// delivered (-1, EINTR for the caller).
bool move_to(const Wake &wake)
{
    if (wake.at != never)
        clock_ms_ = start_ms_ + wake.at;
    if (wake.why != Wake::signal)
        return false;
    signal_at_ = never;
    if (signal_ != 0 && sinal_recebido == 0)
        sinal_recebido = signal_;
    errno = EINTR;
    return true;
}

}  // namespace

void reset(Replies replies)
{
    replies_ = std::move(replies);
    failing_.clear();
    queue_.clear();
    trace_.clear();
    sent_.clear();
    writes_ = 0;
    start_ms_ = clock_ms_;
    signal_at_ = never;
    signal_ = 0;
    hang_up_at_ = never;
    cancel_at_ = never;
    sinal_recebido = 0;
}

void hang_up_at_ms(long long ms) { hang_up_at_ = ms; }

void fail_writes(std::set<int> calls) { failing_ = std::move(calls); }

void signal_at_ms(long long ms, int signal)
{
    signal_at_ = ms;
    signal_ = signal;
}

void cancel_at_ms(long long ms) { cancel_at_ = ms; }

bool cancelled() { return now() >= cancel_at_; }

long long now_ms() { return now(); }

const std::vector<Event> &trace() { return trace_; }

std::string sent() { return sent_; }

}  // namespace scripted

using namespace scripted;

int RS232_SendByte(int, unsigned char byte)
{
    if (failing_.count(++writes_) != 0) {
        record(Kind::send_failed, byte);
        return 1;
    }
    record(Kind::send, byte);
    if (replies_) {
        for (const Chunk &chunk : replies_(static_cast<int>(sent_.size()), byte)) {
            queue_.push_back({chunk, never});
            if (queue_.size() == 1)
                queue_.front().arrives = now() + chunk.ms_before;
        }
    }
    sent_.push_back(static_cast<char>(byte));
    return 0;
}

int RS232_PollComport(int, unsigned char *buf, int size)
{
    if (next_arrival() > now()) {
        record(Kind::poll_empty, 0);
        return 0;
    }
    const Chunk chunk = queue_.front().chunk;
    queue_.pop_front();
    if (!queue_.empty())
        queue_.front().arrives = now() + queue_.front().chunk.ms_before;
    if (chunk.read_fails) {
        record(Kind::poll_failed, -1);
        return -1;
    }
    const int count = std::min(size, static_cast<int>(chunk.bytes.size()));
    std::memcpy(buf, chunk.bytes.data(), static_cast<size_t>(count));
    record(Kind::poll_data, count);
    return count;
}

int RS232_WaitComport(int, int events, int timeout_ms, int wake_fd, const sigset_t *)
{
    if ((events & RS232_WRITABLE) != 0) {
        // The port always has room again by the next try.
        record(Kind::wait_writable, timeout_ms);
        return RS232_WRITABLE;
    }
    const long long began = now();
    // Asked for no input (a pause on the port), only a hang-up ends it.
    const Wake wake = first_wake(timeout_ms, (events & RS232_READABLE) != 0, wake_fd >= 0);
    const bool signalled = move_to(wake);
    trace_.push_back({Kind::wait, static_cast<int>(now() - began), began});
    if (signalled)
        return -1;
    switch (wake.why) {
    case Wake::data: return RS232_READABLE;
    case Wake::hang_up: return RS232_HUNGUP;
    case Wake::cancel: return RS232_WOKEN;
    default: return 0;
    }
}

// The clock: every sleep is recorded, none is taken.
extern "C" unsigned int sleep(unsigned int seconds)
{
    record(Kind::sleep, static_cast<int>(seconds) * 1000);
    clock_ms_ += static_cast<long long>(seconds) * 1000;
    return 0;
}

// A sleep on no port, or on the caller's wake-up descriptor alone.
extern "C" int ppoll(struct pollfd *fds, nfds_t count, const struct timespec *timeout, const sigset_t *)
{
    const int ms = timeout != nullptr ? static_cast<int>(timeout->tv_sec * 1000 + timeout->tv_nsec / 1000000) : -1;
    const long long began = now();
    const Wake wake = first_wake(ms, false, count > 0);
    const bool signalled = move_to(wake);
    trace_.push_back({Kind::sleep, static_cast<int>(now() - began), began});
    if (signalled)
        return -1;
    if (wake.why == Wake::cancel) {
        fds[0].revents = POLLIN;
        return 1;
    }
    return 0;
}

// The scripted clock is the monotonic one; the others are the system's.
extern "C" int clock_gettime(clockid_t clock, struct timespec *time)
{
    if (clock != CLOCK_MONOTONIC)
        return static_cast<int>(syscall(SYS_clock_gettime, clock, time));
    time->tv_sec = static_cast<time_t>(clock_ms_ / 1000);
    time->tv_nsec = static_cast<long>(clock_ms_ % 1000) * 1000000L;
    return 0;
}
