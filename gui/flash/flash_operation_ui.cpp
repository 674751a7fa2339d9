#include "gui/flash/flash_operation_ui.h"

#include "core/serial/qel_comm.h"
#include "gui/flash/gui_service_ui.h"

namespace qel {

FlashOperationUi::FlashOperationUi(GuiServiceUi& shown, CQELCOMM& comm)
    : ForwardingServiceUi(shown), shown_(shown), comm_(comm) {}

FlashOperationUi::~FlashOperationUi() {
  if (before_) comm_.SetUi(*before_);
}

void FlashOperationUi::Begin() {
  pressesAtBegin_ = shown_.CancelPresses();
  blocksDone_ = blocksInAll_ = 0;
  done_.clear();
  {
    std::lock_guard lock(heldMutex_);
    held_.clear();
  }
  if (!before_) before_ = &comm_.Channel().Ui();
  comm_.SetUi(channel_);
}

void FlashOperationUi::End() {
  if (before_) comm_.SetUi(*before_);
  before_ = nullptr;
  ShowHeld();
  std::vector<std::string> done;
  done.swap(done_);
  for (const std::string& text : done) shown_.Tell(text, Icon::Information);
}

bool FlashOperationUi::CancelPressed() const {
  return shown_.CancelPresses() != pressesAtBegin_;
}

bool FlashOperationUi::LineLost() const {
  return comm_.PortLost();
}

void FlashOperationUi::Hold(std::string_view text, Icon icon) {
  std::lock_guard lock(heldMutex_);
  // A board that keeps failing says the same thing once.
  for (const Held& h : held_) {
    if (h.text == text) return;
  }
  held_.push_back({std::string(text), icon});
}

void FlashOperationUi::ShowHeld() {
  std::vector<Held> held;
  {
    std::lock_guard lock(heldMutex_);
    held.swap(held_);
  }
  if (Stopped()) return;
  for (const Held& h : held) shown_.Tell(h.text, h.icon);
}

Answer FlashOperationUi::Ask(std::string_view text, Buttons buttons, Icon icon) {
  ShowHeld();
  if (Stopped()) {
    // The answer of a box closed without a choice.
    if (buttons == Buttons::Ok) return Answer::Ok;
    return buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
  }
  return shown_.Ask(text, buttons, icon);
}

void FlashOperationUi::Tell(std::string_view text, Icon icon) {
  ShowHeld();
  if (icon == Icon::Information) {
    // What went well ("Down-Load successful") is said when the command has
    // ended: the board has left block mode by then and the first pane says
    // so, not "Enter QEL-Nx Block mode" under the box. It is said also
    // after a late Cancel.
    done_.emplace_back(text);
    return;
  }
  if (Stopped()) return;
  shown_.Tell(text, icon);
}

void FlashOperationUi::Post(std::string_view text, Icon icon) {
  Hold(text, icon);
}

void FlashOperationUi::ProgressRange(long lower, long upper) {
  blocksDone_ = 0;
  blocksInAll_ = upper - lower;
  shown_.ProgressRange(lower, upper);
}

void FlashOperationUi::ProgressPosition(long position) {
  blocksDone_ = position;
  shown_.ProgressPosition(position);
}

void FlashOperationUi::ProgressStep() {
  ++blocksDone_;
  shown_.ProgressStep();
}

void FlashOperationUi::ChannelSide::Pump() {
  owner_.Pump();
}

}  // namespace qel
