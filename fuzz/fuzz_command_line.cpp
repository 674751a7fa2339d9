// The command lines of qelterm-cli and qelsim on arbitrary arguments: the
// input is split at zero bytes into arguments; its first byte chooses the
// program. Parsing must not crash, must give the same answer twice, and an
// accepted qelterm-cli line must name a known command and keep the options'
// ranges.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "sim/board/sim_options.h"

namespace {

std::vector<std::string> Arguments(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (args.back().empty()) args.pop_back();
  return args;
}

void CheckCli(const std::vector<std::string>& args) {
  using qel::cli::CommandLine;
  CommandLine line;
  std::string error;
  const bool accepted = CommandLine::Parse(args, &line, &error);
  if (!accepted && error.empty()) std::abort();  // a refusal says why
  CommandLine again;
  std::string error2;
  if (CommandLine::Parse(args, &again, &error2) != accepted || error2 != error) std::abort();
  if (!accepted || line.help || line.version) return;
  using qel::cli::Command;
  if (qel::cli::CommandFromName(qel::cli::CommandName(line.command)) != line.command) {
    std::abort();
  }
  if (line.port && (*line.port < 1 || *line.port > 255)) std::abort();
  if (line.flow && (*line.flow < 0 || *line.flow > 3)) std::abort();
  if (line.timeoutSeconds && *line.timeoutSeconds < 1) std::abort();
  if (line.palette && (*line.palette < 0 || *line.palette > 2)) std::abort();
  if (line.from && line.to && *line.from > *line.to) std::abort();
  if ((line.command == Command::Load || line.command == Command::EraseLoad) && !line.file) {
    std::abort();
  }
  if (line.command == Command::Run && !line.script) std::abort();
}

void CheckSim(const std::vector<std::string>& args) {
  qel::sim::SimOptions options;
  std::string error;
  const bool accepted = qel::sim::SimOptions::Parse(args, &options, &error);
  if (!accepted && error.empty()) std::abort();
  qel::sim::SimOptions again;
  std::string error2;
  if (qel::sim::SimOptions::Parse(args, &again, &error2) != accepted || error2 != error) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string> args = Arguments(data + 1, size - 1);
  if (data[0] & 1) {
    CheckSim(args);
  } else {
    CheckCli(args);
  }
  return 0;
}
