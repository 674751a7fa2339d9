/*
 * Builds the program's help text from the command and option tables: the synopsis lines, one entry
 * per command with the options it takes, then each section's options under its heading, then the
 * fixed script and exit-status text. Wrap lays words into 80 columns and returns the column where
 * it stopped, so each caller can go on from there. Entry builds on Wrap to set a label and its
 * help in two columns. Every part appends to the same string, so the order of calls in UsageText
 * is the order of the text.
 */
#include "cli/usage_text.h"

#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/command_options.h"

namespace qel::cli {
namespace {

constexpr size_t kWidth = 80;
constexpr size_t kHelpColumn = 22;  // where an option's help starts
constexpr std::string_view kProgram = "qelterm-cli";

// How the help shows each section: its heading and the prose before its
// options. Global and Info share "Options:".
struct SectionRow {
  Section section;
  std::string_view heading;  // empty: listed under the previous heading
  std::string_view prose;
};

// The rows' order is the order OptionsPart prints the sections in, and an option is listed only
// under the row whose section it names, so a Section left out here would show none of its options.
constexpr SectionRow kSections[] = {
    {Section::Global, "Options:", ""},
    {Section::Info, "", ""},
    {Section::ManyBoards, "Many boards (erase, load, erase-load, reset, run):",
     "--device given more than once: the boards at the same time (up to --max-boards), one "
     "progress line each, then a summary table. A question is answered Retry with --yes; "
     "without it the board fails. With run, the script runs once per board, each on its own, "
     "with the board as its device; its exit status is the board's result, and what it "
     "records with qel.record goes into the report."},
    {Section::Flash, "Flash and reset (erase, load, erase-load, reset):", ""},
    {Section::Upload, "Upload (upload):", ""},
    {Section::Results, "Results store (the board commands; results):",
     "Every board operation appends a record (device, operation, file and SHA-256, result, "
     "reason, station, times) to the store. When the server cannot be reached, records wait "
     "in a local spool and are sent at the next run or by results --sync."},
    {Section::Term, "Terminal (term):",
     "On a terminal, keys go to the board as typed (raw mode; Ctrl+C is sent as 0x03), and "
     "Ctrl+T starts a command: q quit, h help, x hex view, e local echo, k key codes, l log "
     "file, f flash load, r system reset, b break, t timestamps, s run a script.\n"
     "From a pipe, stdin is sent and the program ends once the board is quiet."},
};

constexpr std::string_view kScripts =
    "Scripts (run, term --script): Lua 5.4 with the table qel:\n"
    "  qel.send(s)  qel.sendline(s)  qel.expect(pattern | {patterns} [, seconds])\n"
    "  qel.read([seconds])  qel.sleep(seconds)  qel.sendbreak()  qel.settings(s)\n"
    "  qel.erase([file])  qel.load(file [, {secure=b}])\n"
    "  qel.erase_load(file [, {secure=b}])  qel.reset([string])  qel.restart()\n"
    "  qel.upload{from=N, to=M, out=FILE, palette=P}\n"
    "  qel.log(...)  qel.exit([code])  qel.timeout (default 10 s)  arg\n"
    "  qel.record{name = value, ...}: fields for the board's result (names of\n"
    "  letters, digits, _ up to 64; text or numbers up to 4 KiB; 64 fields)\n"
    "  Status: the script's qel.exit or os.exit code, 0 when it ends, 1 on an\n"
    "  uncaught error (SCRIPT:LINE: message) or past its memory limit, 2 on a\n"
    "  syntax error or a script that is missing or not a regular file, 3 on\n"
    "  Ctrl+C or SIGTERM (a second Ctrl+C ends the program at once).\n"
    "  A script runs with your rights (files, programs); it loads Lua text\n"
    "  only, and C modules only from the system's folders.\n";

constexpr std::string_view kExitStatus =
    "Exit status: 0 done, 1 failed, 2 usage or bad input, 3 cancelled.\n";

// A space that does not break a line: "[--palette 0|1|2]" stays whole.
constexpr char kKeepTogether = '\x1f';

// Appends `words` (split at spaces) to *out, which has `column` characters
// on its last line, starting lines after the first at `indent`. Returns the
// column where the last line ends.
size_t Wrap(std::string_view words, size_t column, size_t indent, std::string* out) {
  // `at` follows the column of the last character written. The first word never gets a space or a
  // line break before it, so it stays on the current line even when it runs past kWidth.
  size_t at = column;
  bool first = true;
  while (!words.empty()) {
    const size_t space = words.find(' ');
    const std::string_view word = words.substr(0, space);
    words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
    // Two spaces in a row give an empty word, which is skipped, so runs of spaces collapse to one.
    if (word.empty()) continue;
    // For example, at 78 a four-letter word needs 78 + 1 + 4 = 83 > 80 columns, so it starts a new
    // line at `indent` and `at` ends as indent + 4. A single word wider than the line is never
    // split.
    if (!first && at + 1 + word.size() > kWidth) {
      out->append("\n").append(indent, ' ');
      at = indent;
    } else if (!first) {
      out->push_back(' ');
      ++at;
    }
    // kKeepTogether was only part of a word while splitting; it comes out as a plain space, one
    // character for one, so `at` stays right.
    for (char c : word) out->push_back(c == kKeepTogether ? ' ' : c);
    at += word.size();
    first = false;
  }
  return at;
}

// Each line of `prose` wrapped, indented by two.
void Paragraphs(std::string_view prose, std::string* out) {
  while (!prose.empty()) {
    const size_t end = prose.find('\n');
    out->append("  ");
    Wrap(prose.substr(0, end), 2, 2, out);
    out->push_back('\n');
    prose = end == std::string_view::npos ? std::string_view() : prose.substr(end + 1);
  }
}

// "--device PATH", "--yes, -y", "--echo, --no-echo".
std::string Label(const OptionRow& row) {
  std::string label(row.names[0]);
  // An empty second name means the option has one name and no comma.
  if (!row.names[1].empty()) label.append(",").append(1, kKeepTogether).append(row.names[1]);
  if (row.argument != Argument::None) label.append(1, kKeepTogether).append(row.argumentName);
  return label;
}

// "[--device PATH]", "[--secure | --no-secure]".
std::string Choice(const OptionRow& row) {
  std::string text = "[" + std::string(row.names[0]);
  if (row.argument != Argument::None) text.append(1, kKeepTogether).append(row.argumentName);
  // The prefix test joins the second name as an alternative only when it is a long option, so a
  // short alias such as "-y" stays out of the synopsis.
  if (row.names[1].rfind("--", 0) == 0) {
    text.append(1, kKeepTogether).append("|").append(1, kKeepTogether).append(row.names[1]);
  }
  return text + "]";
}

// A label (wrapped, its further lines at `indent`) and its help in two
// columns: the help starts on the label's last line when there is room.
void Entry(const std::string& label, size_t indent, std::string_view help, std::string* out) {
  out->append("  ");
  const size_t end = Wrap(label, 2, indent, out);
  // For example, a label ending at column 15 gets 7 spaces, so its help starts at column 22. A
  // label ending at 21 or later puts its help on the next line, which keeps at least one space
  // between the columns.
  if (end + 1 < kHelpColumn) {
    out->append(kHelpColumn - end, ' ');
  } else {
    out->append("\n").append(kHelpColumn, ' ');
  }
  Wrap(help, kHelpColumn, kHelpColumn, out);
  out->push_back('\n');
}

std::string ServiceCommandNames() {
  std::string names;
  for (const CommandRow& row : Commands()) {
    // Only the commands that can run on many boards go into this list, joined by '|'.
    if (!kManyBoardCommands.Has(row.command)) continue;
    if (!names.empty()) names += '|';
    names += row.name;
  }
  return names;
}

void Synopsis(std::string* out) {
  std::string words;
  for (const OptionRow& row : Options()) {
    if (row.section == Section::Global) words += Choice(row) + " ";
  }
  // "Usage: " (7) plus the program name (11) plus a space gives 19, so wrapped synopsis lines
  // start under the first option.
  const size_t indent = std::string_view("Usage: ").size() + kProgram.size() + 1;
  out->append("Usage: ").append(kProgram).append(" ");
  Wrap(words + "COMMAND [ARGS]", indent, indent, out);
  out->push_back('\n');
  const std::string commands = ServiceCommandNames() + " [ARGS]";
  for (std::string_view form : {"--device PATH --device PATH... [--max-boards N] [--report FILE] ",
                                "--watch PATTERN... [--watch-count N] [--max-boards N] "
                                "[--report FILE] "}) {
    // Seven spaces, as wide as "Usage: ", so these forms line up under the first synopsis line.
    out->append("       ").append(kProgram).append(" ");
    Wrap(std::string(form) + commands, indent, indent, out);
    out->push_back('\n');
  }
  out->append("       ").append(kProgram).append(" --help | --version\n");
}

void CommandsPart(std::string* out) {
  out->append("\nCommands:\n");
  for (const CommandRow& command : Commands()) {
    std::string options;
    for (const OptionRow& row : Options()) {
      // A command's own list leaves out the options that every command takes, the many-boards
      // options, and the results options, except on the results command itself.
      if (row.commands.Has(command.command) && !(row.commands == kAllCommands) &&
          row.section != Section::ManyBoards &&
          (row.section != Section::Results || command.command == Command::Results)) {
        options += " " + Choice(row);
      }
    }
    // Everything after `run SCRIPT` is the script's own: its options come
    // before the script.
    std::string synopsis(command.name);
    if (command.command == Command::Run) synopsis += options;
    if (!command.arguments.empty()) synopsis.append(" ").append(command.arguments);
    if (command.command != Command::Run) synopsis += options;
    // Further lines start at 3 + the name's length: two leading spaces, the name and one space, so
    // they line up after the command's name.
    Entry(synopsis, 3 + command.name.size(), command.help, out);
  }
}

void OptionsPart(std::string* out) {
  for (const SectionRow& section : kSections) {
    if (!section.heading.empty()) out->append("\n").append(section.heading).append("\n");
    Paragraphs(section.prose, out);
    for (const OptionRow& row : Options()) {
      // Wrapped option labels go on at column 4, two columns inside the label's start.
      if (row.section == section.section) Entry(Label(row), 4, row.help, out);
    }
  }
}

}  // namespace

std::string UsageText() {
  std::string text;
  Synopsis(&text);
  CommandsPart(&text);
  OptionsPart(&text);
  text.append("\n").append(kScripts).append("\n").append(kExitStatus);
  return text;
}

}  // namespace qel::cli
