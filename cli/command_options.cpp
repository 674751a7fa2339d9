/*
 * Holds the table of every qelterm-cli option and the handlers that check each option's value and
 * store it in a CommandLine. Each row gives the option's names, the kind of value, the number
 * range, the commands it applies to, the help section, the handler and the help text. A handler
 * receives an OptionValue. It either writes its CommandLine member and returns true, or sets the
 * error text and returns false. Options() and FindOption() read the same table, so the help lists
 * the options in the table's order.
 */
#include "cli/command_options.h"

#include "cli/command_line.h"
#include "cli/escape_keys.h"
#include "cli/key_encoder.h"
#include "core/app/board_limits.h"
#include "core/app/port_settings.h"
#include "core/net/net_address.h"
#include "core/results/result_record.h"

namespace qel::cli {
namespace {

// The upper bound of the --from and --to ranges, held as long long like NumberRange's own bounds.
constexpr long long kMaxWindow = kMaxWindowNumber;

// Lets a handler refuse in one statement, as in `return Refuse(error, ...)`. The message is moved
// into *error and the result is always false.
bool Refuse(std::string* error, std::string text) {
  *error = std::move(text);
  return false;
}

// Handlers of the plain kinds: a flag, a text, a number stored as they are.
template <bool CommandLine::*Member>
bool SetFlag(const OptionValue&, CommandLine* out, std::string*) {
  // One instantiation per bool member, chosen through the pointer to member in the table. The
  // value is ignored, so giving the flag twice leaves it true and is not an error.
  out->*Member = true;
  return true;
}

template <std::optional<std::string> CommandLine::*Member>
bool StoreText(const OptionValue& value, CommandLine* out, std::string*) {
  // This overwrites the member on each call, so if the option is handled again the last value is
  // the one kept.
  out->*Member = value.text;
  return true;
}

template <std::optional<int> CommandLine::*Member>
bool StoreNumber(const OptionValue& value, CommandLine* out, std::string*) {
  // The cast to int relies on the row's range, which the parser has already checked, fitting in
  // int. For example, --limit is capped at 100000000.
  out->*Member = static_cast<int>(value.number);
  return true;
}

// A flag and its opposite ("--secure", "--no-secure") given together are
// refused; the same one twice is not.
template <std::optional<bool> CommandLine::*Member>
bool SetSwitch(const OptionValue& value, CommandLine* out, std::string* error) {
  // Tells the two names of the row apart by prefix: "--no-echo" starts with "--no-", so on is
  // false, while "--echo" gives true.
  const bool on = value.name.rfind("--no-", 0) != 0;
  // The option is refused only when the member is already set to the other state. "--secure
  // --secure" passes; "--secure --no-secure" does not.
  if ((out->*Member) && *(out->*Member) != on) {
    // Cuts the prefix off the name so that the message can give both forms. "--no-secure" minus
    // its 5 characters gives "secure", which yields "--secure and --no-secure cannot be used
    // together".
    const std::string base(value.name.substr(on ? 2 : 5));
    return Refuse(error, "--" + base + " and --no-" + base + " cannot be used together");
  }
  out->*Member = on;
  return true;
}

// Every --device is collected in order, and the first one also becomes `device`. A network address
// is checked for syntax only, with no connection made here.
bool Device(const OptionValue& value, CommandLine* out, std::string* error) {
  const std::string& v = value.text;
  if (v.empty()) return Refuse(error, "option '--device' needs a device path");
  // A server's address is checked here; whether it answers, at open.
  if (net::NetAddress address; net::IsNetworkDevice(v)) {
    std::string why;
    if (!net::ParseNetAddress(v, &address, &why)) {
      return Refuse(error, net::InvalidAddressText(v, why));
    }
  }
  // Duplicates are found by exact string comparison. Two different spellings of the same port are
  // both accepted.
  for (const std::string& given : out->devices) {
    if (given == v) return Refuse(error, "the device '" + v + "' is given twice");
  }
  out->devices.push_back(v);
  // Later devices leave `device` alone, so it keeps the first one given.
  if (!out->device) out->device = v;
  return true;
}

// Works like Device for the watch patterns: empty and repeated patterns are refused, and the first
// pattern becomes `watch`. Network addresses are refused because only serial devices are watched.
bool Watch(const OptionValue& value, CommandLine* out, std::string* error) {
  const std::string& v = value.text;
  if (v.empty()) {
    return Refuse(error, "option '--watch' needs a path pattern such as '/dev/ttyUSB*'");
  }
  if (net::IsNetworkDevice(v)) {
    // A server's port does not appear as a device file does.
    return Refuse(error, "option '--watch' waits for serial devices to appear, not for '" + v +
                             "': give a serial server's ports with --device");
  }
  for (const std::string& given : out->watches) {
    if (given == v) return Refuse(error, "the watch pattern '" + v + "' is given twice");
  }
  out->watches.push_back(v);
  if (!out->watch) out->watch = v;
  return true;
}

bool Settings(const OptionValue& value, CommandLine* out, std::string* error) {
  PortSettings parsed;
  // The parsed settings are used only to validate the value and are then discarded. The text as
  // given is what is stored.
  if (!ParsePortSettings(value.text, &parsed)) {
    return Refuse(
        error, "invalid port settings '" + value.text + "' (expected for example \"9600,n,8,1\")");
  }
  out->settings = value.text;
  return true;
}

bool Length(const OptionValue& value, CommandLine* out, std::string*) {
  // The row allows 1 to 0xFFFFFFFF, in decimal or 0x hex, so every accepted value fits uint32_t.
  // For example, "0x10000" is stored as 65536.
  out->length = static_cast<uint32_t>(value.number);
  return true;
}

bool ResetString(const OptionValue& value, CommandLine* out, std::string* error) {
  // Both the empty string and a string longer than kResetStringMaxLength are refused, with the
  // same message.
  if (value.text.empty() || value.text.size() > kResetStringMaxLength) {
    return Refuse(error, ResetStringLimitText());
  }
  out->resetString = value.text;
  return true;
}

bool Escape(const OptionValue& value, CommandLine* out, std::string* error) {
  const std::string& v = value.text;
  // ParseKey yields a control code from 1 to 31, or nothing when the text is not a control key.
  out->escapeKey = EscapeKeys::ParseKey(v);
  if (!out->escapeKey) {
    return Refuse(error,
                  "option '--escape' expects a control key such as ^T or C-a, not '" + v + "'");
  }
  // "^[" or "C-[" gives '[' (0x5B) minus 0x40, which is 0x1B. This is the one control key refused
  // here.
  if (*out->escapeKey == '\x1b') {
    // Arrow and function keys arrive as Esc and more bytes: each would
    // start a command instead of reaching the board.
    return Refuse(error, "option '--escape' cannot be Esc ('" + v +
                             "'): Esc starts the code of every arrow and function key");
  }
  return true;
}

bool Map(const OptionValue& value, CommandLine* out, std::string* error) {
  KeyMaps maps;
  std::string why;
  // Parses into a local KeyMaps first, so that `map` is written only when the whole list is valid.
  if (!KeyEncoder::ParseMaps(value.text, &maps, &why)) {
    return Refuse(error, "option '--map': " + why);
  }
  out->map = maps;
  return true;
}

// Serves both --since and --until. The name as given selects which member receives the value that
// ParseTime produced.
bool Time(const OptionValue& value, CommandLine* out, std::string* error) {
  std::string stored;
  if (!results::ParseTime(value.text, &stored)) {
    return Refuse(error, "option '" + std::string(value.name) +
                             "' expects a time in ISO 8601 such as 2026-12-13 or "
                             "2026-12-13T10:00:00Z, not '" +
                             value.text + "'");
  }
  (value.name == "--since" ? out->since : out->until) = stored;
  return true;
}

bool FileSha256(const OptionValue& value, CommandLine* out, std::string* error) {
  std::string hash = value.text;
  // Upper-case hex digits are folded to lower case in a copy, so "AB..." and "ab..." are stored
  // the same. The error message still quotes the text as it was given.
  for (char& c : hash) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  // Requires exactly 64 characters, each one from 0-9a-f after folding. A string of 63 or 65
  // characters is refused.
  if (hash.size() != 64 || hash.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return Refuse(error, "option '--file-sha256' expects 64 hex digits, not '" + value.text + "'");
  }
  out->fileSha256 = hash;
  return true;
}

bool Format(const OptionValue& value, CommandLine* out, std::string* error) {
  // The comparison is exact and case-sensitive, so "CSV" is refused.
  if (value.text != "table" && value.text != "csv" && value.text != "json") {
    return Refuse(error, "option '--format' expects table, csv or json, not '" + value.text + "'");
  }
  out->format = value.text;
  return true;
}

bool Station(const OptionValue& value, CommandLine* out, std::string* error) {
  // Only emptiness is checked; any other name is stored as given.
  if (value.text.empty()) return Refuse(error, "option '--station' needs a name");
  out->station = value.text;
  return true;
}

bool Results(const OptionValue& value, CommandLine* out, std::string* error) {
  // Only emptiness is checked here, whether the value is a file path or a URI.
  if (value.text.empty()) {
    return Refuse(error, "option '--results' needs a SQLite file or a postgresql:// URI");
  }
  out->results = value.text;
  return true;
}

// The six commands that accept --timeout. The help text of --timeout gives each one's default.
constexpr CommandSet kFlashTimeout{Command::Reset,     Command::Erase,  Command::Load,
                                   Command::EraseLoad, Command::Upload, Command::Run};
// --secure and --no-secure apply only to load and erase-load.
constexpr CommandSet kSecure{Command::Load, Command::EraseLoad};

constexpr std::string_view kDeviceHelp =
    "serial device, or \"demo\" for the simulated board"
#ifndef _WIN32
    ", or a serial server: rfc2217://HOST:PORT (RFC 2217, the settings go to the server) or "
    "tcp://HOST:PORT (raw); plain TCP, for trusted networks only"
#endif
    ;

using A = Argument;
using S = Section;
using C = Command;
using L = CommandLine;

// One row per option: names, value, its name in the help, range, commands,
// help section, handler, help text.
// clang-format off
constexpr OptionRow kOptions[] = {
    // Global options.
    {{"--device"}, A::Text, "PATH", {}, kAllCommands, S::Global, Device,
     kDeviceHelp},
    {{"--port"}, A::Number, "N", {1, 255}, kAllCommands, S::Global, StoreNumber<&L::port>,
     "COM port number (mapped by the profile's [Ports] section)"},
    {{"--settings"}, A::Text, "S", {}, kAllCommands, S::Global, Settings,
     "line settings, baud,parity,data bits,stop bits, for example \"115200,n,8,1\""},
    {{"--flow"}, A::Number, "N", {0, 3}, kAllCommands, S::Global, StoreNumber<&L::flow>,
     "flow control: 0 none, 1 Xon/Xoff, 2 RTS, 3 Xon/RTS"},
    {{"--profile"}, A::File, "FILE", {}, kAllCommands, S::Global, StoreText<&L::profile>,
     "settings file (default: $QELTERM_PROFILE or the user's config folder)"},
    {{"--yes", "-y"}, A::None, "", {}, kAllCommands, S::Global, SetFlag<&L::yes>,
     "answer Retry / OK to every question (term: go on when the device refuses a line setting)"},
    {{"--quiet", "-q"}, A::None, "", {}, kAllCommands, S::Global, SetFlag<&L::quiet>,
     "print only results and errors"},
    {{"--help", "-h"}, A::None, "", {}, kAllCommands, S::Info, SetFlag<&L::help>,
     "show this help"},
    {{"--version"}, A::None, "", {}, kAllCommands, S::Info, SetFlag<&L::version>,
     "show the version"},

    // Many boards.
    {{"--watch"}, A::Text, "PATTERN", {}, kManyBoardCommands, S::ManyBoards, Watch,
     "a station: wait for devices matching PATTERN (wildcards in the last part, e.g. "
     "'/dev/ttyUSB*') to appear and run the command on each once; until Ctrl+C. Give it more "
     "than once to watch several patterns"},
    {{"--watch-count"}, A::Number, "N", {1, 1000000}, kManyBoardCommands, S::ManyBoards,
     StoreNumber<&L::watchCount>,
     "end the station after N boards"},
    {{"--watch-present"}, A::None, "", {}, kManyBoardCommands, S::ManyBoards,
     SetFlag<&L::watchPresent>,
     "the station also runs on the devices that match when it starts (else they are left "
     "alone)"},
    {{"--report"}, A::File, "FILE", {}, kManyBoardCommands, S::ManyBoards, StoreText<&L::report>,
     "write a JSON report: version, station, operation (or script), file (path, size, "
     "SHA-256), start time, totals, and per board device, result, exit status, seconds, "
     "message, step, bytes done, the fields a script recorded and the USB identity of the "
     "device when known. FILE must be a new or regular file in an existing folder, not the "
     "download file"},
    {{"--max-boards"}, A::Number, "N", {1, 1000}, kManyBoardCommands, S::ManyBoards,
     StoreNumber<&L::maxBoards>,
     "run at most N boards at once (default 8); the others wait their turn"},

    // Flash and reset.
    {{"--length"}, A::Number, "BYTES", {1, 0xFFFFFFFFll, true}, {C::Erase}, S::Flash, Length,
     "erase this many bytes (decimal or 0x hex) instead of a file's size"},
    {{"--secure", "--no-secure"}, A::None, "", {}, kSecure, S::Flash, SetSwitch<&L::secure>,
     "secure download on or off (default: the profile's)"},
    {{"--reset-string"}, A::Text, "S", {}, {C::Reset}, S::Flash, ResetString,
     "the reset string to send, 1 to 18 characters (default: the profile's)"},
    {{"--timeout"}, A::Number, "SECONDS", {1, 3600}, kFlashTimeout, S::Flash,
     StoreNumber<&L::timeoutSeconds>,
     "give up when the board has not answered usefully for SECONDS (erase and erase-load: the "
     "erase, default 120; in a download, the retries after a block went unanswered, erase-load "
     "default 120, load no limit unless given; upload: default 120; reset: from the request to "
     "switch the board off and on, default 120; run: the same for the script's flash and reset "
     "calls)"},

    // Upload.
    {{"--from"}, A::Number, "N", {0, kMaxWindow}, {C::Upload}, S::Upload, StoreNumber<&L::from>,
     "the first display window to read (default: the profile's)"},
    {{"--to"}, A::Number, "M", {0, kMaxWindow}, {C::Upload}, S::Upload, StoreNumber<&L::to>,
     "the last display window to read (default: the profile's)"},
    {{"--out"}, A::File, "FILE.bmp", {}, {C::Upload}, S::Upload, StoreText<&L::out>,
     "where the pictures go: FILE000.bmp, FILE001.bmp, ...; FILE may be a folder"},
    {{"--palette"}, A::Number, "0|1|2", {0, 2}, {C::Upload}, S::Upload, StoreNumber<&L::palette>,
     "palette scaling of QEL-N2/QEL-N5 boards: 0 values as they are, 1 value * 2, 2 value * 4 "
     "(default: the profile's)"},
    {{"--invert"}, A::None, "", {}, {C::Upload}, S::Upload, SetFlag<&L::invert>,
     "black and white swapped in two-colour windows"},
    {{"--cursor"}, A::None, "", {}, {C::Upload}, S::Upload, SetFlag<&L::cursor>,
     "the board's cursor in the picture"},
    {{"--cmd-output"}, A::None, "", {}, {C::Upload}, S::Upload, SetFlag<&L::cmdOutput>,
     "switch the board's command output on before the first window"},
    {{"--reset-after"}, A::None, "", {}, {C::Upload}, S::Upload, SetFlag<&L::resetAfter>,
     "the board resets when it leaves block mode"},

    // Terminal.
    {{"--escape"}, A::Text, "KEY", {}, {C::Term}, S::Term, Escape,
     "the command key instead of Ctrl+T (^A, C-a or a letter)"},
    {{"--hex"}, A::None, "", {}, {C::Term}, S::Term, SetFlag<&L::hex>,
     "show received bytes as hex items (0x41,)"},
    {{"--echo", "--no-echo"}, A::None, "", {}, {C::Term}, S::Term, SetSwitch<&L::echo>,
     "local echo of typed keys (default: the profile's)"},
    {{"--log"}, A::File, "FILE", {}, {C::Term}, S::Term, StoreText<&L::log>,
     "write what is shown to FILE (UTF-8, CR LF line ends)"},
    {{"--timestamps"}, A::None, "", {}, {C::Term}, S::Term, SetFlag<&L::timestamps>,
     "start each received line with the local time [HH:MM:SS.mmm]"},
    {{"--map"}, A::Text, "LIST", {}, {C::Term}, S::Term, Map,
     "crlf: Enter sends CR LF, cr: Enter sends CR, lf: Enter sends LF (default), delbs: Delete "
     "goes out as Backspace"},
    {{"--reconnect"}, A::None, "", {}, {C::Term}, S::Term, SetFlag<&L::reconnect>,
     "when the device goes away, wait for it and go on (a serial server that closed the "
     "connection is tried again after a pause of 2 s, growing to 32 s)"},
    {{"--script"}, A::File, "FILE", {}, {C::Term}, S::Term, StoreText<&L::script>,
     "run the Lua script FILE when the terminal starts; Ctrl+T s asks for a script and runs it. "
     "While a script runs, typed keys are not sent; Ctrl+C stops it, Ctrl+T q quits."},
    {{"--script-memory"}, A::Number, "MB", {1, 1048576}, {C::Run, C::Term}, S::Term,
     StoreNumber<&L::scriptMemoryMb>,
     "the most memory a Lua script (run, term --script) may take, in MiB (default 512); past "
     "it the script ends with status 1"},

    // The results store.
    {{"--results"}, A::Text, "URL", {}, kStoreCommands, S::Results, Results,
     "the results store: a SQLite file, or postgresql://[USER@]HOST[:PORT]/DATABASE[?...] "
     "for a server several stations share (a password there is never repeated; keep it in "
     "~/.pgpass). Default: the profile's [Results] Store=, else "
     "$XDG_DATA_HOME/qelterm/results.sqlite"},
    {{"--no-record"}, A::None, "", {}, kRecordedCommands, S::Results, SetFlag<&L::noRecord>,
     "put nothing on record for this run"},
    {{"--station"}, A::Text, "NAME", {}, kStoreCommands, S::Results, Station,
     "the station's name in the records and the report (default: the profile's [Results] Station=, else the "
     "host name); results: show this station's records only"},
    {{"--since"}, A::Text, "TIME", {}, {C::Results}, S::Results, Time,
     "results: records started at TIME or later (ISO 8601: 2026-12-13, "
     "2026-12-13T10:00:00Z; without a zone UTC)"},
    {{"--until"}, A::Text, "TIME", {}, {C::Results}, S::Results, Time,
     "results: records started before TIME"},
    {{"--file-sha256"}, A::Text, "HASH", {}, {C::Results}, S::Results, FileSha256,
     "results: records of the file with this SHA-256"},
    {{"--failed"}, A::None, "", {}, {C::Results}, S::Results, SetFlag<&L::failed>,
     "results: failed and cancelled records only"},
    {{"--format"}, A::Text, "table|csv|json", {}, {C::Results}, S::Results, Format,
     "results: a table with totals (default), CSV with a header, or JSON"},
    {{"--limit"}, A::Number, "N", {1, 100000000}, {C::Results}, S::Results,
     StoreNumber<&L::limit>, "results: the newest N records only"},
    {{"--import"}, A::File, "REPORT.json", {}, {C::Results}, S::Results,
     StoreText<&L::importReport>,
     "results: add the boards of a run's JSON report (--report) to the store, once: a second "
     "import of the same report adds nothing"},
    {{"--sync"}, A::None, "", {}, {C::Results}, S::Results, SetFlag<&L::sync>,
     "results: send the records that wait in the local spool to the server"},
};
// clang-format on

}  // namespace

// Returns the whole table, in its declared order, which is the order of the help.
std::span<const OptionRow> Options() {
  return kOptions;
}

// A linear scan that matches the exact name against either of a row's names, and returns null when
// no row matches. An abbreviation such as "--dev" matches nothing.
const OptionRow* FindOption(std::string_view name) {
  for (const OptionRow& row : kOptions) {
    if (row.Named(name)) return &row;
  }
  return nullptr;
}

}  // namespace qel::cli
