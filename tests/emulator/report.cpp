// What the emulator tells at the end: the key=value report, the per-byte
// timing lines and the one-line console summary.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "printer_emu.h"

namespace printer_emu {
namespace {

// Turns a finished Report into text and judges the received bytes against the file plus a closing
// EOT. The full report and the summary both take their verdict from compare() and their position
// from first_difference(), so the two outputs cannot disagree. No state is kept between calls. A
// file that is absent travels as nullopt and leads to "unknown" rather than to a mismatch.
const char* yes_no(bool value) { return value ? "yes" : "no"; }

const char* match_word(Match match) {
  switch (match) {
    case Match::yes:
      return "yes";
    case Match::no:
      return "no";
    case Match::unknown:
      break;
  }
  return "unknown";
}

// The switch has no default, so a compiler that checks enum switches can point out a new reason
// that was given no word.
const char* end_word(EndReason end) {
  switch (end) {
    case EndReason::eot:
      return "eot";
    case EndReason::timeout:
      return "timeout";
    case EndReason::signal:
      return "signal";
    case EndReason::peer_closed:
      return "peer_closed";
    case EndReason::no_line:
      break;
  }
  return "no_line";
}

// Index of the first received byte that differs from file + EOT (or where
// one of the two ends first), -1 when they are equal or there is no file.
long first_difference(const Bytes& received, const std::optional<Bytes>& file) {
  if (!file) return -1;
  // The EOT counts as one more expected byte: a file of 700 bytes is matched only by 701 received
  // ones.
  std::size_t expected_size = file->size() + 1;
  std::size_t common = std::min(received.size(), expected_size);
  for (std::size_t i = 0; i < common; ++i) {
    // At i == file->size() the index is already past the file's last byte, so the EOT must be
    // chosen without reading the file.
    std::uint8_t expected = i < file->size() ? (*file)[i] : kEot;
    if (received[i] != expected) return static_cast<long>(i);
  }
  // With no difference in the common part, the shorter side decides: file "AB" received without
  // its EOT gives 2, and "AB", EOT and one extra byte gives 3.
  return received.size() == expected_size ? -1 : static_cast<long>(common);
}

}  // namespace

Match compare(const Bytes& received, const std::optional<Bytes>& file) {
  // This test must come first: first_difference() also returns -1 without a file, which would read
  // as a match.
  if (!file) return Match::unknown;
  return first_difference(received, file) < 0 ? Match::yes : Match::no;
}

std::string format_report(const Report& report, const std::optional<Bytes>& file) {
  std::ostringstream out;
  out << "received=" << report.received.size() << '\n'
      << "matches=" << match_word(compare(report.received, file)) << '\n'
      << "eot_last=" << yes_no(!report.received.empty() && report.received.back() == kEot) << '\n'
      << "xoff_sent=" << report.xoff_sent << '\n'
      << "xon_sent=" << report.xon_sent << '\n'
      << "other_sent=" << report.other_sent << '\n'
      << "overflow=" << report.overflow << '\n'
      << "first_byte_ms=" << report.first_byte_ms << '\n'
      << "eot_ms=" << report.eot_ms << '\n'
      << "flood_sent=" << report.flood_sent << '\n'
      << "first_mismatch=" << first_difference(report.received, file) << '\n'
      << "hung_up=" << yes_no(report.hung_up) << '\n'
      << "lost_while_off=" << report.lost_while_off << '\n'
      << "line_lost=" << yes_no(report.line_lost) << '\n'
      << "end=" << end_word(report.end) << '\n';
  return out.str();
}

// Each line holds index, arrival and reply in microseconds; the serving loop leaves the reply at
// -1 for a byte that was never answered.
std::string format_timing(const Report& report) {
  std::ostringstream out;
  for (std::size_t i = 0; i < report.timing.size(); ++i) {
    out << i << ' ' << report.timing[i].arrival_us << ' ' << report.timing[i].reply_us << '\n';
  }
  return out.str();
}

std::string summary(const Report& report, const std::optional<Bytes>& file) {
  std::ostringstream out;
  out << "emulador: " << report.received.size() << " bytes recebidos";
  switch (compare(report.received, file)) {
    case Match::yes:
      out << "; iguais ao arquivo + EOT: sim";
      break;
    case Match::no:
      out << "; iguais ao arquivo + EOT: não (primeira diferença no byte "
          << first_difference(report.received, file) << ")";
      break;
    case Match::unknown:
      break;
  }
  out << "; enviados XOFF " << report.xoff_sent << ", XON " << report.xon_sent << ", outros "
      << report.other_sent;
  if (report.overflow > 0) out << "; transbordo " << report.overflow;
  if (report.hung_up) out << "; linha desligada de propósito";
  if (report.line_lost) out << "; linha perdida";
  out << "; fim: " << end_word(report.end) << '\n';
  return out.str();
}

std::optional<Bytes> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The stream-buffer iterators keep whitespace, and the extra parentheses stop this from parsing
  // as a function declaration. An empty file gives empty Bytes, not nullopt.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool write_file_atomically(const std::string& path, std::string_view content) {
  // The temporary sits beside the target, so the rename stays within one directory and readers see
  // either the old content or the new.
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing flushes what is still buffered, so a late write error shows in the check below,
    // before the target is replaced.
    out.close();
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace printer_emu
