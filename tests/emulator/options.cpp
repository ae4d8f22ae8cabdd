// Command line and script parsing for morvane-emu.
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

#include "printer_emu.h"

namespace printer_emu {
namespace {

// The text has to be used up to its last character. from_chars stops quietly at the first one it
// cannot read, so "12x" would yield 12 without the check of ptr against end. Empty text and a
// value too large for T also give nullopt.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  if (text.empty()) return std::nullopt;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The character filter also turns away signs and exponents, so "-1" and "1e3" fail here. "1.2.3"
// passes the filter, but from_chars stops at the second dot and parse_number refuses the rest.
std::optional<double> parse_nonnegative(std::string_view text) {
  // from_chars accepts "inf" and "nan"; a time or a rate must be a plain number.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) {
    return std::nullopt;
  }
  auto value = parse_number<double>(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// Digits only, so "+5" and "-1" are refused, while leading zeros are accepted. A number past the
// range of size_t comes back from parse_number as nullopt instead of wrapping round.
std::optional<std::size_t> parse_count(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return parse_number<std::size_t>(text);
}

// Empty pieces are kept, so the result has at least one part: "" gives one empty part, "13;" gives
// two and "a,,b" three. The callers rely on this to reject empty fields. The parts are views into
// the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(separator, from);
    // With no separator left, npos as the length takes the rest of the text. After a trailing
    // separator, from equals the text size, which substr accepts and answers with an empty view.
    parts.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

// Empty text is refused, so a script step with no bytes can come only from a "+MS" pause.
std::optional<Bytes> parse_hex(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint8_t value = 0;
    std::string_view pair = text.substr(i, 2);
    auto [ptr, ec] = std::from_chars(pair.data(), pair.data() + 2, value, 16);
    // A pair such as "1g" converts without an error but stops after one digit; the pointer check
    // catches it.
    if (ec != std::errc() || ptr != pair.data() + 2) return std::nullopt;
    bytes.push_back(value);
  }
  return bytes;
}

// The reply field stays at its default here, and parse_args puts back a reply byte given earlier.
// "8,0,4,0" is accepted, since a rate of 0 and a low mark of 0 are both allowed, while "8,10,4,4"
// fails because LOW must be below HIGH.
std::optional<Model> parse_model(std::string_view text, std::string& error) {
  auto parts = split(text, ',');
  if (parts.size() != 4) {
    error = "--model wants CAP,RATE,HIGH,LOW";
    return std::nullopt;
  }
  auto capacity = parse_count(parts[0]);
  auto rate = parse_nonnegative(parts[1]);
  auto high = parse_count(parts[2]);
  auto low = parse_count(parts[3]);
  if (!capacity || !rate || !high || !low) {
    error = "--model wants four numbers CAP,RATE,HIGH,LOW";
    return std::nullopt;
  }
  // A high mark of 0 would answer XOFF before anything arrived, and a low mark
  // at or above it would send XON straight after every XOFF.
  if (*capacity == 0 || *high == 0 || *high > *capacity || *low >= *high) {
    error = "--model needs 0 < HIGH <= CAP and LOW < HIGH";
    return std::nullopt;
  }
  Model model;
  model.capacity = *capacity;
  model.rate = *rate;
  model.high = *high;
  model.low = *low;
  return model;
}

}  // namespace

// The order of the attempts decides the meaning: hex first, then decimal, then a single character.
// "7" therefore gives 7 and not 0x37. A bare "0x" is too short for the hex branch, is no number
// and has two characters, so it ends as nullopt.
std::optional<std::uint8_t> parse_byte(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::string_view digits = text.substr(2);
    if (digits.size() > 2) return std::nullopt;
    std::uint8_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
  }
  if (auto number = parse_count(text)) {
    // This has to come before the cast, which would turn 256 into 0.
    if (*number > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(*number);
  }
  // The size counts bytes, so a character that takes several bytes in UTF-8 is refused.
  if (text.size() == 1) return static_cast<std::uint8_t>(text[0]);
  return std::nullopt;
}

// Works in three levels: ';' separates entries, the first '=' separates index from reply, and ','
// separates the steps. The first bad piece ends the parse. Entries may come in any index order,
// because the map sorts them.
std::optional<Script> parse_script(std::string_view text, std::string& error) {
  Script script;
  for (std::string_view entry : split(text, ';')) {
    std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      error = "script entry without '=': \"" + std::string(entry) + "\"";
      return std::nullopt;
    }
    auto index = parse_count(entry.substr(0, equals));
    if (!index) {
      error = "script index is not a number: \"" + std::string(entry) + "\"";
      return std::nullopt;
    }
    // emplace would silently keep the first entry and drop the second, so a repeated index is
    // caught beforehand.
    if (script.count(*index) != 0) {
      error = "script index given twice: " + std::to_string(*index);
      return std::nullopt;
    }
    ScriptEntry reply;
    auto chunks = split(entry.substr(equals + 1), ',');
    // Only a lone '-' means silence. In "-,13" there are two chunks, so the '-' goes through the
    // loop and fails as hex.
    if (chunks.size() == 1 && chunks[0] == "-") {
      reply.silent = true;
    } else {
      for (std::string_view chunk : chunks) {
        ScriptStep step;
        // The empty test comes first because chunk[0] needs a character. A bare "+" leaves nothing
        // for parse_count, which refuses it.
        if (!chunk.empty() && chunk[0] == '+') {
          auto ms = parse_count(chunk.substr(1));
          if (!ms) {
            error = "script delay is not a number of ms: \"" + std::string(chunk) + "\"";
            return std::nullopt;
          }
          step.delay = std::chrono::milliseconds(*ms);
        } else if (auto bytes = parse_hex(chunk)) {
          step.bytes = std::move(*bytes);
        } else {
          error = "script chunk is neither hex bytes, +MS nor a lone '-': \"" +
                  std::string(chunk) + "\"";
          return std::nullopt;
        }
        reply.steps.push_back(std::move(step));
      }
    }
    script.emplace(*index, std::move(reply));
  }
  return script;
}

// The defaults quoted in this text (echo same, '.', 600 s) are set in Config and Model, so a
// change there has to be repeated here.
std::string usage() {
  return "uso: morvane-emu LINHA [comportamento] [ritmo] [relatório]\n"
         "linha (exatamente uma):\n"
         "  --pty FILE            cria um pty e escreve o caminho do escravo em FILE\n"
         "  --connect PATH        conecta a um socket Unix (tenta por 30 s)\n"
         "  --listen PATH         escuta num socket Unix e serve a primeira conexão\n"
         "comportamento (padrão --echo same):\n"
         "  --echo BYTE|same      responde cada byte com BYTE ou com o mesmo byte\n"
         "  --silent              nunca responde\n"
         "  --model CAP,RATE,HIGH,LOW   impressora com buffer (XOFF em HIGH, XON em LOW)\n"
         "  --model-reply BYTE    resposta normal do modelo (padrão '.')\n"
         "  --script SCRIPT       respostas por índice: \"5=13,+50,11;9=1311;12=-\"\n"
         "ritmo:\n"
         "  --baud N              10 tempos de bit por byte, nos dois sentidos\n"
         "  --flood N,HZ          envia N bytes 'z' numa escrita, HZ vezes por segundo\n"
         "relatório:\n"
         "  --expect FILE         compara a gravação com FILE + um EOT\n"
         "  --record FILE         grava os bytes recebidos\n"
         "  --report FILE         escreve chave=valor ao sair\n"
         "  --timing FILE         uma linha por byte: índice, chegada µs, resposta µs\n"
         "fim:\n"
         "  --exit-after-eot MS   sai MS ms após um último byte 0x04\n"
         "  --timeout S           sai após S segundos (padrão 600; 0: sem limite)\n"
         "  --hangup-after N      fecha a linha logo após o byte de índice N\n"
         "  --off-ms MS           desligada por MS ms a partir do primeiro byte: perde o que\n"
         "                        chega e não responde nada\n";
}

// Options are taken from left to right into a local Config, which reaches the result only after
// the last check. A caller therefore sees an empty config on an error or on help, and not a
// half-filled one.
ParseResult parse_args(const std::vector<std::string>& args) {
  ParseResult result;
  Config config;
  std::set<std::string> seen;
  int lines = 0;
  int behaviours = 0;

  auto fail = [&result](std::string message) {
    result.error = std::move(message);
    return result;
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    // A copy, because the name is cut at '=' while the unknown-option message still quotes the
    // whole argument.
    std::string name = args[i];
    std::optional<std::string> inline_value;
    // Only the first '=' splits, so "--script=5=13" gives the value "5=13".
    if (std::size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
      inline_value = name.substr(equals + 1);
      name.erase(equals);
    }
    // Help ends the parse at once: later arguments are not looked at and no line option is
    // required. A mistake before it is still reported first.
    if (name == "-h" || name == "--help") {
      result.help = true;
      return result;
    }
    static const std::set<std::string> flags = {"--silent"};
    // A new option needs a name here and a branch in the chain below; with the name alone it would
    // be accepted and have no effect.
    static const std::set<std::string> valued = {
        "--pty",    "--connect", "--listen",  "--echo",   "--model",          "--model-reply",
        "--script", "--baud",    "--flood",   "--expect", "--record",         "--report",
        "--timing", "--timeout", "--hangup-after", "--exit-after-eot", "--off-ms"};
    if (flags.count(name) == 0 && valued.count(name) == 0) return fail("unknown option " + args[i]);
    if (!seen.insert(name).second) return fail("option given twice: " + name);

    std::string value;
    if (valued.count(name) != 0) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, so "--timeout -1" gets as far as the
        // number check and fails there.
        value = args[++i];
      } else {
        return fail(name + " needs a value");
      }
    } else if (inline_value) {
      return fail(name + " takes no value");
    }

    if (name == "--pty" || name == "--connect" || name == "--listen") {
      if (value.empty()) return fail(name + " needs a path");
      ++lines;
      config.line = name == "--pty" ? LineKind::pty
                    : name == "--connect" ? LineKind::connect
                                          : LineKind::listen;
      config.line_path = value;
    } else if (name == "--echo") {
      ++behaviours;
      config.behaviour = Behaviour::echo;
      // For "same", echo_byte stays empty, which is how Config says that each byte is answered
      // with itself.
      if (value != "same") {
        auto byte = parse_byte(value);
        if (!byte) return fail("--echo wants a byte (decimal, 0xNN, one character) or 'same'");
        config.echo_byte = *byte;
      }
    } else if (name == "--silent") {
      ++behaviours;
      config.behaviour = Behaviour::silent;
    } else if (name == "--model") {
      ++behaviours;
      std::string error;
      auto model = parse_model(value, error);
      if (!model) return fail(error);
      std::uint8_t reply = config.model.reply;  // --model-reply may come first
      config.model = *model;
      // parse_model returns the default '.', so without this line "--model-reply 0x06" given
      // before "--model" would be lost.
      config.model.reply = reply;
      config.behaviour = Behaviour::model;
    } else if (name == "--model-reply") {
      auto byte = parse_byte(value);
      if (!byte) return fail("--model-reply wants a byte");
      config.model.reply = *byte;
    } else if (name == "--script") {
      std::string error;
      auto script = parse_script(value, error);
      if (!script) return fail("--script: " + error);
      // A script is not counted as a behaviour, because it overrides single replies of whichever
      // one is chosen.
      config.script = std::move(*script);
    } else if (name == "--baud") {
      auto baud = parse_count(value);
      if (!baud || *baud == 0) return fail("--baud wants a positive number of bit/s");
      config.baud = *baud;
    } else if (name == "--flood") {
      auto parts = split(value, ',');
      // Both stay empty when the number of fields is wrong, so one test covers that case as well
      // as bad numbers.
      std::optional<std::size_t> bytes, hz;
      if (parts.size() == 2) {
        bytes = parse_count(parts[0]);
        hz = parse_count(parts[1]);
      }
      if (!bytes || !hz || *bytes == 0 || *hz == 0) return fail("--flood wants N,HZ (both positive)");
      config.flood_bytes = *bytes;
      config.flood_hz = *hz;
    } else if (name == "--expect") {
      config.expect_path = value;
    } else if (name == "--record") {
      config.record_path = value;
    } else if (name == "--report") {
      config.report_path = value;
    } else if (name == "--timing") {
      config.timing_path = value;
    } else if (name == "--exit-after-eot") {
      auto ms = parse_count(value);
      if (!ms) return fail("--exit-after-eot wants milliseconds");
      // 0 is a valid delay, so the optional is what tells "at once" from "not given".
      config.exit_after_eot = std::chrono::milliseconds(*ms);
    } else if (name == "--timeout") {
      auto seconds = parse_nonnegative(value);
      if (!seconds || *seconds > 1e9) return fail("--timeout wants seconds");
      // The bound of 1e9 seconds keeps the product far inside the range of llround. "0.5" becomes
      // 500 ms.
      config.timeout = std::chrono::milliseconds(std::llround(*seconds * 1000.0));
    } else if (name == "--off-ms") {
      auto ms = parse_count(value);
      if (!ms) return fail("--off-ms wants milliseconds");
      config.off_for = std::chrono::milliseconds(*ms);
    } else if (name == "--hangup-after") {
      auto index = parse_count(value);
      if (!index) return fail("--hangup-after wants a byte index");
      config.hangup_after = *index;
    }
  }

  // Checked after the loop, since the line option may stand anywhere; a count of 0 fails as well
  // as 2.
  if (lines != 1) return fail("give exactly one of --pty, --connect, --listen");
  // No behaviour at all is fine: Config starts out as echo.
  if (behaviours > 1) return fail("give at most one of --echo, --silent, --model");
  result.config = std::move(config);
  return result;
}

}  // namespace printer_emu
