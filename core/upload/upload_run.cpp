/*
 * Hands the Upload command to RunInBlockMode, adding only the upload's connect text; frame,
 * interface, callback and reset flag pass through unchanged.
 */
#include "core/upload/upload_run.h"

#include "core/service/block_mode_run.h"
#include "core/upload/upload_texts.h"

namespace qel {

UploadRun::UploadRun(ServiceFrame& frame, ServiceUi& ui) : frame_(frame), ui_(ui) {}

ServiceResult UploadRun::Run(const std::function<void()>& inBlockMode, bool resetAfter) {
  return RunInBlockMode(frame_, ui_, texts::kConnect, inBlockMode, resetAfter);
}

}  // namespace qel
