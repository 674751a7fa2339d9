#pragma once
// FlashOperationUi: what a flash command and the channel say while the
// command runs, passed to the window's own user interface, except what the
// user's Cancel or the loss of the board's line brings about. Either of
// those ends the command, and every step after it fails for that one
// reason: its questions are answered Cancel unseen, its failure messages
// are not shown, and the command closes with one message that says what
// happened (FlashCommands).
//
// What went well (an information box: "Down-Load successful") is held until
// the command ends, so that it shows once the board has left block mode and
// the window's first pane says so.
//
// The channel's own messages (a failed write, the reader's fatal read
// error; the latter from the reader thread) are held until the command next
// speaks or ends: by then a line that went away is known as lost, so its
// messages are dropped instead of shown one by one.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/app/forwarding_service_ui.h"

namespace qel {

class CQELCOMM;
class GuiServiceUi;

class FlashOperationUi final : public ForwardingServiceUi {
 public:
  FlashOperationUi(GuiServiceUi& shown, CQELCOMM& comm);
  ~FlashOperationUi() override;

  // Starts a command: the channel speaks through this object until End.
  void Begin();
  // Ends it: the channel speaks to what it spoke to before, and what it
  // said meanwhile is shown unless the command was stopped.
  void End();

  // The user pressed Cancel in the busy or progress window since Begin.
  bool CancelPressed() const;
  // The board's line went away (the reader's fatal read error).
  bool LineLost() const;
  // How far the download came: blocks accepted of all blocks (0 of 0 when it
  // had not started).
  long BlocksDone() const { return blocksDone_; }
  long BlocksInAll() const { return blocksInAll_; }

  // --- ServiceUi of the command: what is not here goes to the window's ---
  Answer Ask(std::string_view text, Buttons buttons, Icon icon) override;
  void Tell(std::string_view text, Icon icon) override;
  void Post(std::string_view text, Icon icon) override;
  void ProgressRange(long lower, long upper) override;
  void ProgressPosition(long position) override;
  void ProgressStep() override;

 private:
  // What the channel is given: its messages are held.
  class ChannelSide final : public SilentUi {
   public:
    explicit ChannelSide(FlashOperationUi& owner) : owner_(owner) {}
    void Tell(std::string_view text, Icon icon) override { owner_.Hold(text, icon); }
    void Post(std::string_view text, Icon icon) override { owner_.Hold(text, icon); }
    void Pump() override;

   private:
    FlashOperationUi& owner_;
  };
  struct Held {
    std::string text;
    Icon icon;
  };

  // The command has been stopped by the user or by the line.
  bool Stopped() const { return CancelPressed() || LineLost(); }
  void Hold(std::string_view text, Icon icon);
  // Shows what the channel said, or drops it once the command is stopped.
  void ShowHeld();

  GuiServiceUi& shown_;
  CQELCOMM& comm_;
  ChannelSide channel_{*this};
  ServiceUi* before_ = nullptr;  // the channel's user interface outside a command
  int pressesAtBegin_ = 0;
  long blocksDone_ = 0;
  long blocksInAll_ = 0;
  std::vector<std::string> done_;  // information boxes held until End (GUI thread)
  std::mutex heldMutex_;
  std::vector<Held> held_;
};

}  // namespace qel
