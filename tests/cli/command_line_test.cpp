/*
 * Checks the command-line parser against its own option and command tables rather than against a
 * fixed list. A local example table gives each option a valid value, the options it depends on and
 * the commands that take it, and the tests build argument vectors from it. They cover which
 * commands accept each option name before and after the command, and how run passes its trailing
 * arguments to the script. They also cover how values are stored once parsed, the exact number
 * ranges and their refusal text, name uniqueness and lookup, and that the usage text lists every
 * row within 80 columns.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/command_options.h"

namespace qel::cli {
namespace {

// A value each option accepts, the options it needs beside it and the
// commands that take it (empty: every command). A new row in the option
// table needs an entry here (the first test says so).
struct Example {
  // The elements are inserted right after the option name, each as a separate argument.
  std::vector<std::string> value;  // empty for a flag
  // These go in front of the option, and when present their first element is what a refusal must
  // name: a --watch-count given to term must be refused with a message containing --watch.
  std::vector<std::string> needs;
  // The first test compares this set with the row's own command set, so the two must agree.
  std::set<std::string> commands;
};

// An empty set stands for every command; the first test treats it as accepted everywhere.
const std::set<std::string> kAll;
const std::set<std::string> kManyBoards = {"erase", "load", "erase-load", "reset", "run"};
const std::set<std::string> kUpload = {"upload"};
const std::set<std::string> kTerm = {"term"};
// kRecorded and kStore differ only by results, which takes --results and --station but refuses
// --no-record.
const std::set<std::string> kRecorded = {"erase",  "load", "erase-load", "reset",
                                         "upload", "term", "run",        "restart"};
const std::set<std::string> kStore = {"erase", "load", "erase-load", "reset",  "upload",
                                      "term",  "run",  "restart",    "results"};
const std::set<std::string> kResults = {"results"};

// This is a function-local static, built once on first use and shared by every test.
const std::map<std::string, Example>& Examples() {
  static const std::map<std::string, Example> examples = {
      {"--device", {{"/dev/null"}, {}, kAll}},
      {"--port", {{"3"}, {}, kAll}},
      {"--settings", {{"9600,n,8,1"}, {}, kAll}},
      {"--flow", {{"2"}, {}, kAll}},
      {"--profile", {{"p.ini"}, {}, kAll}},
      {"--yes", {{}, {}, kAll}},
      {"--quiet", {{}, {}, kAll}},
      {"--help", {{}, {}, kAll}},
      {"--version", {{}, {}, kAll}},
      {"--watch", {{"/dev/ttyUSB*"}, {}, kManyBoards}},
      {"--watch-count", {{"4"}, {"--watch", "/dev/ttyUSB*"}, kManyBoards}},
      {"--watch-present", {{}, {"--watch", "/dev/ttyUSB*"}, kManyBoards}},
      {"--report", {{"r.json"}, {}, kManyBoards}},
      {"--max-boards", {{"4"}, {}, kManyBoards}},
      {"--length", {{"0x100"}, {}, {"erase"}}},
      {"--secure", {{}, {}, {"load", "erase-load"}}},
      {"--reset-string", {{"RST"}, {}, {"reset"}}},
      {"--timeout", {{"30"}, {}, {"erase", "load", "erase-load", "reset", "upload", "run"}}},
      {"--from", {{"1"}, {}, kUpload}},
      {"--to", {{"2"}, {}, kUpload}},
      {"--out", {{"s.bmp"}, {}, kUpload}},
      {"--palette", {{"1"}, {}, kUpload}},
      {"--invert", {{}, {}, kUpload}},
      {"--cursor", {{}, {}, kUpload}},
      {"--cmd-output", {{}, {}, kUpload}},
      {"--reset-after", {{}, {}, kUpload}},
      {"--escape", {{"^A"}, {}, kTerm}},
      {"--hex", {{}, {}, kTerm}},
      {"--echo", {{}, {}, kTerm}},
      {"--log", {{"t.log"}, {}, kTerm}},
      {"--timestamps", {{}, {}, kTerm}},
      {"--map", {{"crlf"}, {}, kTerm}},
      {"--reconnect", {{}, {}, kTerm}},
      {"--script", {{"a.lua"}, {}, kTerm}},
      {"--script-memory", {{"64"}, {}, {"run", "term"}}},
      {"--results", {{"postgresql://qel@db/results"}, {}, kStore}},
      {"--no-record", {{}, {}, kRecorded}},
      {"--station", {{"line-1"}, {}, kStore}},
      {"--since", {{"2026-12-13"}, {}, kResults}},
      {"--until", {{"2026-12-13T10:00:00Z"}, {}, kResults}},
      {"--file-sha256", {{std::string(64, 'A')}, {}, kResults}},
      {"--failed", {{}, {}, kResults}},
      {"--format", {{"csv"}, {}, kResults}},
      {"--limit", {{"10"}, {}, kResults}},
      {"--import", {{"r.json"}, {}, kResults}},
      {"--sync", {{}, {}, kResults}},
  };
  return examples;
}

// The arguments a command needs to be accepted on its own.
std::vector<std::string> CommandArgs(Command command) {
  // The command name comes first; load and erase-load also need a binary file and run needs a
  // script, because without these the command is not accepted on its own.
  std::vector<std::string> args{std::string(CommandName(command))};
  if (command == Command::Load || command == Command::EraseLoad) args.push_back("a.bin");
  if (command == Command::Run) args.push_back("s.lua");
  return args;
}

// NamesAreUniqueAndFound checks this array's length against the command table, so a new command
// must also be added here.
const Command kEveryCommand[] = {
    Command::Ports,  Command::Erase, Command::Load, Command::EraseLoad, Command::Reset,
    Command::Upload, Command::Term,  Command::Run,  Command::Restart,   Command::Results};

// Each name of each option (its short form or its opposite too), given
// before the command, is taken by exactly the commands it belongs to, which
// its row lists; any other command refuses it with a message naming the
// option and the command.
TEST(CommandLineTable, EveryOptionAppliesToExactlyItsCommands) {
  // Equal sizes, together with the lookup of every row below, leave no example without a row.
  EXPECT_EQ(Examples().size(), Options().size());
  for (const OptionRow& row : Options()) {
    const std::string option(row.Name());
    const auto example = Examples().find(option);
    ASSERT_NE(example, Examples().end()) << option << " has no example value in this test";
    // Every spelling of the option is tried; empty slots in names are skipped.
    for (std::string_view name : row.names) {
      if (name.empty()) continue;
      for (Command command : kEveryCommand) {
        const std::string commandName(CommandName(command));
        SCOPED_TRACE(std::string(name) + " " + commandName);
        // The vector is built as prerequisites, then the name, then its value, then the command,
        // e.g. --watch /dev/ttyUSB* --watch-count 4 erase.
        std::vector<std::string> args = example->second.needs;
        args.emplace_back(name);
        args.insert(args.end(), example->second.value.begin(), example->second.value.end());
        const std::vector<std::string> tail = CommandArgs(command);
        args.insert(args.end(), tail.begin(), tail.end());
        CommandLine line;
        std::string error;
        const bool accepted = CommandLine::Parse(args, &line, &error);
        const std::set<std::string>& takes = example->second.commands;
        // The parse should succeed exactly when the example lists no commands or lists this one,
        // and the row's own command set must give the same answer as the parser.
        EXPECT_EQ(accepted, takes.empty() || takes.count(commandName) == 1) << error;
        EXPECT_EQ(row.commands.Has(command), accepted);
        if (accepted) {
          if (!line.help && !line.version) {
            EXPECT_EQ(line.command, command);
          }
          continue;
        }
        // A refusal must name the option, or its first prerequisite when it has one, and must also
        // name the command in quotes, e.g. 'reset'.
        const std::string refused =
            example->second.needs.empty() ? std::string(name) : example->second.needs.front();
        EXPECT_NE(error.find(refused), std::string::npos) << error;
        EXPECT_NE(error.find("'" + commandName + "'"), std::string::npos) << error;
      }
    }
  }
}

// The options that follow the command work there as well as before it.
TEST(CommandLineTable, ACommandsOptionsWorkAfterTheCommand) {
  for (const OptionRow& row : Options()) {
    const Example& example = Examples().at(std::string(row.Name()));
    for (Command command : kEveryCommand) {
      // Run is skipped because everything after its script belongs to the script, as the next test
      // shows.
      if (!row.commands.Has(command) || command == Command::Run) continue;
      SCOPED_TRACE(std::string(row.Name()) + " " + std::string(CommandName(command)));
      // Here the command comes first, followed by the prerequisites, the option and its value.
      std::vector<std::string> args = CommandArgs(command);
      args.insert(args.end(), example.needs.begin(), example.needs.end());
      args.emplace_back(row.Name());
      args.insert(args.end(), example.value.begin(), example.value.end());
      CommandLine line;
      std::string error;
      EXPECT_TRUE(CommandLine::Parse(args, &line, &error)) << error;
    }
  }
}

// After `run SCRIPT` every argument is the script's, options too.
TEST(CommandLineTable, RunHandsItsArgumentsToTheScript) {
  CommandLine line;
  std::string error;
  // The --quiet before run is the program's own option; --hex after the script is not applied, and
  // even a trailing -- is passed through unchanged.
  ASSERT_TRUE(CommandLine::Parse({"--quiet", "run", "s.lua", "--hex", "x", "--"}, &line, &error))
      << error;
  EXPECT_EQ(line.command, Command::Run);
  EXPECT_TRUE(line.quiet);
  EXPECT_FALSE(line.hex);
  EXPECT_EQ(line.script, "s.lua");
  EXPECT_EQ(line.scriptArgs, (std::vector<std::string>{"--hex", "x", "--"}));
}

// The values are stored once, parsed: --map as key maps, numbers in range.
TEST(CommandLineTable, ValuesAreStoredAsParsed) {
  CommandLine line;
  std::string error;
  ASSERT_TRUE(CommandLine::Parse({"term", "--map=crlf,delbs", "--no-echo", "--escape", "C-a"},
                                 &line, &error))
      << error;
  ASSERT_TRUE(line.map.has_value());
  EXPECT_EQ(line.map->enter, KeyMaps::Enter::CrLf);
  EXPECT_TRUE(line.map->deleteAsBackspace);
  EXPECT_EQ(line.echo, false);
  // The key C-a is stored as the control byte 0x01.
  EXPECT_EQ(line.escapeKey, '\x01');
  ASSERT_TRUE(CommandLine::Parse(
      {"--device", "/dev/a", "--device=/dev/b", "erase", "--length", "0x10", "--timeout=7"}, &line,
      &error))
      << error;
  // A repeated --device collects every value in order while device keeps the first, and the value
  // 0x10 is read as hex and stored as 16.
  EXPECT_EQ(line.devices, (std::vector<std::string>{"/dev/a", "/dev/b"}));
  EXPECT_EQ(line.device, "/dev/a");
  EXPECT_EQ(line.length, 16u);
  EXPECT_EQ(line.timeoutSeconds, 7);
  // The same CommandLine is reused, so an empty map shows that the new parse dropped the earlier
  // --map value.
  EXPECT_FALSE(line.map.has_value());
  // run's own options come before the script; after it they are the script's.
  ASSERT_TRUE(CommandLine::Parse(
      {"run", "--script-memory", "1048576", "s.lua", "--script-memory", "8"}, &line, &error))
      << error;
  // The first --script-memory belongs to run and is taken; the second one, after the script, lands
  // in scriptArgs untouched.
  EXPECT_EQ(line.scriptMemoryMb, 1048576);
  EXPECT_EQ(line.scriptArgs, (std::vector<std::string>{"--script-memory", "8"}));
  // results: times in the stored form (UTC), the hash in lower case.
  ASSERT_TRUE(CommandLine::Parse(
      {"results", "--since", "2026-12-13", "--until", "2026-12-13T12:00:00+02:00", "--file-sha256",
       std::string(64, 'F'), "--station", "a b", "--device", "demo"},
      &line, &error))
      << error;
  // A bare date becomes midnight UTC and 12:00 at +02:00 becomes 10:00 UTC, both written with
  // milliseconds.
  EXPECT_EQ(line.since, "2026-12-13T00:00:00.000Z");
  EXPECT_EQ(line.until, "2026-12-13T10:00:00.000Z");
  // Sixty-four upper-case F digits are stored in lower case.
  EXPECT_EQ(line.fileSha256, std::string(64, 'f'));
  EXPECT_EQ(line.station, "a b");
  EXPECT_EQ(line.device, "demo");
}

TEST(CommandLineTable, ResultsRefusesWhatItCannotUse) {
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"results", "--since", "13.12.2026"}, "option '--since' expects a time in ISO 8601"},
      {{"results", "--until", "2026-02-30"}, "option '--until' expects a time in ISO 8601"},
      {{"results", "--file-sha256", "abc"}, "option '--file-sha256' expects 64 hex digits"},
      {{"results", "--format", "xml"}, "option '--format' expects table, csv or json"},
      {{"results", "--import", "r.json", "--sync"}, "--import and --sync cannot be used together"},
      {{"results", "--sync", "--failed"}, "--sync takes none of the options that choose"},
      {{"results", "--import", "r.json", "--device", "demo"}, "--import takes none of the"},
      {{"results", "extra"}, "'results' takes no argument 'extra'"},
      {{"--no-record", "results"}, "option '--no-record' does not apply to 'results'"},
      {{"--results", "", "reset"}, "option '--results' needs a SQLite file"},
  };
  // Each case must fail, and its message must contain the listed text.
  for (const auto& c : cases) {
    CommandLine line;
    std::string error;
    EXPECT_FALSE(CommandLine::Parse(c.args, &line, &error)) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Where each number option is stored once parsed.
long long StoredNumber(const std::string& option, const CommandLine& line) {
  // Each number option is mapped to its CommandLine field; an unset field reads as -1, and an
  // option missing from the map fails the test.
  const std::map<std::string, std::optional<long long>> stored = {
      {"--port", line.port},
      {"--flow", line.flow},
      {"--watch-count", line.watchCount},
      {"--length", line.length},
      {"--timeout", line.timeoutSeconds},
      {"--from", line.from},
      {"--to", line.to},
      {"--palette", line.palette},
      {"--script-memory", line.scriptMemoryMb},
      {"--max-boards", line.maxBoards},
      {"--limit", line.limit},
  };
  const auto found = stored.find(option);
  EXPECT_NE(found, stored.end()) << option << " has no stored value in this test";
  if (found == stored.end() || !found->second) return -1;
  return *found->second;
}

// Every number option takes the low and the high end of its row's range
// and stores them as given; one below and one above are refused with a
// message that names the option, the range and the value, and so is every
// text that is not a whole number.
TEST(CommandLineTable, NumberOptionsTakeExactlyTheirRange) {
  for (const OptionRow& row : Options()) {
    if (row.argument != Argument::Number) continue;
    const std::string option(row.Name());
    const Example& example = Examples().at(option);
    // The first command, in kEveryCommand order, that takes the option is used; Ports is only the
    // starting value.
    Command command = Command::Ports;
    for (Command c : kEveryCommand) {
      if (row.commands.Has(c)) {
        command = c;
        break;
      }
    }
    const auto parse = [&](const std::string& value, CommandLine* line, std::string* error) {
      std::vector<std::string> args = CommandArgs(command);
      args.insert(args.end(), example.needs.begin(), example.needs.end());
      args.push_back(option);
      args.push_back(value);
      return CommandLine::Parse(args, line, error);
    };
    const NumberRange& range = row.range;
    // An inverted range would make its low and high ends meaningless, so the option is reported
    // and the test stops.
    ASSERT_LE(range.low, range.high) << option;
    std::vector<std::pair<std::string, long long>> taken = {
        {std::to_string(range.low), range.low}, {std::to_string(range.high), range.high}};
    // The refused texts cover one past the high end, the empty text, non-numeric words, a
    // fraction, an exponent, surrounding spaces, an explicit plus sign, trailing letters and
    // magnitudes too large for long long.
    std::vector<std::string> refused = {std::to_string(range.high + 1),
                                        "",
                                        "nan",
                                        "NaN",
                                        "inf",
                                        "-inf",
                                        "infinity",
                                        "1.5",
                                        "1e3",
                                        " 5",
                                        "5 ",
                                        "+5",
                                        "5x",
                                        "x",
                                        "99999999999999999999",
                                        "-99999999999999999999"};
    // A range starting at 0 is probed with -0, so a minus sign is refused even for zero; otherwise
    // low - 1 is used, e.g. 0 for a range from 1.
    refused.push_back(range.low == 0 ? "-0" : std::to_string(range.low - 1));
    // For a hex range with a high end of 255, 0xFF is taken and 0x100 refused, along with a bare
    // prefix, a signed hex value and a non-hex digit; decimal-only ranges must refuse 0x1.
    if (range.hex) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(range.high));
      taken.emplace_back(hex, range.high);
      std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(range.high + 1));
      refused.emplace_back(hex);
      refused.insert(refused.end(), {"0x", "0x-1", "0xg"});
    } else {
      refused.push_back("0x1");
    }
    for (const auto& [value, number] : taken) {
      SCOPED_TRACE(option + " " + value);
      CommandLine line;
      std::string error;
      ASSERT_TRUE(parse(value, &line, &error)) << error;
      EXPECT_EQ(StoredNumber(option, line), number);
    }
    for (const std::string& value : refused) {
      SCOPED_TRACE(option + " '" + value + "'");
      CommandLine line;
      std::string error;
      EXPECT_FALSE(parse(value, &line, &error));
      // The whole message is compared, so the quoted value must show exactly what was given,
      // spaces or empty text included.
      EXPECT_EQ(error, "option '" + option + "' expects a number from " +
                           std::to_string(range.low) + " to " + std::to_string(range.high) +
                           ", not '" + value + "'");
    }
  }
}

TEST(CommandLineTable, NamesAreUniqueAndFound) {
  std::set<std::string_view> names;
  for (const OptionRow& row : Options()) {
    for (std::string_view name : row.names) {
      if (name.empty()) continue;
      // A spelling must be unique across all rows, and FindOption must return that very row.
      EXPECT_TRUE(names.insert(name).second) << name << " twice";
      EXPECT_EQ(FindOption(name), &row) << name;
      EXPECT_EQ(name[0], '-') << name;
    }
    // A row takes a value exactly when it has an argument name to show in the help.
    EXPECT_EQ(row.argument == Argument::None, row.argumentName.empty()) << row.Name();
    EXPECT_FALSE(row.help.empty()) << row.Name();
  }
  EXPECT_EQ(FindOption("--nothing"), nullptr);
  std::set<std::string_view> commands;
  for (Command command : kEveryCommand) {
    const std::string_view name = CommandName(command);
    EXPECT_TRUE(commands.insert(name).second) << name;
    EXPECT_EQ(CommandFromName(name), command) << name;
  }
  EXPECT_EQ(Commands().size(), std::size(kEveryCommand));
  // Command names are matched case-sensitively.
  EXPECT_EQ(CommandFromName("Erase"), std::nullopt);
  // CommandList joins names with commas and puts "and" before the last; a single name stands
  // alone.
  EXPECT_EQ(CommandList(kServiceCommands), "erase, load, erase-load and reset");
  EXPECT_EQ(CommandList({Command::Term}), "term");
  EXPECT_EQ(CommandList({Command::Load, Command::Run}), "load and run");
}

// The help names every option and command of the tables, each option with
// its help text, in lines of at most 80 columns.
TEST(CommandLineTable, HelpListsEveryOptionAndCommand) {
  const std::string help = CommandLine::Usage();
  ASSERT_EQ(help.rfind("Usage: qelterm-cli ", 0), 0u);
  // The help text, as wrapped: words separated by any white space.
  std::string flat;
  // Line breaks and spaces are collapsed to single spaces, so a help text wrapped over several
  // lines can still be found as one phrase.
  for (char c : help) {
    if (c == '\n' || c == ' ') {
      if (!flat.empty() && flat.back() != ' ') flat.push_back(' ');
    } else {
      flat.push_back(c);
    }
  }
  for (const OptionRow& row : Options()) {
    // Listed at the start of a line of its section, with every name and
    // the value it takes: "--yes, -y", "--port N".
    std::string label(row.Name());
    // names[1] is the optional second spelling, which gives labels such as --yes, -y.
    if (!row.names[1].empty()) label += ", " + std::string(row.names[1]);
    if (row.argument != Argument::None) label += " " + std::string(row.argumentName);
    const size_t at = help.find("\n  " + label);
    ASSERT_NE(at, std::string::npos) << label;
    // Adding 3 skips the newline and the two-space indent; the next character must end the label,
    // so a longer name that shares the prefix does not count.
    const char after = help[at + 3 + label.size()];
    EXPECT_TRUE(after == ' ' || after == '\n') << label;
    EXPECT_NE(flat.find(std::string(row.help)), std::string::npos) << row.Name();
  }
  for (const CommandRow& command : Commands()) {
    // A command must start an indented line and be followed by a space.
    EXPECT_NE(help.find("\n  " + std::string(command.name) + " "), std::string::npos)
        << command.name;
    EXPECT_NE(flat.find(std::string(command.help)), std::string::npos) << command.name;
  }
  for (const char* heading : {"\nCommands:\n", "\nOptions:\n", "\nTerminal (term):\n"}) {
    EXPECT_NE(help.find(heading), std::string::npos) << heading;
  }
  size_t start = 0;
  // Only text up to each newline is measured, so the check after the loop requires no unterminated
  // text at the end.
  for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
  EXPECT_EQ(start, help.size()) << "the help ends with a line break";
}

}  // namespace
}  // namespace qel::cli
