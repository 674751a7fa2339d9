#pragma once
// The commands of qelterm-cli and their one name table. Everything in cli/
// compares Command values; the names are read and printed only through
// CommandName and CommandFromName.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/flash/board_request.h"

namespace qel::cli {

enum class Command : uint8_t {
  Ports,
  Erase,
  Load,
  EraseLoad,
  Reset,
  Upload,
  Term,
  Run,
  Restart,
  Results
};

// A set of commands: which ones an option applies to.
class CommandSet {
 public:
  constexpr CommandSet(std::initializer_list<Command> commands) {
    for (Command c : commands) bits_ |= Bit(c);
  }
  constexpr bool Has(Command c) const { return (bits_ & Bit(c)) != 0; }
  constexpr bool operator==(const CommandSet&) const = default;

 private:
  static constexpr uint32_t Bit(Command c) { return uint32_t{1} << static_cast<unsigned>(c); }
  uint32_t bits_ = 0;
};

inline constexpr CommandSet kAllCommands{
    Command::Ports,  Command::Erase, Command::Load, Command::EraseLoad, Command::Reset,
    Command::Upload, Command::Term,  Command::Run,  Command::Restart,   Command::Results};
// The service commands: one board through ServiceCommand, many through
// LineCommand.
inline constexpr CommandSet kServiceCommands{Command::Erase, Command::Load, Command::EraseLoad,
                                             Command::Reset};
// What runs on many boards (LineCommand): the service commands, and a
// script once per board.
inline constexpr CommandSet kManyBoardCommands{Command::Erase, Command::Load, Command::EraseLoad,
                                               Command::Reset, Command::Run};

// The commands that touch a board: each such operation goes on record.
inline constexpr CommandSet kRecordedCommands{Command::Erase, Command::Load,   Command::EraseLoad,
                                              Command::Reset, Command::Upload, Command::Term,
                                              Command::Run,   Command::Restart};
// What chooses the store and names the station: the recorded commands and
// `results`.
inline constexpr CommandSet kStoreCommands{Command::Erase, Command::Load,    Command::EraseLoad,
                                           Command::Reset, Command::Upload,  Command::Term,
                                           Command::Run,   Command::Restart, Command::Results};

// One row per command: its name on the command line, what follows it and
// what it does, for the help.
struct CommandRow {
  Command command;
  std::string_view name;
  std::string_view arguments;  // positional arguments in the help: "FILE", "[FILE]"
  std::string_view help;
  // The board operation the command runs; none for the others.
  std::optional<BoardOperation> operation = std::nullopt;
};

// Every command, in the order of the help.
std::span<const CommandRow> Commands();
std::string_view CommandName(Command command);
std::optional<Command> CommandFromName(std::string_view name);
// The board operation a command runs (erase, load, erase-load, reset,
// restart); none for the others.
std::optional<BoardOperation> BoardOperationOf(Command command);
// "erase, load, erase-load and reset": the names of a set's commands.
std::string CommandList(CommandSet commands);

}  // namespace qel::cli
