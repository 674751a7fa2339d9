#pragma once
// The reset dialog of the command line: each step goes to stderr as it is
// added. Optional actions run when the board is to be switched off and on
// (the time limit starts; the demo board is powered off and on).

#include <functional>
#include <string_view>

#include "core/flash/system_reset.h"

namespace qel::cli {

class StepPrinter : public ResetDialog {
 public:
  explicit StepPrinter(bool quiet) : quiet_(quiet) {}

  void OnPowerOff(std::function<void()> action) { powerOff_ = std::move(action); }
  void OnPowerOn(std::function<void()> action) { powerOn_ = std::move(action); }

  void Open() override {}
  void AddStep(std::string_view text) override;
  void Close() override {}
  void PowerOffAsked() override {
    if (powerOff_) powerOff_();
  }
  void PowerOnAsked() override {
    if (powerOn_) powerOn_();
  }

 private:
  bool quiet_;
  std::function<void()> powerOff_, powerOn_;
};

}  // namespace qel::cli
