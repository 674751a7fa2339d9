#pragma once
// The terminal window as the display thread sees it. Every call comes from
// the display thread; what touches the window runs on the GUI thread, and the
// display thread waits for it (one batch at a time keeps the line and the
// screen in step). Cancel() releases a waiting display thread at once and
// turns every later call into a no-op, so the window can stop the thread
// without a deadlock while text is still arriving.

#include <QMetaObject>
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
  // `keyCodeChanged` runs on the GUI thread after a new key-code text.
  GuiTerminalView(CTermiEdit& edit, std::function<void()> keyCodeChanged);
  ~GuiTerminalView() override;

  size_t TextLength() override;
  void Apply(const AppendPlan& plan) override;
  void KeyCode(std::string_view text) override;

  // The last key-code text (empty until the first key report); any thread.
  std::string KeyCodeText() const;

  // GUI thread: release the display thread and ignore every later call.
  void Cancel();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  CTermiEdit& edit_;
  std::function<void()> keyCodeChanged_;
  QMetaObject::Connection lengthWatch_;
};

}  // namespace qel
