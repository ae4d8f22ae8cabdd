// morvane-emu: plays the Morvane printer on a pty or a Unix socket for the
// tests, the demo and the benchmarks. See printer_emu.h and the usage text.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <signal.h>

#include "printer_emu.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

extern "C" void on_stop_signal(int) { stop_requested = 1; }

// SIGTERM and SIGINT stay blocked except inside the waits, where the mask
// given back lets them in: the loop then sees the flag on its next pass, and
// a signal that comes while it is busy is held until it waits again.
sigset_t install_stop_signals() {
  struct sigaction action{};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // A peer that goes away shows up as a failed write, not as a dead emulator.
  signal(SIGPIPE, SIG_IGN);

  sigset_t stops, previous;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigprocmask(SIG_BLOCK, &stops, &previous);
  sigdelset(&previous, SIGTERM);
  sigdelset(&previous, SIGINT);
  return previous;
}

bool write_output(const std::string& path, const std::string& content, const char* what) {
  if (path.empty()) return true;
  if (printer_emu::write_file_atomically(path, content)) return true;
  std::cerr << "emulador: não foi possível escrever " << what << " em " << path << '\n';
  return false;
}

}  // namespace

#include <sys/prctl.h>

int main(int argc, char** argv) {
  using namespace printer_emu;
  // A paced reply is due at an exact instant; the default 50 us of timer
  // slack would make every reply late by that much and bill it to the tool.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  Controls controls;  // the clock starts here: all report times count from it

  auto parsed = parse_args(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::cout << usage();
    return 0;
  }
  if (!parsed.config) {
    std::cerr << "morvane-emu: " << parsed.error << '\n' << usage();
    return 2;
  }
  const Config& config = *parsed.config;

  std::optional<Bytes> expected;
  if (!config.expect_path.empty()) {
    expected = read_file(config.expect_path);
    if (!expected) {
      std::cerr << "morvane-emu: não foi possível ler " << config.expect_path << '\n';
      return 2;
    }
  }

  sigset_t wait_mask = install_stop_signals();
  controls.stop = &stop_requested;
  controls.wait_mask = &wait_mask;

  Clock::time_point give_up = config.timeout.count() > 0 ? controls.start + config.timeout
                                                         : Clock::time_point::max();
  std::string error;
  std::optional<Line> line;
  switch (config.line) {
    case LineKind::pty:
      line = open_pty(config.line_path, error);
      break;
    case LineKind::connect:
      line = open_connect(config.line_path, std::min(give_up, Clock::now() + std::chrono::seconds(30)),
                          controls, error);
      break;
    case LineKind::listen:
      line = open_listen(config.line_path, give_up, controls, error);
      break;
    case LineKind::none:
      break;
  }

  Report report;
  if (line) {
    report = serve(*line, config, controls);
  } else if (stop_requested) {
    report.end = EndReason::signal;
  } else {
    std::cerr << "morvane-emu: " << error << '\n';
  }

  bool written = write_output(config.record_path, std::string(report.received.begin(), report.received.end()),
                              "a gravação");
  written = write_output(config.timing_path, format_timing(report), "os tempos") && written;
  written = write_output(config.report_path, format_report(report, expected), "o relatório") && written;
  std::cerr << summary(report, expected);
  // Without a line nothing ran (unless it was told to stop first); a report
  // that could not be written leaves the test blind: both are failures of the
  // emulator, not of the tool.
  return (line || stop_requested) && written ? 0 : 1;
}
