#pragma once
// FrameCommand: how a feature gives the main window the handler of one of
// its commands, in one line of the feature's own file:
//
//   static const FrameCommand kAbout(cmd::kAbout, [](CMainFrame& frame) {
//     return [&frame] { CAboutDlg(&frame).exec(); };
//   });
//
// Every main window calls each factory once when it is created and routes the
// command to the handler it returns (state the handler needs lives in the
// lambda). The command's menu entry, prompt and enable rule come from the
// command table. The programs link the GUI as objects, so such a file needs
// no other reference to be part of them.

#include <functional>
#include <vector>

namespace qel {

class CMainFrame;

class FrameCommand {
 public:
  using Handler = std::function<void()>;
  using Factory = std::function<Handler(CMainFrame&)>;

  // Registers the factory of the command `id` (before main(), as a static).
  FrameCommand(int id, Factory factory);

  struct Entry {
    int id;
    Factory factory;
  };
  // Every registered factory, in registration order.
  static const std::vector<Entry>& All();
};

}  // namespace qel
