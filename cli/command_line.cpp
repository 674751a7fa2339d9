/*
 * Parses the argument vector into a CommandLine in one pass: each option is looked up in the
 * option table, its value is read, and it goes to its row's handler as it comes. Every other word
 * is collected as a positional word. Unless help or version was asked for, checks then run in a
 * fixed order: option combinations, the command named by the first positional word, whether each
 * given option applies to that command, and that command's positional arguments. The first failure
 * stops parsing and leaves its message in *error.
 */
#include "cli/command_line.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "cli/command_options.h"
#include "cli/usage_text.h"

namespace qel::cli {
namespace {

// A whole decimal number in [low, high]; "0x" hex too when `hex` is set.
bool ParseNumber(std::string_view text, const NumberRange& range, long long* out) {
  int base = 10;
  // "0x" alone is not taken as hex; parsed as decimal, it stops at the 'x' and fails.
  if (range.hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // from_chars would accept a leading '-' for a signed type, so both signs are refused here.
  if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be a number: "12abc" fails, and so does a value too big for long long.
  // With hex allowed, "0x1F" gives 31.
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  // Both bounds are inclusive.
  if (value < range.low || value > range.high) return false;
  *out = value;
  return true;
}

// An option as it was given: its row and the name used.
struct GivenOption {
  const OptionRow* row;
  std::string name;
};

// Consumes args_ left to right through index_, so ReadValue can take the next argument as an
// option's value.
class Parser {
 public:
  Parser(const std::vector<std::string>& args, CommandLine* out, std::string* error)
      : args_(args), out_(out), error_(error) {}

  bool Run() {
    std::vector<std::string> positional;
    if (!ReadArguments(&positional)) return false;
    // Help and version skip every check, so they succeed even without a command.
    if (out_->help || out_->version) return true;
    // These calls short-circuit in this order, so a bad combination is reported even when no
    // command was given.
    return CheckCombinations() && TakeCommand(positional) && CheckOptionsApply() &&
           Positional(positional);
  }

 private:
  bool Fail(std::string text) {
    *error_ = std::move(text);
    return false;
  }

  // Options are handled as they come; the rest is the command and its
  // arguments. Everything after `run SCRIPT` is the script's own.
  bool ReadArguments(std::vector<std::string>* positional) {
    while (index_ < args_.size()) {
      const std::string& arg = args_[index_++];
      // Once "run" and its script are both collected, every later word goes to the script, options
      // included: in "run x.lua --quiet", --quiet is the script's.
      if (positional->size() >= 2 && positional->front() == CommandName(Command::Run)) {
        positional->push_back(arg);
      } else if (arg == "--") {
        while (index_ < args_.size()) positional->push_back(args_[index_++]);
      } else if (arg.size() > 1 && arg[0] == '-') {
        if (!Option(arg)) return false;
      } else {
        positional->push_back(arg);
      }
    }
    return true;
  }

  bool Option(const std::string& arg) {
    std::string name = arg;
    std::optional<std::string> inlineValue;
    // Only words starting with "--" are split at '='. A short option keeps the whole word as its
    // name.
    if (size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    const OptionRow* row = FindOption(name);
    if (row == nullptr) return Fail("unknown option '" + name + "'");
    OptionValue value{name, {}, 0};
    if (!ReadValue(*row, inlineValue, &value)) return false;
    // The option is recorded before its handler runs, so CheckOptionsApply sees it even when the
    // handler fails.
    given_.push_back({row, name});
    return row->handler(value, out_, error_);
  }

  // The value an option's row asks for: "--name=value" or the next argument.
  bool ReadValue(const OptionRow& row, const std::optional<std::string>& inlineValue,
                 OptionValue* value) {
    const std::string name(value->name);
    if (row.argument == Argument::None) {
      // A flag option given as "--name=value" is refused.
      return inlineValue ? Fail("option '" + name + "' takes no value") : true;
    }
    if (inlineValue) {
      value->text = *inlineValue;
    } else if (index_ < args_.size()) {
      // The next argument is taken as the value even when it begins with '-'.
      value->text = args_[index_++];
    } else {
      return Fail("option '" + name + "' needs a value");
    }
    if (row.argument == Argument::File && value->text.empty()) {
      return Fail("option '" + name + "' needs a file name");
    }
    if (row.argument == Argument::Number && !ParseNumber(value->text, row.range, &value->number)) {
      return Fail("option '" + name + "' expects a number from " + std::to_string(row.range.low) +
                  " to " + std::to_string(row.range.high) + ", not '" + value->text + "'");
    }
    return true;
  }

  // Options that exclude or need each other, whatever the command.
  bool CheckCombinations() {
    if (out_->device && out_->port) return Fail("--device and --port cannot be used together");
    if (out_->watch && (out_->device || out_->port)) {
      return Fail("--watch and --device or --port cannot be used together");
    }
    if (out_->watchCount && !out_->watch) return Fail("--watch-count needs --watch");
    if (out_->watchPresent && !out_->watch) return Fail("--watch-present needs --watch");
    if (out_->importReport && out_->sync)
      return Fail("--import and --sync cannot be used together");
    return true;
  }

  bool TakeCommand(const std::vector<std::string>& positional) {
    if (positional.empty()) return Fail("no command given");
    const std::optional<Command> command = CommandFromName(positional.front());
    if (!command) return Fail("unknown command '" + positional.front() + "'");
    out_->command = *command;
    return true;
  }

  // Each option given applies to the command, as its row says.
  bool CheckOptionsApply() {
    const Command command = out_->command;
    const std::string name(CommandName(command));
    // Several --device options are allowed only for the commands that run on many boards.
    if (!kManyBoardCommands.Has(command) && out_->devices.size() > 1) {
      return Fail("several --device options work with " + CommandList(kManyBoardCommands) +
                  ", not '" + name + "'");
    }
    for (const OptionRow& row : Options()) {
      // ManyBoards rows are checked first, so their message lists the commands they work with
      // instead of the general message below.
      if (row.section == Section::ManyBoards && Given(row) && !row.commands.Has(command)) {
        return Fail(std::string(row.Name()) + " works with " + CommandList(row.commands) +
                    ", not '" + name + "'");
      }
    }
    for (const GivenOption& given : given_) {
      if (!given.row->commands.Has(command)) {
        return Fail("option '" + given.name + "' does not apply to '" + name + "'");
      }
    }
    return true;
  }

  bool Given(const OptionRow& row) const {
    for (const GivenOption& given : given_) {
      // A row is identified by its address in the option table.
      if (given.row == &row) return true;
    }
    return false;
  }

  bool Positional(const std::vector<std::string>& positional) {
    const std::string name(CommandName(out_->command));
    // TakeCommand has already ensured at least one word, so this cannot underflow.
    const size_t extra = positional.size() - 1;
    switch (out_->command) {
      case Command::Erase:
        if (extra > 1) return Fail("'erase' takes at most one file");
        if (extra == 1) {
          if (out_->length) return Fail("'erase' takes either --length or a file, not both");
          out_->file = positional[1];
        }
        return true;
      case Command::Load:
      case Command::EraseLoad:
        if (extra != 1) return Fail("'" + name + "' needs exactly one file");
        out_->file = positional[1];
        return true;
      case Command::Run:
        if (extra == 0) return Fail("'run' needs a script file");
        out_->script = positional[1];
        // Words after the script become its arguments, and there may be none.
        out_->scriptArgs.assign(positional.begin() + 2, positional.end());
        return true;
      case Command::Results:
        // --import and --sync do not choose records to show, so they reject the options that do.
        if ((out_->importReport || out_->sync) &&
            (out_->since || out_->until || out_->fileSha256 || out_->failed || out_->format ||
             out_->limit || out_->device)) {
          return Fail(std::string(out_->sync ? "--sync" : "--import") +
                      " takes none of the options that choose records to show");
        }
        break;
      case Command::Ports:
      case Command::Reset:
      case Command::Restart:
      case Command::Upload:
      case Command::Term:
        break;
    }
    // Only commands that break out of the switch reach here, so the --from/--to order check skips
    // erase, load, erase-load and run.
    if (extra != 0) return Fail("'" + name + "' takes no argument '" + positional[1] + "'");
    if (out_->from && out_->to && *out_->from > *out_->to) {
      return Fail("--from must not be above --to");
    }
    return true;
  }

  const std::vector<std::string>& args_;
  CommandLine* out_;
  std::string* error_;
  size_t index_ = 0;
  std::vector<GivenOption> given_;
};

}  // namespace

bool CommandLine::Parse(const std::vector<std::string>& args, CommandLine* out,
                        std::string* error) {
  *out = CommandLine{};
  return Parser(args, out, error).Run();
}

std::string CommandLine::Usage() {
  return UsageText();
}

}  // namespace qel::cli
