#pragma once
// The terminal window as the display thread sees it. Every call comes from
// the display thread; the window itself is only touched on the GUI thread.
//
// Apply queues the plan and returns: the GUI thread later takes everything
// queued at once, works out what the screen ends up as (older text that a
// later trim drops is never laid out) and changes the window in one step.
// TextLength answers with the length the screen will have once the queue
// is shown, so the display path plans its trims as if each plan were shown
// at once. When the queue is full, Apply waits for the GUI thread.
//
// Cancel() releases a waiting display thread at once and turns every later
// call into a no-op, so the window can stop the thread without a deadlock
// while text is still arriving.

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/terminal/display_path.h"

namespace qel {

class CTermiEdit;

class GuiTerminalView final : public TerminalView {
 public:
  static constexpr size_t kQueuedPlans = 64;
  static constexpr size_t kQueuedChars = 4 * kTrimAt;  // characters waiting at most

  // `keyCodeChanged` runs on the GUI thread after a new key-code text;
  // `settled` runs there after the display thread has handed over what
  // arrived and goes to sleep (the line may have reported errors or been
  // lost meanwhile). Neither runs while the line is quiet.
  GuiTerminalView(CTermiEdit& edit, std::function<void()> keyCodeChanged,
                  std::function<void()> settled = {});
  ~GuiTerminalView() override;

  size_t TextLength() override;
  void Apply(const AppendPlan& plan) override;
  void KeyCode(std::string_view text) override;
  void Flush() override;

  // The last key-code text (empty until the first key report); any thread.
  std::string KeyCodeText() const;

  // GUI thread: release the display thread and ignore every later call.
  void Cancel();
  // GUI thread: shows what is queued now (also done by a queued call).
  void Drain();

  // Characters a plan's text takes on screen (a CR LF is one line break).
  static size_t ScreenChars(std::string_view text);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  CTermiEdit& edit_;
  std::function<void()> keyCodeChanged_;
  std::function<void()> settled_;
};

}  // namespace qel
