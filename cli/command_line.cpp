#include "cli/command_line.h"

#include <array>
#include <charconv>
#include <string_view>

#include "cli/escape_keys.h"
#include "cli/key_encoder.h"
#include "core/app/port_settings.h"
#include "core/net/net_address.h"

namespace qel::cli {
namespace {

constexpr std::array<std::string_view, 8> kCommands = {"ports", "erase",  "load", "erase-load",
                                                       "reset", "upload", "term", "run"};
constexpr size_t kResetStringMax = 19;
constexpr int kMaxWindow = 65535;  // window numbers are unsigned 16-bit

// A whole decimal number in [low, high]; "0x" hex too when `hex` is set.
bool ParseNumber(std::string_view text, long long low, long long high, bool hex, long long* out) {
  int base = 10;
  if (hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

class Parser {
 public:
  Parser(const std::vector<std::string>& args, CommandLine* out, std::string* error)
      : args_(args), out_(out), error_(error) {}

  bool Run() {
    std::vector<std::string> positional;
    while (index_ < args_.size()) {
      std::string arg = args_[index_++];
      if (positional.size() >= 2 && positional.front() == "run") {
        // Everything after the script is the script's own.
        positional.push_back(arg);
        continue;
      }
      if (arg == "--") {
        while (index_ < args_.size()) positional.push_back(args_[index_++]);
        break;
      }
      if (arg.size() > 1 && arg[0] == '-') {
        if (!Option(arg)) return false;
      } else {
        positional.push_back(arg);
      }
    }
    if (out_->help || out_->version) return true;
    if (out_->device && out_->port) return Fail("--device and --port cannot be used together");
    if (out_->watch && (out_->device || out_->port)) {
      return Fail("--watch and --device or --port cannot be used together");
    }
    if (out_->watchCount && !out_->watch) return Fail("--watch-count needs --watch");
    if (positional.empty()) return Fail("no command given");
    out_->command = positional.front();
    bool known = false;
    for (std::string_view c : kCommands) known = known || c == out_->command;
    if (!known) return Fail("unknown command '" + out_->command + "'");
    const bool line = out_->command == "erase" || out_->command == "load" ||
                      out_->command == "erase-load" || out_->command == "reset";
    if (!line && out_->devices.size() > 1) {
      return Fail("several --device options work with erase, load, erase-load and reset, not '" +
                  out_->command + "'");
    }
    if (!line && (out_->watch || out_->report)) {
      return Fail(std::string(out_->watch ? "--watch" : "--report") +
                  " works with erase, load, erase-load and reset, not '" + out_->command + "'");
    }
    for (const std::string& name : commandOptions_) {
      if (!AllowedFor(name, out_->command)) {
        return Fail("option '" + name + "' does not apply to '" + out_->command + "'");
      }
    }
    return Positional(positional);
  }

 private:
  bool Fail(std::string text) {
    *error_ = std::move(text);
    return false;
  }

  // The value of an option: "--name=value" or the next argument.
  bool Value(const std::string& name, const std::optional<std::string>& inline_,
             std::string* value) {
    if (inline_) {
      *value = *inline_;
      return true;
    }
    if (index_ >= args_.size()) return Fail("option '" + name + "' needs a value");
    *value = args_[index_++];
    return true;
  }

  bool Number(const std::string& name, const std::string& text, long long low, long long high,
              bool hex, long long* value) {
    if (ParseNumber(text, low, high, hex, value)) return true;
    return Fail("option '" + name + "' expects a number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not '" + text + "'");
  }

  static bool AllowedFor(const std::string& option, const std::string& command) {
    if (option == "--length") return command == "erase";
    if (option == "--secure" || option == "--no-secure") {
      return command == "load" || command == "erase-load";
    }
    if (option == "--reset-string") return command == "reset";
    if (option == "--timeout") {
      return command == "reset" || command == "erase" || command == "erase-load" ||
             command == "upload";
    }
    if (option == "--escape" || option == "--map" || option == "--echo" || option == "--no-echo" ||
        option == "--log" || option == "--hex" || option == "--timestamps" ||
        option == "--reconnect" || option == "--script") {
      return command == "term";
    }
    return command == "upload";  // --from --to --out --palette --invert --cursor ...
  }

  bool Option(const std::string& arg) {
    std::string name = arg;
    std::optional<std::string> inlineValue;
    if (size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    auto flag = [&](bool* target) {
      if (inlineValue) return Fail("option '" + name + "' takes no value");
      *target = true;
      return true;
    };
    std::string v;
    long long n = 0;
    if (name == "--help" || name == "-h") return flag(&out_->help);
    if (name == "--version") return flag(&out_->version);
    if (name == "--yes" || name == "-y") return flag(&out_->yes);
    if (name == "--quiet" || name == "-q") return flag(&out_->quiet);
    if (name == "--device") {
      if (!Value(name, inlineValue, &v)) return false;
      if (v.empty()) return Fail("option '--device' needs a device path");
      // A server's address is checked here; whether it answers, at open.
      if (net::NetAddress address; net::IsNetworkDevice(v)) {
        std::string why;
        if (!net::ParseNetAddress(v, &address, &why)) return Fail(net::InvalidAddressText(v, why));
      }
      for (const std::string& given : out_->devices) {
        if (given == v) return Fail("the device '" + v + "' is given twice");
      }
      out_->devices.push_back(v);
      if (!out_->device) out_->device = v;
      return true;
    }
    if (name == "--watch") {
      if (!Value(name, inlineValue, &v)) return false;
      if (v.empty()) return Fail("option '--watch' needs a path pattern such as '/dev/ttyUSB*'");
      if (net::IsNetworkDevice(v)) {
        // A server's port does not appear as a device file does.
        return Fail("option '--watch' waits for serial devices to appear, not for '" + v +
                    "': give a serial server's ports with --device");
      }
      out_->watch = v;
      return true;
    }
    if (name == "--watch-count") {
      if (!Value(name, inlineValue, &v) || !Number(name, v, 1, 1000000, false, &n)) return false;
      out_->watchCount = static_cast<int>(n);
      return true;
    }
    if (name == "--report") {
      if (!Value(name, inlineValue, &v)) return false;
      if (v.empty()) return Fail("option '--report' needs a file name");
      out_->report = v;
      return true;
    }
    if (name == "--port") {
      if (!Value(name, inlineValue, &v) || !Number(name, v, 1, 255, false, &n)) return false;
      out_->port = static_cast<int>(n);
      return true;
    }
    if (name == "--settings") {
      if (!Value(name, inlineValue, &v)) return false;
      PortSettings parsed;
      if (!ParsePortSettings(v, &parsed)) {
        return Fail("invalid port settings '" + v + "' (expected for example \"9600,n,8,1\")");
      }
      out_->settings = v;
      return true;
    }
    if (name == "--flow") {
      if (!Value(name, inlineValue, &v) || !Number(name, v, 0, 3, false, &n)) return false;
      out_->flow = static_cast<int>(n);
      return true;
    }
    if (name == "--profile") {
      if (!Value(name, inlineValue, &v)) return false;
      if (v.empty()) return Fail("option '--profile' needs a file name");
      out_->profile = v;
      return true;
    }
    // Command options; checked against the command once it is known.
    commandOptions_.push_back(name);
    if (name == "--length") {
      if (!Value(name, inlineValue, &v) || !Number(name, v, 1, 0xFFFFFFFFll, true, &n)) {
        return false;
      }
      out_->length = static_cast<uint32_t>(n);
      return true;
    }
    if (name == "--secure" || name == "--no-secure") {
      bool on = name == "--secure";
      if (inlineValue) return Fail("option '" + name + "' takes no value");
      if (out_->secure && *out_->secure != on) {
        return Fail("--secure and --no-secure cannot be used together");
      }
      out_->secure = on;
      return true;
    }
    if (name == "--reset-string") {
      if (!Value(name, inlineValue, &v)) return false;
      if (v.empty() || v.size() > kResetStringMax) {
        return Fail("the reset string must have 1 to 19 characters");
      }
      out_->resetString = v;
      return true;
    }
    if (name == "--timeout") {
      if (!Value(name, inlineValue, &v) || !Number(name, v, 1, 3600, false, &n)) return false;
      out_->timeoutSeconds = static_cast<int>(n);
      return true;
    }
    if (name == "--from" || name == "--to") {
      if (!Value(name, inlineValue, &v) || !Number(name, v, 0, kMaxWindow, false, &n)) {
        return false;
      }
      (name == "--from" ? out_->from : out_->to) = static_cast<int>(n);
      return true;
    }
    if (name == "--out") {
      if (!Value(name, inlineValue, &v)) return false;
      if (v.empty()) return Fail("option '--out' needs a file name");
      out_->out = v;
      return true;
    }
    if (name == "--palette") {
      if (!Value(name, inlineValue, &v) || !Number(name, v, 0, 2, false, &n)) return false;
      out_->palette = static_cast<int>(n);
      return true;
    }
    if (name == "--escape") {
      if (!Value(name, inlineValue, &v)) return false;
      out_->escapeKey = EscapeKeys::ParseKey(v);
      if (!out_->escapeKey) {
        return Fail("option '--escape' expects a control key such as ^T or C-a, not '" + v + "'");
      }
      if (*out_->escapeKey == '\x1b') {
        // Arrow and function keys arrive as Esc and more bytes: each would
        // start a command instead of reaching the board.
        return Fail("option '--escape' cannot be Esc ('" + v +
                    "'): Esc starts the code of every arrow and function key");
      }
      return true;
    }
    if (name == "--map") {
      KeyEncoder::Maps maps;
      std::string why;
      if (!Value(name, inlineValue, &v)) return false;
      if (!KeyEncoder::ParseMaps(v, &maps, &why)) return Fail("option '--map': " + why);
      out_->map = v;
      return true;
    }
    if (name == "--echo" || name == "--no-echo") {
      const bool on = name == "--echo";
      if (inlineValue) return Fail("option '" + name + "' takes no value");
      if (out_->echo && *out_->echo != on)
        return Fail("--echo and --no-echo cannot be used together");
      out_->echo = on;
      return true;
    }
    if (name == "--log") {
      if (!Value(name, inlineValue, &v)) return false;
      if (v.empty()) return Fail("option '--log' needs a file name");
      out_->log = v;
      return true;
    }
    if (name == "--script") {
      if (!Value(name, inlineValue, &v)) return false;
      if (v.empty()) return Fail("option '--script' needs a file name");
      out_->script = v;
      return true;
    }
    if (name == "--hex") return flag(&out_->hex);
    if (name == "--timestamps") return flag(&out_->timestamps);
    if (name == "--reconnect") return flag(&out_->reconnect);
    if (name == "--invert") return flag(&out_->invert);
    if (name == "--cursor") return flag(&out_->cursor);
    if (name == "--cmd-output") return flag(&out_->cmdOutput);
    if (name == "--reset-after") return flag(&out_->resetAfter);
    commandOptions_.pop_back();
    return Fail("unknown option '" + name + "'");
  }

  bool Positional(const std::vector<std::string>& positional) {
    const std::string& command = out_->command;
    size_t extra = positional.size() - 1;
    if (command == "erase") {
      if (extra > 1) return Fail("'erase' takes at most one file");
      if (extra == 1) {
        if (out_->length) return Fail("'erase' takes either --length or a file, not both");
        out_->file = positional[1];
      }
    } else if (command == "load" || command == "erase-load") {
      if (extra != 1) return Fail("'" + command + "' needs exactly one file");
      out_->file = positional[1];
    } else if (command == "run") {
      if (extra == 0) return Fail("'run' needs a script file");
      out_->script = positional[1];
      out_->scriptArgs.assign(positional.begin() + 2, positional.end());
    } else if (extra != 0) {
      return Fail("'" + command + "' takes no argument '" + positional[1] + "'");
    }
    if (command == "upload" && out_->from && out_->to && *out_->from > *out_->to) {
      return Fail("--from must not be above --to");
    }
    return true;
  }

  const std::vector<std::string>& args_;
  CommandLine* out_;
  std::string* error_;
  size_t index_ = 0;
  std::vector<std::string> commandOptions_;
};

}  // namespace

bool CommandLine::Parse(const std::vector<std::string>& args, CommandLine* out,
                        std::string* error) {
  *out = CommandLine{};
  return Parser(args, out, error).Run();
}

std::string CommandLine::Usage() {
  return "Usage: qelterm-cli [--device PATH | --port N] [--settings \"115200,n,8,1\"] [--flow "
         "0..3]\n"
         "                   [--profile FILE] [--yes] [--quiet] COMMAND [ARGS]\n"
         "       qelterm-cli --device PATH --device PATH... [--report FILE.json] erase|load|\n"
         "                   erase-load|reset [ARGS]\n"
         "       qelterm-cli --watch PATTERN [--watch-count N] [--report FILE.json]\n"
         "                   erase|load|erase-load|reset [ARGS]\n"
         "\n"
         "Commands:\n"
         "  ports                                   list serial ports (path, description, COMn "
         "mapping)\n"
         "  erase [--length BYTES | FILE] [--timeout SECONDS]\n"
         "                                          flash erase and verify (time limit: 120 s)\n"
         "  load FILE [--secure | --no-secure]      flash load\n"
         "  erase-load FILE [--secure | --no-secure] [--timeout SECONDS]\n"
         "  reset [--reset-string S] [--timeout SECONDS]\n"
         "  upload [--from N] [--to M] [--out FILE.bmp] [--palette 0|1|2] [--invert]\n"
         "         [--cursor] [--cmd-output] [--reset-after] [--timeout SECONDS]\n"
         "                                          read display windows N..M into\n"
         "                                          FILE000.bmp, FILE001.bmp, ... (FILE\n"
         "                                          may be a folder; no useful answer for\n"
         "                                          SECONDS, default 120, ends it)\n"
         "  term [--escape KEY] [--hex] [--echo | --no-echo] [--log FILE] [--timestamps]\n"
         "       [--map LIST] [--reconnect] [--script FILE.lua]\n"
         "                                          stdin to the port, the display path to "
         "stdout\n"
         "  run SCRIPT.lua [ARG]...                 run a Lua script against the board (the\n"
         "                                          board's text on stdout unless --quiet)\n"
         "\n"
         "Options:\n"
         "  --device PATH   serial device, or \"demo\" for the simulated board\n"
#ifndef _WIN32
         "                  or a serial server: rfc2217://HOST:PORT (RFC 2217, the\n"
         "                  settings go to the server) or tcp://HOST:PORT (raw); plain\n"
         "                  TCP, for trusted networks only\n"
#endif
         "  --port N        COM port number (mapped by the profile's [Ports] section)\n"
         "  --settings S    line settings, baud,parity,data bits,stop bits\n"
         "  --flow N        flow control: 0 none, 1 Xon/Xoff, 2 RTS, 3 Xon/RTS\n"
         "  --profile FILE  settings file (default: $QELTERM_PROFILE or the user's config "
         "folder)\n"
         "  --yes           answer Retry / OK to every question\n"
         "  --quiet         print only results and errors\n"
         "  --help          show this help;  --version  show the version\n"
         "\n"
         "Many boards (erase, load, erase-load, reset):\n"
         "  --device PATH   given more than once: every board at the same time, one\n"
         "                  progress line each, then a summary table. A question is\n"
         "                  answered Retry with --yes; without it the board fails.\n"
         "  --watch PATTERN a station: wait for devices matching PATTERN (wildcards in\n"
         "                  the last part, e.g. '/dev/ttyUSB*') to appear and run the\n"
         "                  command on each once; until Ctrl+C\n"
         "  --watch-count N end the station after N boards\n"
         "  --report FILE   write a JSON report: operation, file (path, size, SHA-256),\n"
         "                  start time, and per board device, result, exit status,\n"
         "                  seconds and message\n"
         "\n"
         "Terminal (term):\n"
         "  On a terminal, keys go to the board as typed (raw mode; Ctrl+C is sent as\n"
         "  0x03), and Ctrl+T starts a command: q quit, h help, x hex view, e local echo,\n"
         "  k key codes, l log file, f flash load, r system reset, b break, t timestamps,\n"
         "  s run a script.\n"
         "  From a pipe, stdin is sent and the program ends once the board is quiet.\n"
         "  --escape KEY    the command key instead of Ctrl+T (^A, C-a or a letter)\n"
         "  --hex           show received bytes as hex items (0x41,)\n"
         "  --echo, --no-echo  local echo of typed keys (default: the profile's)\n"
         "  --log FILE      write what is shown to FILE (UTF-8, CR LF line ends)\n"
         "  --timestamps    start each received line with the local time [HH:MM:SS.mmm]\n"
         "  --map LIST      crlf: Enter sends CR LF, cr: Enter sends CR, lf: Enter sends\n"
         "                  LF (default), delbs: Delete goes out as Backspace\n"
         "  --reconnect     when the device goes away, wait for it and go on\n"
         "  --script FILE   run the Lua script FILE when the terminal starts; Ctrl+T s\n"
         "                  asks for a script and runs it. While a script runs, typed\n"
         "                  keys are not sent; Ctrl+C stops it, Ctrl+T q quits.\n"
         "\n"
         "Scripts (run, term --script): Lua 5.4 with the table qel:\n"
         "  qel.send(s)  qel.sendline(s)  qel.expect(pattern | {patterns} [, seconds])\n"
         "  qel.read([seconds])  qel.sleep(seconds)  qel.sendbreak()  qel.settings(s)\n"
         "  qel.erase([file])  qel.load(file [, {secure=b}])\n"
         "  qel.erase_load(file [, {secure=b}])  qel.reset([string])\n"
         "  qel.upload{from=N, to=M, out=FILE, palette=P}\n"
         "  qel.log(...)  qel.exit([code])  qel.timeout (default 10 s)  arg\n"
         "  Status: the script's qel.exit or os.exit code, 0 when it ends, 1 on an\n"
         "  uncaught error (SCRIPT:LINE: message), 2 on a syntax error or a missing\n"
         "  script, 3 on Ctrl+C.\n"
         "\n"
         "Exit status: 0 done, 1 failed, 2 usage or bad input, 3 cancelled.\n";
}

}  // namespace qel::cli
