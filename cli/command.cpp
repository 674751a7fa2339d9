#include "cli/command.h"

namespace qel::cli {
namespace {

constexpr CommandSpec kCommands[] = {
    {Command::Ports, "ports", "", "list serial ports (path, description, COMn mapping)"},
    {Command::Erase, "erase", "[FILE]",
     "flash erase and verify, room for FILE or --length BYTES (not both; without either, for "
     "the profile's current download file); time limit: 120 s"},
    {Command::Load, "load", "FILE", "flash load"},
    {Command::EraseLoad, "erase-load", "FILE",
     "flash erase, then load; time limit of the erase: 120 s"},
    {Command::Reset, "reset", "", "system reset of the board"},
    {Command::Upload, "upload", "",
     "read display windows N..M into FILE000.bmp, FILE001.bmp, ... (FILE may be a folder; no "
     "useful answer for SECONDS, default 120, ends it)"},
    {Command::Term, "term", "", "stdin to the port, the display path to stdout"},
    {Command::Run, "run", "SCRIPT.lua [ARG]...",
     "run a Lua script against the board (the board's text on stdout unless --quiet)"},
};

}  // namespace

std::span<const CommandSpec> Commands() {
  return kCommands;
}

std::string_view CommandName(Command command) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.command == command) return spec.name;
  }
  return "?";
}

std::optional<Command> CommandFromName(std::string_view name) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.name == name) return spec.command;
  }
  return std::nullopt;
}

std::string CommandList(CommandSet commands) {
  std::string text;
  size_t left = 0;
  for (const CommandSpec& spec : kCommands) left += commands.Has(spec.command) ? 1 : 0;
  for (const CommandSpec& spec : kCommands) {
    if (!commands.Has(spec.command)) continue;
    text += spec.name;
    --left;
    if (left > 1) text += ", ";
    if (left == 1) text += " and ";
  }
  return text;
}

}  // namespace qel::cli
