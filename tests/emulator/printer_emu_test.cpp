// The printer stand-in: its command line, its scripts, and how it answers on
// a real descriptor. The line tests use a SOCK_SEQPACKET socketpair so each
// write of the emulator arrives as one record: that is how "these bytes went
// out in one write" is checked. Times are only ever checked as lower bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "printer_emu.h"

namespace printer_emu {
namespace {

using namespace std::chrono_literals;

// Builds test data from digit pairs without going through parse_hex, so the expected bytes do not
// depend on the parser being tested. An odd last digit is dropped, and stoi throws on a pair such
// as "zz".
Bytes hex(std::string_view text) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// A literal passed here ends at its first zero byte, because string_view measures it as a C
// string. Data that holds a zero has to be written with hex().
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// parse_args insists on exactly one line option, so a dummy one is put in front; its path is not
// opened, as the tests hand serve() a descriptor of their own. The arguments must therefore not
// name a line. A parse failure is recorded with EXPECT, since ASSERT cannot be used in a function
// that returns a value, and the test goes on with a default Config.
Config config_from(std::vector<std::string> args) {
  args.insert(args.begin(), {"--listen", "unused"});
  ParseResult parsed = parse_args(args);
  EXPECT_TRUE(parsed.config) << parsed.error;
  return parsed.config.value_or(Config{});
}

// ---------------------------------------------------------------- options

struct AcceptedCase {
  const char* comment;
  std::vector<std::string> args;
  // A plain function pointer: the lambdas in the table capture nothing and so convert to it. Each
  // one checks just the fields its row is about.
  void (*check)(const Config&);
};

// Goes through the ways an option can be written and combined. Rows name their own line option,
// because --pty, --connect and --listen are themselves under test here.
TEST(ParseArgs, AcceptedCommandLines) {
  const AcceptedCase cases[] = {
      {"defaults: echo the same byte, 600 s, no pacing, no scripted replies",
       {"--pty", "slave.txt"},
       [](const Config& c) {
         EXPECT_EQ(c.line, LineKind::pty);
         EXPECT_EQ(c.line_path, "slave.txt");
         EXPECT_EQ(c.behaviour, Behaviour::echo);
         EXPECT_FALSE(c.echo_byte);
         EXPECT_EQ(c.timeout, 600s);
         EXPECT_EQ(c.baud, 0u);
         EXPECT_TRUE(c.script.empty());
         EXPECT_FALSE(c.exit_after_eot);
         EXPECT_FALSE(c.hangup_after);
       }},
      {"a fixed echo byte in hex",
       {"--connect", "qemu.sock", "--echo", "0x2E"},
       [](const Config& c) {
         EXPECT_EQ(c.line, LineKind::connect);
         EXPECT_EQ(c.echo_byte, 0x2E);
       }},
      {"a fixed echo byte as a character",
       {"--listen", "s", "--echo", "A"},
       [](const Config& c) { EXPECT_EQ(c.echo_byte, 'A'); }},
      {"a fixed echo byte in decimal, which beats the character reading",
       {"--listen", "s", "--echo", "7"},
       [](const Config& c) { EXPECT_EQ(c.echo_byte, 7); }},
      {"silent",
       {"--pty", "p", "--silent"},
       [](const Config& c) { EXPECT_EQ(c.behaviour, Behaviour::silent); }},
      {"the model with its own reply byte, in either order",
       {"--pty", "p", "--model-reply", "0x06", "--model", "64,30.5,48,16"},
       [](const Config& c) {
         EXPECT_EQ(c.behaviour, Behaviour::model);
         EXPECT_EQ(c.model.capacity, 64u);
         // 30.5 has an exact binary form, and the fraction shows that the rate, unlike the three
         // other fields, is not read as a whole number.
         EXPECT_DOUBLE_EQ(c.model.rate, 30.5);
         EXPECT_EQ(c.model.high, 48u);
         EXPECT_EQ(c.model.low, 16u);
         EXPECT_EQ(c.model.reply, 0x06);
       }},
      {"the model's reply defaults to '.'",
       {"--pty", "p", "--model", "8,0,4,0"},
       [](const Config& c) { EXPECT_EQ(c.model.reply, '.'); }},
      {"pacing, flood and the end conditions",
       {"--pty", "p", "--baud", "2400", "--flood", "100,5", "--timeout", "0.5", "--exit-after-eot", "200",
        "--hangup-after", "3"},
       [](const Config& c) {
         EXPECT_EQ(c.baud, 2400u);
         EXPECT_EQ(c.flood_bytes, 100u);
         EXPECT_EQ(c.flood_hz, 5u);
         // The option is given in seconds and stored in milliseconds: 0.5 * 1000 gives 500.
         EXPECT_EQ(c.timeout, 500ms);
         EXPECT_EQ(c.exit_after_eot, 200ms);
         EXPECT_EQ(c.hangup_after, 3u);
       }},
      {"NAME=VALUE works as well as NAME VALUE; a script's own '=' is kept",
       {"--pty=p", "--report=r.txt", "--expect=e.bin", "--record", "rec.bin", "--timing", "t.txt",
        "--script=5=13"},
       [](const Config& c) {
         EXPECT_EQ(c.line_path, "p");
         EXPECT_EQ(c.report_path, "r.txt");
         EXPECT_EQ(c.expect_path, "e.bin");
         EXPECT_EQ(c.record_path, "rec.bin");
         EXPECT_EQ(c.timing_path, "t.txt");
         // The argument "--script=5=13" is cut at its first '=' only, so the script parser
         // receives "5=13" and produces index 5.
         EXPECT_EQ(c.script.count(5), 1u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    ParseResult parsed = parse_args(c.args);
    // Stops before the dereference below when there is no config, and shows the parser's message.
    ASSERT_TRUE(parsed.config) << parsed.error;
    c.check(*parsed.config);
  }
}

// Each row has one mistake. Those about the number of lines or behaviours are found after the last
// argument has been read, the others at the argument itself.
TEST(ParseArgs, RejectedCommandLines) {
  const struct {
    // error_part is a fragment that must occur in the message, so the wording around it can change
    // without touching the table.
    const char* comment;
    std::vector<std::string> args;
    const char* error_part;
  } cases[] = {
      {"no line", {"--echo", "same"}, "exactly one"},
      {"two lines", {"--pty", "a", "--listen", "b"}, "exactly one"},
      {"two behaviours", {"--pty", "a", "--silent", "--echo", "same"}, "at most one"},
      {"the same option twice", {"--pty", "a", "--baud", "1", "--baud", "2"}, "twice"},
      {"unknown option", {"--pty", "a", "--loud"}, "unknown"},
      {"value missing at the end", {"--pty", "a", "--report"}, "needs a value"},
      {"a flag with a value", {"--pty", "a", "--silent=yes"}, "no value"},
      {"echo byte out of range", {"--pty", "a", "--echo", "256"}, "--echo"},
      {"echo of two characters", {"--pty", "a", "--echo", "ab"}, "--echo"},
      {"model with three fields", {"--pty", "a", "--model", "8,10,4"}, "--model"},
      {"model with HIGH above CAP", {"--pty", "a", "--model", "8,10,9,1"}, "--model"},
      {"model with LOW not below HIGH", {"--pty", "a", "--model", "8,10,4,4"}, "--model"},
      {"model rate that is not a number", {"--pty", "a", "--model", "8,inf,4,1"}, "--model"},
      {"bit rate zero", {"--pty", "a", "--baud", "0"}, "--baud"},
      {"flood without its rate", {"--pty", "a", "--flood", "10"}, "--flood"},
      {"negative time-out", {"--pty", "a", "--timeout", "-1"}, "--timeout"},
      {"malformed script", {"--pty", "a", "--script", "5"}, "--script"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    ParseResult parsed = parse_args(c.args);
    EXPECT_FALSE(parsed.config);
    EXPECT_NE(parsed.error.find(c.error_part), std::string::npos) << parsed.error;
  }
}

// "--help" on its own has no line option, and "-h" comes after a valid one; both must return
// before the check for exactly one line.
TEST(ParseArgs, HelpAsksForUsageOnly) {
  EXPECT_TRUE(parse_args({"--pty", "a", "-h"}).help);
  EXPECT_TRUE(parse_args({"--help"}).help);
  EXPECT_NE(usage().find("--exit-after-eot"), std::string::npos);
}

TEST(ParseByte, Forms) {
  const struct {
    const char* text;
    // An empty pair of braces in a row stands for nullopt, meaning that the text must be refused.
    std::optional<std::uint8_t> value;
  } cases[] = {
      {"0", 0},          // decimal lower end
      {"255", 255},      // decimal upper end
      {"256", {}},       // past a byte
      {"0x13", 0x13},    // hex
      {"0XfF", 0xFF},    // hex, any case
      {"0x", {}},        // hex without digits
      {"0x100", {}},     // hex past a byte
      {"A", 'A'},        // one character
      {"-", '-'},        // punctuation is a character too
      {"ab", {}},        // two characters
      {"", {}},          // nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_byte(c.text), c.value);
  }
}

// ---------------------------------------------------------------- scripts

ScriptStep chunk(std::string_view bytes) { return ScriptStep{hex(bytes), 0ms}; }
// Leaving bytes empty is what marks a step as a pause. Inside this namespace the name hides the
// pause() of unistd.h.
ScriptStep pause(int ms) { return ScriptStep{{}, std::chrono::milliseconds(ms)}; }

// The comparison covers the whole map down to single steps, so the grouping counts as well: "1311"
// is one step of two bytes, whereas "13,11" would be two steps and not equal.
TEST(ParseScript, WellFormed) {
  const struct {
    const char* text;
    Script script;
  } cases[] = {
      // XOFF, a pause, XON
      {"5=13,+50,11", {{5, {false, {chunk("13"), pause(50), chunk("11")}}}}},
      // XOFF alone: the XON never comes
      {"5=13", {{5, {false, {chunk("13")}}}}},
      // a second XOFF after the first
      {"5=13,+20,13", {{5, {false, {chunk("13"), pause(20), chunk("13")}}}}},
      // four bytes that must go out in one write
      {"7=41424344", {{7, {false, {chunk("41424344")}}}}},
      // XOFF and XON together in one write; hex in either case
      {"9=1311;10=fF", {{9, {false, {chunk("1311")}}}, {10, {false, {chunk("ff")}}}}},
      // no reply at all, next to a normal entry
      {"0=-;2=41", {{0, {true, {}}}, {2, {false, {chunk("41")}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto script = parse_script(c.text, error);
    ASSERT_TRUE(script) << error;
    EXPECT_EQ(*script, c.script);
  }
}

// Several rows depend on split() keeping empty pieces. "" becomes one entry without '=', "5=13;"
// has an empty second entry, and "5=13,,11" has an empty chunk that parse_hex refuses.
TEST(ParseScript, Malformed) {
  const char* cases[] = {
      "",            // nothing at all
      "5",           // no '='
      "x=13",        // index not a number
      "-1=13",       // negative index
      "5=",          // no reply
      "5=1",         // odd number of hex digits
      "5=zz",        // not hex
      "5=13,+",      // delay without a number
      "5=13,+x",     // delay not a number
      "5=-,13",      // '-' must stand alone
      "5=13;5=11",   // the same index twice
      "5=13;",       // empty entry after ';'
      "5=13,,11",    // empty chunk
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(parse_script(text, error));
    // parse_args puts this message after "--script: ", so an empty one would tell the user
    // nothing.
    EXPECT_FALSE(error.empty());
  }
}

// ---------------------------------------------------------------- on a line

// The tool's end of a socketpair, with serve() running on the other end.
class OnLine : public ::testing::Test {
 protected:
  // Writing to a closed socket would otherwise raise SIGPIPE and kill the whole test program;
  // ignored, the write just fails with an error.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  // A failed ASSERT leaves the test body early with the server still running. Destroying a
  // joinable std::thread calls std::terminate, so the run is ended here if the test has not done
  // so.
  void TearDown() override {
    if (server_.joinable()) finish();
  }

  // Starts one run. A test that loops must call finish() or join() before the next start(),
  // because assigning to a thread that is still joinable ends the program. The config is moved
  // into a member since serve() takes it by reference and runs on after this function returns.
  void start(Config config) {
    config_ = std::move(config);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    // Only the emulator's end is made non-blocking; the tool's end keeps its blocking reads and
    // writes.
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    tool_ = fds[1];
    // The descriptor is captured by value because fds is gone once start() returns. serve() owns
    // it from here on and closes it, so the fixture closes only tool_. No second descriptor is
    // held, and end of file ends the run, which is what finish() relies on.
    server_ = std::thread([this, fd = fds[0]] { report_ = serve(Line{fd, -1, true}, config_); });
  }

  // One call is one record on this kind of socket, so the bytes passed together are also read
  // together on the other side.
  void send(const Bytes& bytes) { ASSERT_EQ(::write(tool_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

  // One write of the emulator; empty when it closed the line. The wait only
  // keeps a broken emulator from hanging the test.
  Bytes next_record() {
    // A closed peer also makes poll() return 1, and the read then gives 0 bytes, which becomes the
    // empty result. A time-out and a poll error both land in the failure branch.
    pollfd fd{tool_, POLLIN, 0};
    if (::poll(&fd, 1, 10'000) != 1) {
      ADD_FAILURE() << "no reply within 10 s";
      return {};
    }
    // A record longer than this would be cut short by the read. The longest reply used in these
    // tests has four bytes.
    std::uint8_t buffer[256];
    ssize_t n = ::read(tool_, buffer, sizeof buffer);
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
  }

  // Closing our end is the peer leaving: serve() returns.
  Report finish() {
    // Closing has to come before the join: a run without another end condition would keep the join
    // waiting until its time-out, 600 s by default.
    if (tool_ >= 0) ::close(tool_);
    // Marks the end as closed, so a later call does not close a descriptor number that may have
    // been reused.
    tool_ = -1;
    server_.join();
    return report_;
  }

  // For runs that must end by themselves: wait without closing.
  Report join() {
    // Joining while our end is still open means that the run stopped for its own reason and not
    // with peer_closed.
    server_.join();
    if (tool_ >= 0) ::close(tool_);
    tool_ = -1;
    return report_;
  }

  // The server thread reads config_ and writes report_ while it runs. The test may look at report_
  // only after server_.join(), which puts the thread's write before the read.
  Config config_;
  Report report_;
  std::thread server_;
  int tool_ = -1;
};

// These count bytes and not writes: a scripted "1311" adds one to xoff and one to xon, and
// "41424344" adds four to other.
struct Counts {
  std::size_t xoff, xon, other, overflow;
};

// One fresh socketpair and server per row. In the model row with CAP 4 and HIGH 3, bytes 1 and 2
// bring the fill to 1 and 2 and get '.', bytes 3 and 4 reach the mark and get XOFF, and the fifth
// finds the buffer full: it gets XOFF too and counts as overflow. That makes 3 XOFF, 2 other and 1
// overflow.
TEST_F(OnLine, RepliesByBehaviourAndScript) {
  const struct {
    const char* comment;
    std::vector<std::string> args;
    std::vector<Bytes> writes;   // what the tool sends, one write each
    std::vector<Bytes> records;  // what comes back, one write each
    Counts counts;
  } cases[] = {
      {"echo same, flow-control and EOT values included: they are only data",
       {},
       {hex("61"), hex("13"), hex("04"), hex("11")},
       {hex("61"), hex("13"), hex("04"), hex("11")},
       {1, 1, 2, 0}},
      {"echo of a fixed byte", {"--echo", "0x2E"}, {hex("41"), hex("42")}, {hex("2E"), hex("2E")}, {0, 0, 2, 0}},
      {"silent except one scripted index: the only reply is the scripted one",
       {"--silent", "--script", "2=41"},
       {hex("01"), hex("02"), hex("03")},
       {hex("41")},
       {0, 0, 1, 0}},
      {"script over echo: '-' drops a reply, a chunk goes out in one write",
       {"--script", "0=-;1=1311;2=41424344"},
       {hex("61"), hex("62"), hex("63"), hex("64")},
       {hex("1311"), hex("41424344"), hex("64")},
       {1, 1, 5, 0}},
      {"a delayed step lets the reply to the next byte overtake it",
       {"--script", "0=13,+30,11"},
       {hex("6162")},
       {hex("13"), hex("62"), hex("11")},
       {1, 1, 1, 0}},
      {"model that never prints: XOFF from HIGH on, overflow past CAP",
       {"--model", "4,0,3,1"},
       {hex("01"), hex("02"), hex("03"), hex("04"), hex("05")},
       {hex("2E"), hex("2E"), hex("13"), hex("13"), hex("13")},
       {3, 0, 2, 1}},
      {"model with its own reply byte",
       {"--model", "8,0,4,1", "--model-reply", "0x06"},
       {hex("41")},
       {hex("06")},
       {0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    start(config_from(c.args));
    // Everything is sent before the first reply is read. The socket keeps the records apart and in
    // order, so the replies can be collected afterwards.
    for (const Bytes& w : c.writes) send(w);
    for (const Bytes& expected : c.records) EXPECT_EQ(next_record(), expected);
    Report report = finish();
    EXPECT_EQ(report.end, EndReason::peer_closed);
    std::size_t sent = 0;
    for (const Bytes& w : c.writes) sent += w.size();
    // Bytes without a reply are recorded too, including those scripted silent and the one that
    // overflowed the model's buffer.
    EXPECT_EQ(report.received.size(), sent);
    EXPECT_EQ(report.xoff_sent, c.counts.xoff);
    EXPECT_EQ(report.xon_sent, c.counts.xon);
    EXPECT_EQ(report.other_sent, c.counts.other);
    EXPECT_EQ(report.overflow, c.counts.overflow);
  }
}

TEST_F(OnLine, ModelSendsXonOnlyAfterDrainingToLow) {
  // 3 bytes at once into a buffer printing 20 bytes/s: XOFF at the third,
  // and fill 1 (LOW) only after two bytes are printed, 100 ms later.
  start(config_from({"--model", "8,20,3,1"}));
  // Taken before the send, so the measured time includes the whole wait and the lower bound holds
  // on a slow machine too.
  auto sent_at = Clock::now();
  send(hex("414243"));
  EXPECT_EQ(next_record(), hex("2E"));
  EXPECT_EQ(next_record(), hex("2E"));
  EXPECT_EQ(next_record(), hex("13"));
  EXPECT_EQ(next_record(), hex("11"));
  EXPECT_GE(Clock::now() - sent_at, 100ms);
  Report report = finish();
  // Only the third byte found the fill at HIGH, so there is one XOFF and one XON to match it.
  EXPECT_EQ(report.xoff_sent, 1u);
  EXPECT_EQ(report.xon_sent, 1u);
  EXPECT_EQ(report.overflow, 0u);
}

// At 1000 bit/s, ten bit times are 10 ms. The first row needs 10 ms in and 10 ms out, 20 in all.
// Four reply bytes need 10 + 40 = 50 ms. The scripted pause gives 10 in, 10 for the XOFF, 40 of
// waiting and 10 for the XON, 70 in all.
TEST_F(OnLine, PacingDelaysNeverComeEarly) {
  const struct {
    const char* comment;
    std::vector<std::string> args;
    std::vector<Bytes> records;
    std::chrono::milliseconds at_least;  // from the send to the last record
  } cases[] = {
      {"at 1000 bit/s a byte takes 10 ms each way", {"--baud", "1000"}, {hex("61")}, 20ms},
      {"a four-byte chunk takes four byte times", {"--baud", "1000", "--script", "0=41424344"},
       {hex("41424344")}, 50ms},
      {"a scripted pause comes on top of the byte times", {"--baud", "1000", "--script", "0=13,+40,11"},
       {hex("13"), hex("11")}, 70ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    start(config_from(c.args));
    auto sent_at = Clock::now();
    send(hex("61"));
    for (const Bytes& expected : c.records) EXPECT_EQ(next_record(), expected);
    EXPECT_GE(Clock::now() - sent_at, c.at_least);
    finish();
  }
}

// The test looks at the recorded arrival times, as a silent printer sends nothing that could be
// timed from outside.
TEST_F(OnLine, BytesReadTogetherStillArriveOneByteTimeApart) {
  start(config_from({"--baud", "1000", "--silent"}));
  send(hex("010203"));
  // This byte comes in a separate record, so the spacing has to carry over from one read to the
  // next and not just hold inside one.
  send(hex("04"));
  // The line is closed straight after the sends, while most of the bytes still have their byte
  // time ahead of them. All four must be in the report even so.
  Report report = finish();
  ASSERT_EQ(report.timing.size(), 4u);
  for (std::size_t i = 1; i < report.timing.size(); ++i) {
    EXPECT_GE(report.timing[i].arrival_us - report.timing[i - 1].arrival_us, 10'000) << "byte " << i;
  }
}

// Index 1 is the second byte, here the EOT. It is recorded, and the line closes before any reply
// to it goes out.
TEST_F(OnLine, HangUpClosesTheLineAfterTheGivenByte) {
  // The closed line does not end the run; the EOT at the hang-up does.
  start(config_from({"--hangup-after", "1", "--exit-after-eot", "0"}));
  send(hex("61"));
  EXPECT_EQ(next_record(), hex("61"));
  send(hex("04"));
  EXPECT_EQ(next_record(), Bytes{}) << "the line should read as closed, with no reply to byte 1";
  // join() and not finish(), because the run has to end by its own EOT rule.
  Report report = join();
  EXPECT_TRUE(report.hung_up);
  EXPECT_EQ(report.end, EndReason::eot);
  EXPECT_EQ(report.received, hex("6104"));
  // The one byte sent back is the echo of byte 0.
  EXPECT_EQ(report.other_sent, 1u);
  EXPECT_EQ(report.timing[1].reply_us, -1);
}

TEST_F(OnLine, SwitchedOffLosesWhatComesAndAnswersNothingUntilOn) {
  start(config_from({"--off-ms", "200"}));
  // Read before the send, so the off time of 200 ms starts at this moment or slightly later.
  // Waiting until 300 ms leaves a margin of about 100 ms for that delay.
  const auto first = Clock::now();
  send(hex("61"));
  send(hex("61"));
  std::this_thread::sleep_until(first + std::chrono::milliseconds(300));
  send(hex("62"));
  EXPECT_EQ(next_record(), hex("62")) << "switched on: the echo";
  Report report = finish();
  // Lost bytes are only counted and do not enter the recording, so 0x62 is its first byte.
  EXPECT_EQ(report.received, hex("62"));
  EXPECT_EQ(report.lost_while_off, 2u);
}

TEST_F(OnLine, EndsOnEotOnlyWhenItIsTheLastByte) {
  const struct {
    const char* comment;
    Bytes sent;  // in one write, so all of it is in before any check
    EndReason end;
  } cases[] = {
      {"a final EOT after data that holds an EOT", hex("61046204"), EndReason::eot},
      {"an EOT inside the data is not the end", hex("610462"), EndReason::timeout},
      {"nothing received", {}, EndReason::timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    // The time-out ends the two rows that have no final EOT, after half a second each. The exit
    // delay of 0 makes the first row end as soon as its last byte counts as an EOT.
    start(config_from({"--silent", "--exit-after-eot", "0", "--timeout", "0.5"}));
    // For the row without data there must be no write at all, because an empty record could read
    // as end of file on the other side.
    if (!c.sent.empty()) send(c.sent);
    // Our end stays open during the wait, so peer_closed cannot be the reason.
    Report report = join();
    EXPECT_EQ(report.end, c.end);
    EXPECT_EQ(report.received, c.sent);
  }
}

// Index 1 holds the first EOT and is scripted silent, so four sends bring back three records. The
// two EOTs let the test tell the last one from the first.
TEST_F(OnLine, ReportTimesFollowTheBytes) {
  start(config_from({"--script", "1=-"}));
  for (const char* b : {"61", "04", "62", "04"}) send(hex(b));
  EXPECT_EQ(next_record(), hex("61"));
  EXPECT_EQ(next_record(), hex("62"));
  EXPECT_EQ(next_record(), hex("04"));
  Report report = finish();
  ASSERT_EQ(report.timing.size(), 4u);
  EXPECT_GE(report.first_byte_ms, 0);
  // Arrival is kept in microseconds and eot_ms in milliseconds, rounded down by the integer
  // division.
  EXPECT_EQ(report.eot_ms, report.timing[3].arrival_us / 1000) << "the last EOT, not the first";
  EXPECT_EQ(report.timing[1].reply_us, -1) << "index 1 was scripted silent";
  // Index 1 is left out because its reply time is -1, which would be below its arrival.
  for (std::size_t i : {0u, 2u, 3u}) EXPECT_GE(report.timing[i].reply_us, report.timing[i].arrival_us) << i;
}

// ---------------------------------------------------------------- report

TEST(Report, MatchesTheWholeRecordingAgainstFilePlusOneEot) {
  const struct {
    const char* comment;
    Bytes received;
    // An empty Bytes is a file of length zero and can match; nullopt means that there is no file,
    // and gives unknown.
    std::optional<Bytes> file;
    Match match;
  } cases[] = {
      {"file then EOT", text("abc\x04"), text("abc"), Match::yes},
      {"binary file holding EOT, XON and XOFF", hex("0411130404"), hex("04111304"), Match::yes},
      {"empty file: just the EOT", hex("04"), Bytes{}, Match::yes},
      {"EOT missing", text("abc"), text("abc"), Match::no},
      {"two EOTs at the end", text("abc\x04\x04"), text("abc"), Match::no},
      {"a byte lost", text("ac\x04"), text("abc"), Match::no},
      {"a byte changed", text("abd\x04"), text("abc"), Match::no},
      {"nothing received", {}, text("abc"), Match::no},
      {"no file to compare with", text("abc\x04"), std::nullopt, Match::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(compare(c.received, c.file), c.match);
  }
}

// Reads the report back line by line and fails on a line without '=' or on a key that appears
// twice. Without an '=' the position is npos, and npos + 1 wraps to 0, so both substr calls still
// work and the test goes on to the next line.
std::map<std::string, std::string> parse_keys(const std::string& report) {
  std::map<std::string, std::string> keys;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    auto equals = line.find('=');
    EXPECT_NE(equals, std::string::npos) << line;
    EXPECT_TRUE(keys.emplace(line.substr(0, equals), line.substr(equals + 1)).second) << line;
  }
  return keys;
}

// The six numbers set by hand all differ, so two fields swapped in the output would show up.
TEST(Report, KeyValueFile) {
  Report report;
  report.received = text("ab\x04");
  report.xoff_sent = 2;
  report.xon_sent = 1;
  report.other_sent = 3;
  report.overflow = 4;
  report.first_byte_ms = 5;
  report.eot_ms = 9;
  report.end = EndReason::eot;

  auto keys = parse_keys(format_report(report, text("ab")));
  // operator[] gives an empty string for a key that is absent, so a missing line fails as an
  // unequal value.
  EXPECT_EQ(keys["received"], "3");
  EXPECT_EQ(keys["matches"], "yes");
  EXPECT_EQ(keys["eot_last"], "yes");
  EXPECT_EQ(keys["xoff_sent"], "2");
  EXPECT_EQ(keys["xon_sent"], "1");
  EXPECT_EQ(keys["other_sent"], "3");
  EXPECT_EQ(keys["overflow"], "4");
  EXPECT_EQ(keys["first_byte_ms"], "5");
  EXPECT_EQ(keys["eot_ms"], "9");
  EXPECT_EQ(keys["end"], "eot");

  // Without its EOT the recording is "ab". Compared with "ax", index 0 agrees and index 1 is the
  // first that differs.
  report.received.pop_back();
  keys = parse_keys(format_report(report, text("ax")));
  EXPECT_EQ(keys["matches"], "no");
  EXPECT_EQ(keys["eot_last"], "no");
  EXPECT_EQ(keys["first_mismatch"], "1");
  // A default Report with no file must still produce well-formed lines, as parse_keys checks each
  // of them.
  EXPECT_EQ(parse_keys(format_report(Report{}, std::nullopt))["matches"], "unknown");
}

// ---------------------------------------------------------------- line set-up

std::string temp_dir() {
  // mkdtemp writes the chosen name over the six X characters in place, so it needs the string's
  // own writable buffer, and pattern then holds the real path. The caller removes the directory.
  std::string pattern = ::testing::TempDir() + "printer_emu_XXXXXX";
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  return pattern;
}

TEST(LineSetUp, PtyIsRawAndSurvivesTheToolReopeningIt) {
  std::string dir = temp_dir();
  std::string path_file = dir + "/slave";
  std::string error;
  auto line = open_pty(path_file, error);
  ASSERT_TRUE(line) << error;

  std::string slave_path;
  // open_pty leaves the slave's path in this file, and the extraction stops at white space, so a
  // final newline would not become part of the name.
  std::ifstream(path_file) >> slave_path;
  ASSERT_FALSE(slave_path.empty());

  // The 10 s limit ends serve() if the EOT does not get through, so that the join below returns.
  Config config = config_from({"--echo", "0x2E", "--exit-after-eot", "0", "--timeout", "10"});
  Report report;
  std::thread server([&] { report = serve(*line, config); });

  // Each open sends one byte and reads the reply: an echoing or line-buffered
  // slave would give back 'x' or nothing instead of '.'.
  for (std::uint8_t byte : {'x', 'y'}) {
    // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
    int fd = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios settings{};
    ASSERT_EQ(::tcgetattr(fd, &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ECHO | ICANON), 0u);
    // With IXON set, the terminal driver would take 0x11 and 0x13 as flow control itself, and the
    // tool would not see them as replies.
    EXPECT_EQ(settings.c_iflag & IXON, 0u);
    ASSERT_EQ(::write(fd, &byte, 1), 1);
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10'000), 1);
    std::uint8_t reply = 0;
    EXPECT_EQ(::read(fd, &reply, 1), 1);
    EXPECT_EQ(reply, '.');
    ::close(fd);
  }
  // The end, on a third open; its reply dies with the line.
  int fd = ::open(slave_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, &kEot, 1), 1);
  // The slave stays open until serve() has returned, so the run ends on the EOT and not on a close
  // from this side.
  server.join();
  ::close(fd);
  EXPECT_EQ(report.end, EndReason::eot);
  // 'x' is 0x78 and 'y' is 0x79: the bytes of three separate opens form one recording.
  EXPECT_EQ(report.received, hex("787904"));
  // The tool closed the slave twice during the run, and neither time may count as a lost line.
  EXPECT_FALSE(report.line_lost);
  std::remove(path_file.c_str());
  ::rmdir(dir.c_str());
}

TEST(LineSetUp, ConnectWaitsForTheListener) {
  ::signal(SIGPIPE, SIG_IGN);
  std::string dir = temp_dir();
  std::string path = dir + "/line.sock";
  auto deadline = Clock::now() + 10s;
  Report report;
  // One string for each side, because the two calls run at the same time in different threads.
  std::string connect_error, listen_error;

  // The connecting side starts first and has to retry.
  std::optional<Line> client;
  std::thread connecting([&] { client = open_connect(path, deadline, {}, connect_error); });
  // Gives the connecting thread time to make its first attempt while the socket path does not
  // exist yet.
  std::this_thread::sleep_for(20ms);
  auto server_line = open_listen(path, deadline, {}, listen_error);
  // client and connect_error are written by that thread, so they may be read only after the join.
  // It also stands before the first ASSERT, since returning with a joinable thread would end the
  // program.
  connecting.join();
  ASSERT_TRUE(server_line) << listen_error;
  ASSERT_TRUE(client) << connect_error;
  // The temporary Config lives until serve() returns, because it is created inside the same
  // expression in the thread.
  std::thread server([&] { report = serve(*server_line, config_from({})); });

  std::uint8_t byte = 'q';
  ASSERT_EQ(::write(client->fd, &byte, 1), 1);
  pollfd ready{client->fd, POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 10'000), 1);
  std::uint8_t reply = 0;
  EXPECT_EQ(::read(client->fd, &reply, 1), 1);
  EXPECT_EQ(reply, 'q');
  ::close(client->fd);
  server.join();
  // With the default echo and no exit rule, closing the client is what ends the run.
  EXPECT_EQ(report.end, EndReason::peer_closed);
  EXPECT_EQ(report.received, text("q"));
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace printer_emu
