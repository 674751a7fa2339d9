#pragma once
// UploadRun: the Upload command around its dialog. The main window is
// disabled behind the busy window while the board is put into block mode;
// the dialog (or the command line's loop) runs only once it is in; block
// mode is left afterwards, with a reset when asked, and the terminal gets
// the line and the focus back on every way out.

#include <functional>

#include "core/flash/flash_operations.h"

namespace qel {

class ServiceFrame;
class ServiceUi;

class UploadRun {
 public:
  UploadRun(ServiceFrame& frame, ServiceUi& ui);

  // Runs `inBlockMode` while the board is in block mode. Failed (after
  // "Can't start Block mode") or Cancelled when block mode could not be
  // entered; otherwise Done, whatever `inBlockMode` did.
  ServiceResult Run(const std::function<void()>& inBlockMode, bool resetAfter);

 private:
  ServiceFrame& frame_;
  ServiceUi& ui_;
};

}  // namespace qel
