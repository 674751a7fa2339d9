#pragma once
// The command line of qelsim.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/fault_plan.h"

namespace qel::sim {

struct SimOptions {
  std::string link;  // symlink to make to the pty, or empty
  std::string dump;  // file to write the flash into at exit, or empty
  uint64_t seed = 1;
  bool help = false;
  bool version = false;
  BoardConfig board;
  FaultPlan faults;  // seeded with `seed` by Parse

  // The --help text.
  static std::string Usage();

  // Parses the arguments after the program name. Returns false with *error
  // set to a message naming the bad argument.
  static bool Parse(const std::vector<std::string>& args, SimOptions* out, std::string* error);
};

}  // namespace qel::sim
