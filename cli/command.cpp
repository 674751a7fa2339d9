/*
 * Holds the one table of commands; each row gives a command's name on the command line, its help
 * arguments and text, and its board operation if it has one. Every function here walks that table
 * from the start, so the table alone decides names, lookups and help order. A name or command with
 * no row yields "?" or nullopt, and CommandList joins the names of a set's commands in table
 * order.
 */
#include "cli/command.h"

namespace qel::cli {
namespace {

// Row order is the order of the help and of the names CommandList prints.
constexpr CommandRow kCommands[] = {
    {Command::Ports, "ports", "", "list serial ports (path, description, COMn mapping)"},
    {Command::Erase, "erase", "[FILE]",
     "flash erase and verify, room for FILE or --length BYTES (not both; without either, for "
     "the profile's current download file); time limit: 120 s",
     BoardOperation::Erase},
    {Command::Load, "load", "FILE", "flash load", BoardOperation::Load},
    {Command::EraseLoad, "erase-load", "FILE",
     "flash erase, then load; time limit of the erase: 120 s", BoardOperation::EraseLoad},
    {Command::Reset, "reset", "",
     "system reset of the board, which erases its flash: the board is switched off and on "
     "when asked; time limit: 120 s from that request",
     BoardOperation::Reset},
    {Command::Restart, "restart", "",
     "the board starts again and keeps its flash (block mode, left with a reset); nothing is "
     "erased",
     BoardOperation::Restart},
    {Command::Upload, "upload", "",
     "read display windows N..M into FILE000.bmp, FILE001.bmp, ... (FILE may be a folder; no "
     "useful answer for SECONDS, default 120, ends it)"},
    {Command::Term, "term", "", "stdin to the port, the display path to stdout"},
    {Command::Run, "run", "SCRIPT.lua [ARG]...",
     "run a Lua script against the board (the board's text on stdout unless --quiet)"},
    {Command::Results, "results", "",
     "the records of board operations, newest first (--device and --station choose a board "
     "and a station), a table with totals unless --format; --import adds a run's JSON report, "
     "--sync sends what waits in the spool"},
};

}  // namespace

std::span<const CommandRow> Commands() {
  return kCommands;
}

std::string_view CommandName(Command command) {
  for (const CommandRow& row : kCommands) {
    if (row.command == command) return row.name;
  }
  // Reached only by a Command value that has no row.
  return "?";
}

std::optional<Command> CommandFromName(std::string_view name) {
  for (const CommandRow& row : kCommands) {
    if (row.name == name) return row.command;
  }
  return std::nullopt;
}

std::optional<BoardOperation> BoardOperationOf(Command command) {
  for (const CommandRow& row : kCommands) {
    // The row's own operation may be empty, so a command with no board operation and a command
    // with no row both give nullopt.
    if (row.command == command) return row.operation;
  }
  return std::nullopt;
}

std::string CommandList(CommandSet commands) {
  std::string text;
  // Counts the set's members first, so the loop below knows when the last separator is due.
  size_t left = 0;
  for (const CommandRow& row : kCommands) left += commands.Has(row.command) ? 1 : 0;
  for (const CommandRow& row : kCommands) {
    if (!commands.Has(row.command)) continue;
    text += row.name;
    --left;
    // For the set {erase, load, erase-load, reset}, left goes 4, 3, 2, 1, 0, which puts ", " after
    // erase and load, " and " after erase-load, and nothing after reset. One command gets no
    // separator, and an empty set gives "".
    if (left > 1) text += ", ";
    if (left == 1) text += " and ";
  }
  return text;
}

}  // namespace qel::cli
