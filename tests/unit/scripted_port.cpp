#include "scripted_port.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "rs232.h"
#include "signals.h"

namespace scripted {
namespace {

Replies replies_;
std::set<int> failing_;
std::deque<Chunk> queue_;
std::vector<Event> trace_;
std::string sent_;
int writes_ = 0;
long polls_ = 0;
long signal_poll_ = 0;
int signal_ = 0;
long hang_up_poll_ = 0;

}  // namespace

void reset(Replies replies)
{
    replies_ = std::move(replies);
    failing_.clear();
    queue_.clear();
    trace_.clear();
    sent_.clear();
    writes_ = 0;
    polls_ = 0;
    signal_poll_ = 0;
    signal_ = 0;
    hang_up_poll_ = 0;
    sinal_recebido = 0;
}

void hang_up_at_poll(long poll) { hang_up_poll_ = poll; }

void fail_writes(std::set<int> calls) { failing_ = std::move(calls); }

void signal_at_poll(long poll, int signal)
{
    signal_poll_ = poll;
    signal_ = signal;
}

const std::vector<Event> &trace() { return trace_; }

std::string sent() { return sent_; }

}  // namespace scripted

using namespace scripted;

int RS232_SendByte(int, unsigned char byte)
{
    if (failing_.count(++writes_) != 0) {
        trace_.push_back({Kind::send_failed, byte});
        return 1;
    }
    trace_.push_back({Kind::send, byte});
    if (replies_) {
        for (const Chunk &chunk : replies_(static_cast<int>(sent_.size()), byte))
            queue_.push_back(chunk);
    }
    sent_.push_back(static_cast<char>(byte));
    return 0;
}

int RS232_PollComport(int, unsigned char *buf, int size)
{
    if (++polls_ == signal_poll_)
        sinal_recebido = signal_;
    if (queue_.empty() || queue_.front().polls_before > 0) {
        if (!queue_.empty())
            --queue_.front().polls_before;
        trace_.push_back({Kind::poll_empty, 0});
        return 0;
    }
    const Chunk chunk = queue_.front();
    queue_.pop_front();
    if (chunk.read_fails) {
        trace_.push_back({Kind::poll_failed, -1});
        return -1;
    }
    const int count = std::min(size, static_cast<int>(chunk.bytes.size()));
    std::memcpy(buf, chunk.bytes.data(), static_cast<size_t>(count));
    trace_.push_back({Kind::poll_data, count});
    return count;
}

int RS232_IsHungUp(int) { return hang_up_poll_ > 0 && polls_ >= hang_up_poll_ ? 1 : 0; }

int RS232_WaitWritable(int, int timeout_ms)
{
    trace_.push_back({Kind::wait_writable, timeout_ms});
    return 1;
}

// The clock: every sleep is recorded, none is taken.
extern "C" unsigned int sleep(unsigned int seconds)
{
    trace_.push_back({Kind::sleep, static_cast<int>(seconds)});
    return 0;
}

extern "C" int ppoll(struct pollfd *, nfds_t, const struct timespec *timeout, const sigset_t *)
{
    trace_.push_back({Kind::sleep, timeout != nullptr ? static_cast<int>(timeout->tv_sec) : -1});
    return 0;
}
