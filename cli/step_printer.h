#pragma once
// The reset dialog of the command line: each step goes to stderr as it is
// added. An optional action runs after each step (the demo board is powered
// off and on once "Power on QEL-Nx" is shown).

#include <functional>
#include <string_view>

#include "core/flash/system_reset.h"

namespace qel::cli {

class StepPrinter : public ResetDialog {
 public:
  explicit StepPrinter(bool quiet) : quiet_(quiet) {}

  void AfterStep(std::function<void(std::string_view)> action) { afterStep_ = std::move(action); }

  void Open() override {}
  void AddStep(std::string_view text) override;
  void Close() override {}

 private:
  bool quiet_;
  std::function<void(std::string_view)> afterStep_;
};

}  // namespace qel::cli
