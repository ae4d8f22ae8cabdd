// printer_emu: a stand-in for the Morvane printer on the far end of the line.
//
// How it fits together
// --------------------
// parse_args() turns the command line of morvane-emu into a Config. One of
// the open_*() functions gives a Line (a pty master, or a connected Unix stream
// socket). serve() then plays the printer on that line until an end condition
// and returns a Report: every received byte, when it arrived, when its reply
// was written, and the counts of what was sent back. format_report() and
// summary() turn a Report into the key=value file and the console line.
//
// The tool under test sends one byte and waits for one reply, so everything
// here is keyed by the 0-based index of a received byte. Received bytes are
// never interpreted as commands: a 0x04 inside a binary file is just a byte;
// only the whole recording decides whether the transfer matched.
//
// Timing model with a bit rate: a byte finishes arriving 10 bit times after it
// was read or after the previous byte finished arriving, whichever is later,
// and is handled only then; a reply of n bytes is written 10*n bit times after
// the line back to the tool is free. Without a bit rate, both take no time.
//
// Unit tests drive serve() in-process on a socketpair; the program adds only
// the signals, the line set-up and the files.
#ifndef KESTRUP_PRINTER_EMU_H
#define KESTRUP_PRINTER_EMU_H

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <signal.h>

namespace printer_emu {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kXon = 0x11;
inline constexpr std::uint8_t kXoff = 0x13;

// One step of a scripted reply: either bytes that go out in a single write,
// or (bytes empty) a pause before the next step.
struct ScriptStep {
  Bytes bytes;
  std::chrono::milliseconds delay{0};
  bool operator==(const ScriptStep&) const = default;
};

// The reply to one received byte. `silent` means no reply at all.
struct ScriptEntry {
  bool silent = false;
  std::vector<ScriptStep> steps;
  bool operator==(const ScriptEntry&) const = default;
};

using Script = std::map<std::size_t, ScriptEntry>;

// "5=13,+50,11;9=1311;12=-". Empty result and a message in `error` when the
// text is malformed (no partial scripts).
std::optional<Script> parse_script(std::string_view text, std::string& error);

// A byte given as decimal ("19"), hex ("0x13") or a single character ("A").
// Digits are read as numbers, so the character '5' must be written 0x35.
std::optional<std::uint8_t> parse_byte(std::string_view text);

enum class LineKind { none, pty, connect, listen };
enum class Behaviour { echo, silent, model };

// A printer with a buffer of `capacity` bytes printed at `rate` bytes per
// second (0: it never prints). It answers `reply`, or XOFF while the fill is
// at `high` or above, and sends XON once it has drained to `low`.
struct Model {
  std::size_t capacity = 0;
  double rate = 0;
  std::size_t high = 0;
  std::size_t low = 0;
  std::uint8_t reply = '.';
};

struct Config {
  LineKind line = LineKind::none;
  std::string line_path;

  Behaviour behaviour = Behaviour::echo;
  std::optional<std::uint8_t> echo_byte;  // empty: answer with the same byte
  Model model;
  Script script;  // overrides the behaviour's reply for its indexes

  unsigned long baud = 0;  // 0: no line delays
  std::size_t flood_bytes = 0;
  unsigned long flood_hz = 0;

  std::string expect_path;
  std::string record_path;
  std::string report_path;
  std::string timing_path;

  std::optional<std::chrono::milliseconds> exit_after_eot;
  std::chrono::milliseconds timeout{600'000};  // 0: no limit
  std::optional<std::size_t> hangup_after;
  // Switched off for this long from the first byte that reaches it: what
  // comes in meanwhile is lost, and nothing is answered.
  std::optional<std::chrono::milliseconds> off_for;
};

struct ParseResult {
  std::optional<Config> config;  // empty on error or help
  bool help = false;
  std::string error;
};

// `args` is the command line without the program name.
ParseResult parse_args(const std::vector<std::string>& args);
std::string usage();

// The descriptors serve() works on; it takes ownership and closes them.
struct Line {
  int fd = -1;
  // A second descriptor kept open only to keep the line up (the pty slave).
  int held_fd = -1;
  // A socket's end of file ends the run; a pty that goes quiet does not.
  bool eof_ends = true;
};

// What stops serve() from outside: a flag a signal handler sets, and the
// signal mask to wait with, so a signal that arrives between two checks of
// the flag still wakes the wait.
struct Controls {
  Clock::time_point start = Clock::now();
  const volatile std::sig_atomic_t* stop = nullptr;
  const sigset_t* wait_mask = nullptr;  // null: the current mask
};

enum class EndReason { eot, timeout, signal, peer_closed, no_line };

struct ByteTiming {
  std::int64_t arrival_us = -1;  // since Controls::start
  std::int64_t reply_us = -1;    // first write of its reply, -1 if none
};

struct Report {
  Bytes received;
  std::vector<ByteTiming> timing;  // one per received byte
  std::size_t xoff_sent = 0;
  std::size_t xon_sent = 0;
  std::size_t other_sent = 0;
  std::size_t flood_sent = 0;
  std::size_t overflow = 0;
  std::int64_t first_byte_ms = -1;
  std::int64_t eot_ms = -1;  // arrival of the last 0x04
  bool hung_up = false;      // closed on purpose after --hangup-after
  std::size_t lost_while_off = 0;  // bytes that came while switched off (--off-ms)
  bool line_lost = false;    // the line failed or closed under us
  EndReason end = EndReason::no_line;
};

Report serve(Line line, const Config& config, const Controls& controls = {});

// Line set-up. Each returns an empty result and a message in `error` on
// failure; connect and listen also give up when `controls` asks them to stop
// (error then stays empty) or at `deadline`.
std::optional<Line> open_pty(const std::string& path_file, std::string& error);
std::optional<Line> open_connect(const std::string& path, Clock::time_point deadline,
                                 const Controls& controls, std::string& error);
std::optional<Line> open_listen(const std::string& path, Clock::time_point deadline,
                                const Controls& controls, std::string& error);

enum class Match { yes, no, unknown };

// Whether the recording is exactly the file's bytes followed by one 0x04;
// unknown without a file.
Match compare(const Bytes& received, const std::optional<Bytes>& file);

std::string format_report(const Report& report, const std::optional<Bytes>& file);
std::string format_timing(const Report& report);
std::string summary(const Report& report, const std::optional<Bytes>& file);

std::optional<Bytes> read_file(const std::string& path);
// Writes PATH.tmp and renames it over PATH, so a reader never sees half.
bool write_file_atomically(const std::string& path, std::string_view content);

}  // namespace printer_emu

#endif
