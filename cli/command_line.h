#pragma once
// The command line of qelterm-cli: global options, one command and the
// command's own arguments. Parse() checks everything it can without touching
// a port or a file, so a mistyped command line fails at once with a clear
// message and exit status 2.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/key_encoder.h"

namespace qel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 3;

struct CommandLine {
  // Global options.
  std::optional<std::string> device;
  std::optional<int> port;
  std::optional<std::string> settings;
  std::optional<int> flow;
  std::optional<std::string> profile;
  bool yes = false;
  bool quiet = false;
  bool help = false;
  bool version = false;

  // The command (set by Parse unless --help or --version) and its arguments.
  Command command = Command::Ports;
  std::optional<std::string> file;         // erase, load, erase-load
  std::optional<uint32_t> length;          // erase --length
  std::optional<bool> secure;              // load, erase-load
  std::optional<std::string> resetString;  // reset
  std::optional<int> timeoutSeconds;       // reset, erase, load, erase-load, upload
  std::optional<int> from, to;             // upload
  std::optional<std::string> out;          // upload
  std::optional<int> palette;              // upload
  bool invert = false, cursor = false, cmdOutput = false, resetAfter = false;
  std::optional<char> escapeKey;                            // term --escape
  std::optional<KeyMaps> map;                               // term --map
  std::optional<bool> echo;                                 // term --echo / --no-echo
  std::optional<std::string> log;                           // term --log
  bool hex = false, timestamps = false, reconnect = false;  // term
  std::optional<std::string> script;                        // run, term --script
  std::vector<std::string> scriptArgs;                      // run: after the script
  std::optional<int> scriptMemoryMb;                        // run, term: --script-memory

  // Many boards (erase, load, erase-load, reset, run): every --device in order
  // (`device` is the first), the station's patterns (`watch` is the first)
  // and count, the report, how many boards run at once.
  std::vector<std::string> devices;
  std::optional<std::string> watch;
  std::vector<std::string> watches;
  std::optional<int> watchCount;
  std::optional<std::string> report;
  std::optional<int> maxBoards;
  bool watchPresent = false;           // --watch-present

  // The results store (every board command; `results` reads it): where it
  // is, recording off, the station's name (results: the station to show).
  std::optional<std::string> results;
  bool noRecord = false;
  std::optional<std::string> station;
  // results: the filters (ISO 8601 times as given), the output, and the
  // other actions.
  std::optional<std::string> since, until, fileSha256, format;
  bool failed = false;
  std::optional<int> limit;
  std::optional<std::string> importReport;
  bool sync = false;

  // Parses argv[1..] as the option table (cli/command_options.h) says. On a
  // usage error returns false with *error holding the message (without the
  // program name).
  static bool Parse(const std::vector<std::string>& args, CommandLine* out, std::string* error);
  // The --help text, written from the command and option tables.
  static std::string Usage();
};

}  // namespace qel::cli
