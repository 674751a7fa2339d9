/*
 * Parses qelsim's arguments into a fresh SimOptions and copies it to *out only on success, so *out
 * is left untouched by any error. Each argument is either a flag or a name with a value, given as
 * --name=value or as the next argument. Numbers go through ParseNumber with a range for each
 * option, and faults are added to the plan as they appear.
 */
#include "sim/board/sim_options.h"

#include <charconv>
#include <optional>

namespace qel::sim {

namespace {

// Accepts only a whole decimal string inside [lo, hi]: "12x" stops at 'x' so p != end, and a value
// too big for uint64_t sets ec, so both fail.
bool ParseNumber(const std::string& text, uint64_t lo, uint64_t hi, uint64_t* out) {
  uint64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

std::string SimOptions::Usage() {
  return std::string(
             "usage: qelsim [--link PATH] [--baud N] [--flash-size BYTES]\n"
             "              [--erase-ms-per-kib N] [--fault FAULT]... [--seed N]\n"
             "              [--dump FILE] [--reset-string S]... [--prompt-ms N]\n"
             "              [--monitor]\n"
             "\n"
             "Serves a simulated QEL-Nx board on a pseudo-terminal until it is stopped\n"
             "(Ctrl+C, SIGTERM). SIGUSR1 power-cycles the board.\n"
             "\n"
             "  --link PATH            make PATH a symbolic link to the pseudo-terminal\n"
             "  --baud N               pace both directions at N baud, 10 bits a byte\n"
             "                         (0: no pacing; default 0)\n"
             "  --flash-size BYTES     flash memory size (default 524288)\n"
             "  --erase-ms-per-kib N   erase time per KiB in ms (default 2)\n"
             "  --fault FAULT          inject a fault (repeatable, see below)\n"
             "  --seed N               seed for random faults and garbage (default 1)\n"
             "  --dump FILE            write the flash memory to FILE at exit\n"
             "  --reset-string S       accept S after the '&' prompt (repeatable, at\n"
             "                         most 18 characters; default 5AA5 and 6BB6)\n"
             "  --prompt-ms N          how long the prompt waits after a power cycle\n"
             "                         (0: for ever; default 5000)\n"
             "  --monitor              answer whole command lines after a prompt, as\n"
             "                         the demo board does, instead of echoing each byte\n"
             "  --help                 show this text\n"
             "  --version              show the version\n"
             "\n"
             "Faults (--fault):\n") +
         FaultPlan::Syntax();
}

bool SimOptions::Parse(const std::vector<std::string>& args, SimOptions* out, std::string* error) {
  SimOptions o;
  // The first --reset-string clears the default strings and later ones append, so "--reset-string
  // A --reset-string B" leaves exactly A and B.
  bool ownResetStrings = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    const size_t eq = name.find('=');
    // Only names starting with "--" are split, at the first '='. So "--link=a=b" gives the value
    // "a=b", while "-h=1" stays whole and is reported as unknown.
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "--help" || name == "-h" || name == "--version") {
      if (value) {
        *error = "option " + name + " takes no value";
        return false;
      }
      (name == "--version" ? o.version : o.help) = true;
      continue;
    }
    if (name == "--monitor") {
      if (value) {
        *error = "option --monitor takes no value";
        return false;
      }
      o.board.monitor = true;
      continue;
    }
    static const char* const kWithValue[] = {
        "--link", "--baud", "--flash-size",   "--erase-ms-per-kib", "--fault",
        "--seed", "--dump", "--reset-string", "--prompt-ms"};
    bool known = false;
    // Checked before the value is fetched, so a misspelt option is reported as unknown rather than
    // as missing a value.
    for (const char* k : kWithValue) known = known || name == k;
    if (!known) {
      *error = "unknown argument \"" + args[i] + "\" (see --help)";
      return false;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        *error = "option " + name + " needs a value";
        return false;
      }
      // The next argument is taken even when it starts with "--", so "--dump --help" writes the
      // flash to a file named "--help".
      value = args[++i];
    }
    const std::string& v = *value;
    uint64_t n = 0;
    // Parses v into n and on failure sets *error with the option's allowed range. The caller
    // returns false at once.
    auto number = [&](uint64_t lo, uint64_t hi) {
      if (ParseNumber(v, lo, hi, &n)) return true;
      *error = "option " + name + ": \"" + v + "\" is not a number from " + std::to_string(lo) +
               " to " + std::to_string(hi);
      return false;
    };
    if (name == "--link" || name == "--dump") {
      if (v.empty()) {
        *error = "option " + name + " needs a file name";
        return false;
      }
      (name == "--link" ? o.link : o.dump) = v;
    } else if (name == "--baud") {
      if (!number(0, 4000000)) return false;
      o.board.baud = static_cast<int>(n);
    } else if (name == "--flash-size") {
      // A zero-sized flash is refused; the upper bound is 64 MiB.
      if (!number(1, 64u * 1024 * 1024)) return false;
      o.board.flashSize = static_cast<size_t>(n);
    } else if (name == "--erase-ms-per-kib") {
      if (!number(0, 10000)) return false;
      o.board.eraseMsPerKiB = static_cast<int>(n);
    } else if (name == "--seed") {
      if (!number(0, UINT64_MAX)) return false;
      o.seed = n;
    } else if (name == "--prompt-ms") {
      if (!number(0, 3600000)) return false;
      o.board.promptTimeout = std::chrono::milliseconds(n);
    } else if (name == "--reset-string") {
      // The length is counted in bytes of the argument as given.
      if (v.size() > Board::kMaxResetString) {
        *error = "option --reset-string: \"" + v + "\" is longer than 18 characters";
        return false;
      }
      if (!ownResetStrings) o.board.resetStrings.clear();
      ownResetStrings = true;
      o.board.resetStrings.push_back(v);
    } else if (name == "--fault") {
      // Add sets *error itself, naming the fault, when the text is not valid.
      if (!o.faults.Add(v, error)) return false;
    }
  }
  // Seeded only after every argument is read, so --seed takes effect wherever it appears, even
  // after the --fault options.
  o.faults.SetSeed(o.seed);
  *out = std::move(o);
  return true;
}

}  // namespace qel::sim
