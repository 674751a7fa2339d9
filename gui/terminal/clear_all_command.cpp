// "&Clear All" (32886): selects all text of the terminal window and deletes it.

#include "gui/frame/command_table.h"
#include "gui/frame/frame_command.h"
#include "gui/frame/main_frame.h"
#include "gui/terminal/termi_edit.h"

namespace qel {
namespace {

const FrameCommand kClearAll(cmd::kClearAll, [](CMainFrame& frame) {
  return [&frame] { frame.TermiEdit()->Clear(); };
});

}  // namespace
}  // namespace qel
