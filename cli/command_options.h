#pragma once
// The options of qelterm-cli as one table: each row gives the option's names,
// what it takes, the commands it applies to, where the help lists it, its
// help text and the handler that stores it. The parser, the check against
// the command and the help are all read from this table, so a new option is
// one row and its handler.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "cli/command.h"

namespace qel::cli {

struct CommandLine;

// What follows an option's name ("--name VALUE" or "--name=VALUE").
enum class Argument : uint8_t {
  None,    // a flag; a value is refused
  Text,    // any text; the handler checks it
  File,    // a file name, not empty
  Number,  // a whole number in the row's range
};

// Where the help lists an option. An option of ManyBoards is refused for
// another command as "--watch works with erase, ..., not 'term'"; the
// others as "option '--hex' does not apply to 'load'". Options of Global and
// Info apply to every command; Info ones are not part of the synopsis.
enum class Section : uint8_t { Global, Info, ManyBoards, Flash, Upload, Term, Results };

struct NumberRange {
  long long low = 0;
  long long high = 0;
  bool hex = false;  // "0x..." allowed too
};

// What the parser hands to a handler.
struct OptionValue {
  std::string_view name;  // as given: "--no-echo", "-y"
  std::string text;       // the value; empty for a flag
  long long number = 0;   // Argument::Number: the value, within the range
};

// Stores the option in *out; false with *error set when it is refused.
using OptionHandler = bool (*)(const OptionValue& value, CommandLine* out, std::string* error);

struct OptionRow {
  // The option's name and an alternative: a short form ("-y") or its
  // opposite ("--no-echo"), which the handler tells apart by the name given.
  std::array<std::string_view, 2> names;
  Argument argument;
  std::string_view argumentName;  // the value in the help: "PATH", "N"
  NumberRange range;              // Argument::Number only
  CommandSet commands;
  Section section;
  OptionHandler handler;
  std::string_view help;

  std::string_view Name() const { return names[0]; }
  bool Named(std::string_view name) const { return name == names[0] || name == names[1]; }
};

// Every option, in the order of the help.
std::span<const OptionRow> Options();
// The row for a name as given, or null.
const OptionRow* FindOption(std::string_view name);

}  // namespace qel::cli
