// The printer's serving loop: one thread, one descriptor, one ppoll() whose
// time-out is the next thing due (a byte finishing its arrival, a reply or a
// scripted step, the model printing a byte, a flood burst, an end condition).
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "printer_emu.h"

namespace printer_emu {
namespace {

using Duration = Clock::duration;
using TimePoint = Clock::time_point;

// The model's buffer. It prints whole bytes, one every 1/rate seconds from the
// moment one is there to print, so the fill only changes at known instants and
// a burst of bytes read together is judged the same on any machine.
class PrinterBuffer {
 public:
  explicit PrinterBuffer(const Model& model) : model_(model) {
    if (model.rate > 0) {
      per_byte_ = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / model.rate));
    }
  }

  void advance(TimePoint t) {
    if (model_.rate <= 0) return;
    while (fill_ > 0 && head_printed_ <= t) {
      --fill_;
      if (fill_ > 0) head_printed_ += per_byte_;
    }
  }

  // False when the byte does not fit: it is lost.
  bool add(TimePoint t) {
    advance(t);
    if (fill_ >= model_.capacity) return false;
    if (fill_ == 0) head_printed_ = t + per_byte_;
    ++fill_;
    return true;
  }

  std::size_t fill() const { return fill_; }

  std::optional<TimePoint> next_printed() const {
    if (model_.rate <= 0 || fill_ == 0) return std::nullopt;
    return head_printed_;
  }

 private:
  Model model_;
  Duration per_byte_{0};
  std::size_t fill_ = 0;
  TimePoint head_printed_{};
};

struct Arriving {
  std::size_t index;
  std::uint8_t byte;
  TimePoint arrival;
};

// A reply in progress: its steps are released one by one as they fall due,
// so a reply to a later byte can overtake the tail of a delayed script.
struct Sequence {
  std::vector<ScriptStep> steps;
  std::size_t next = 0;
  TimePoint ready;
  std::optional<std::size_t> reply_to;
};

struct Outgoing {
  TimePoint write_at;
  Bytes bytes;
  std::size_t offset = 0;
  std::optional<std::size_t> reply_to;
};

class Server {
 public:
  Server(Line line, const Config& config, const Controls& controls)
      : line_(line), config_(config), controls_(controls), buffer_(config.model) {
    if (config.baud > 0) {
      byte_time_ = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(10.0 / static_cast<double>(config.baud)));
    }
    if (config.flood_bytes > 0 && config.flood_hz > 0) {
      flood_period_ = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / static_cast<double>(config.flood_hz)));
      next_flood_ = controls.start + flood_period_;
    }
    reading_ = line_.fd >= 0;
    // The recording grows as bytes come, so a test can tell how far the
    // transfer got while it runs; the program rewrites it whole at exit.
    if (!config.record_path.empty())
      record_fd_ = ::open(config.record_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  }
  ~Server() {
    if (record_fd_ >= 0) ::close(record_fd_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Report run() {
    if (line_.fd < 0) {
      report_.end = EndReason::no_line;
      return report_;
    }
    for (;;) {
      TimePoint now = Clock::now();
      while (!arriving_.empty() && arriving_.front().arrival <= now) {
        handle(arriving_.front());
        arriving_.pop_front();
      }
      send_xon_when_drained(now);
      release_steps(now);
      transmit(now);
      flood(now);
      if (auto why = finished(now)) {
        report_.end = *why;
        break;
      }
      wait(next_event());
    }
    close_line();
    return std::move(report_);
  }

 private:
  bool line_up() const { return line_.fd >= 0; }

  std::int64_t micros(TimePoint t) const {
    return std::chrono::duration_cast<std::chrono::microseconds>(t - controls_.start).count();
  }

  void close_line() {
    if (line_.fd >= 0) ::close(line_.fd);
    if (line_.held_fd >= 0) ::close(line_.held_fd);
    line_.fd = line_.held_fd = -1;
    reading_ = false;
    tx_blocked_ = false;
    outgoing_.clear();
    sequences_.clear();
  }

  // A read or write failed or saw end of file: on a socket that is the peer
  // leaving, which ends the run; on a pty the run waits for its end condition.
  void line_failed() {
    if (line_.eof_ends) {
      peer_closed_ = true;
    } else {
      report_.line_lost = true;
    }
    close_line();
  }

  void receive() {
    std::uint8_t buffer[4096];
    ssize_t n = ::read(line_.fd, buffer, sizeof buffer);
    TimePoint t = Clock::now();
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      line_failed();
      return;
    }
    if (n == 0) {
      line_failed();
      return;
    }
    if (config_.off_for) {
      if (!first_contact_) first_contact_ = t;
      if (t - *first_contact_ < *config_.off_for) {
        report_.lost_while_off += static_cast<std::size_t>(n);
        return;
      }
    }
    const std::size_t first = report_.received.size();
    for (ssize_t i = 0; i < n && reading_; ++i) {
      std::size_t index = report_.received.size();
      rx_free_ = std::max(t, rx_free_) + byte_time_;
      report_.received.push_back(buffer[i]);
      report_.timing.push_back({micros(rx_free_), -1});
      if (report_.first_byte_ms < 0) report_.first_byte_ms = micros(rx_free_) / 1000;
      if (buffer[i] == kEot) report_.eot_ms = micros(rx_free_) / 1000;
      arriving_.push_back({index, buffer[i], rx_free_});
      // Whatever follows the hang-up byte would be lost on a real line.
      if (config_.hangup_after && index == *config_.hangup_after) reading_ = false;
    }
    if (record_fd_ >= 0 && report_.received.size() > first) {
      // Best effort: the copy at exit is the one that counts.
      const ssize_t ignored = ::write(record_fd_, report_.received.data() + first, report_.received.size() - first);
      (void)ignored;
    }
  }

  void handle(const Arriving& byte) {
    if (!line_up()) return;
    if (config_.hangup_after && byte.index == *config_.hangup_after) {
      report_.hung_up = true;
      close_line();
      return;
    }
    // A scripted reply replaces only the answer: the byte still lands in the
    // model's buffer, as it would in the printer.
    bool full = false;
    if (config_.behaviour == Behaviour::model) {
      if (!buffer_.add(byte.arrival)) ++report_.overflow;
      full = buffer_.fill() >= config_.model.high;
    }
    if (auto scripted = config_.script.find(byte.index); scripted != config_.script.end()) {
      if (!scripted->second.silent) start_reply(scripted->second.steps, byte.arrival, byte.index);
      return;
    }
    switch (config_.behaviour) {
      case Behaviour::echo:
        start_reply({ScriptStep{{config_.echo_byte.value_or(byte.byte)}, {}}}, byte.arrival, byte.index);
        break;
      case Behaviour::silent:
        break;
      case Behaviour::model:
        if (full) xoff_pending_ = true;
        start_reply({ScriptStep{{full ? kXoff : config_.model.reply}, {}}}, byte.arrival, byte.index);
        break;
    }
  }

  void start_reply(std::vector<ScriptStep> steps, TimePoint ready, std::optional<std::size_t> reply_to) {
    if (!line_up()) return;
    sequences_.push_back({std::move(steps), 0, ready, reply_to});
  }

  void send_xon_when_drained(TimePoint now) {
    if (config_.behaviour != Behaviour::model || !xoff_pending_) return;
    buffer_.advance(now);
    if (buffer_.fill() <= config_.model.low) {
      xoff_pending_ = false;
      start_reply({ScriptStep{{kXon}, {}}}, now, std::nullopt);
    }
  }

  void release_steps(TimePoint now) {
    for (Sequence& sequence : sequences_) {
      while (sequence.next < sequence.steps.size() && sequence.ready <= now) {
        ScriptStep& step = sequence.steps[sequence.next++];
        if (step.bytes.empty()) {
          sequence.ready += step.delay;
          continue;
        }
        // The line back is serial: a chunk starts when the previous one is out.
        TimePoint write_at = std::max(sequence.ready, tx_free_) +
                             byte_time_ * static_cast<long>(step.bytes.size());
        tx_free_ = write_at;
        outgoing_.push_back({write_at, std::move(step.bytes), 0, sequence.reply_to});
        sequence.ready = write_at;
      }
    }
    std::erase_if(sequences_, [](const Sequence& s) { return s.next >= s.steps.size(); });
  }

  void count_sent(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (bytes[i] == kXoff) {
        ++report_.xoff_sent;
      } else if (bytes[i] == kXon) {
        ++report_.xon_sent;
      } else {
        ++report_.other_sent;
      }
    }
  }

  void transmit(TimePoint now) {
    while (line_up() && !tx_blocked_ && !outgoing_.empty() && outgoing_.front().write_at <= now) {
      Outgoing& out = outgoing_.front();
      ssize_t n = ::write(line_.fd, out.bytes.data() + out.offset, out.bytes.size() - out.offset);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          tx_blocked_ = true;
        } else if (errno != EINTR) {
          line_failed();
        }
        return;
      }
      count_sent(out.bytes.data() + out.offset, static_cast<std::size_t>(n));
      if (out.reply_to && report_.timing[*out.reply_to].reply_us < 0) {
        report_.timing[*out.reply_to].reply_us = micros(Clock::now());
      }
      out.offset += static_cast<std::size_t>(n);
      if (out.offset < out.bytes.size()) {
        tx_blocked_ = true;  // the rest goes when the line takes it
        return;
      }
      outgoing_.pop_front();
    }
  }

  void flood(TimePoint now) {
    if (flood_period_ == Duration::zero() || !line_up() || now < next_flood_) return;
    while (next_flood_ <= now) next_flood_ += flood_period_;
    if (tx_blocked_) return;  // a line that takes nothing more drops the burst
    Bytes burst(config_.flood_bytes, 'z');
    ssize_t n = ::write(line_.fd, burst.data(), burst.size());
    if (n > 0) {
      report_.flood_sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      line_failed();
    }
  }

  std::optional<TimePoint> eot_exit_time() const {
    if (!config_.exit_after_eot || report_.received.empty() || report_.received.back() != kEot) {
      return std::nullopt;
    }
    return rx_free_ + *config_.exit_after_eot;
  }

  std::optional<EndReason> finished(TimePoint now) const {
    if (controls_.stop != nullptr && *controls_.stop != 0) return EndReason::signal;
    if (peer_closed_) return EndReason::peer_closed;
    if (auto at = eot_exit_time(); at && arriving_.empty() && now >= *at) return EndReason::eot;
    if (config_.timeout.count() > 0 && now - controls_.start >= config_.timeout) return EndReason::timeout;
    return std::nullopt;
  }

  std::optional<TimePoint> next_event() const {
    std::optional<TimePoint> next;
    auto consider = [&next](std::optional<TimePoint> t) {
      if (t && (!next || *t < *next)) next = t;
    };
    if (!arriving_.empty()) consider(arriving_.front().arrival);
    for (const Sequence& sequence : sequences_) consider(sequence.ready);
    if (line_up() && !tx_blocked_ && !outgoing_.empty()) consider(outgoing_.front().write_at);
    if (config_.behaviour == Behaviour::model && xoff_pending_) consider(buffer_.next_printed());
    if (line_up() && flood_period_ != Duration::zero()) consider(next_flood_);
    consider(eot_exit_time());
    if (config_.timeout.count() > 0) consider(controls_.start + config_.timeout);
    return next;
  }

  void wait(std::optional<TimePoint> until) {
    timespec pause{};
    timespec* limit = nullptr;
    if (until) {
      auto left = std::max(Duration::zero(), *until - Clock::now());
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      pause.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      pause.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      limit = &pause;
    }
    pollfd fd{line_.fd, 0, 0};
    if (reading_) fd.events |= POLLIN;
    if (tx_blocked_) fd.events |= POLLOUT;
    nfds_t count = line_up() && fd.events != 0 ? 1 : 0;
    if (::ppoll(count ? &fd : nullptr, count, limit, controls_.wait_mask) <= 0) return;
    if (fd.revents & POLLOUT) tx_blocked_ = false;
    if (fd.revents & (POLLIN | POLLHUP | POLLERR)) {
      if (reading_) {
        receive();
      } else if (fd.revents & (POLLHUP | POLLERR)) {
        line_failed();
      }
    }
  }

  Line line_;
  const Config& config_;
  Controls controls_;
  PrinterBuffer buffer_;
  Report report_;

  Duration byte_time_{0};
  Duration flood_period_{0};
  TimePoint next_flood_{};
  TimePoint rx_free_{};  // when the last received byte finished arriving
  std::optional<TimePoint> first_contact_;  // the first read while --off-ms holds
  TimePoint tx_free_{};  // when the last reply chunk is out

  std::deque<Arriving> arriving_;
  std::vector<Sequence> sequences_;
  std::deque<Outgoing> outgoing_;
  bool reading_ = false;
  bool tx_blocked_ = false;
  bool xoff_pending_ = false;
  bool peer_closed_ = false;
  int record_fd_ = -1;
};

}  // namespace

Report serve(Line line, const Config& config, const Controls& controls) {
  return Server(line, config, controls).run();
}

}  // namespace printer_emu
