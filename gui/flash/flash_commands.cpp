#include "gui/flash/flash_commands.h"

#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/app/service_ui.h"
#include "core/flash/system_reset.h"
#include "core/serial/qel_comm.h"
#include "core/service/service_frame.h"
#include "gui/flash/flash_file_list.h"
#include "gui/flash/reset_dialog.h"

namespace qel {

FlashCommands::FlashCommands(ServiceFrame& frame, ServiceUi& ui, Profile& profile,
                             CFlashFileList& files, QWidget* dialogParent)
    : frame_(frame),
      ui_(ui),
      profile_(profile),
      files_(files),
      dialogParent_(dialogParent),
      flash_(frame, ui) {}

void FlashCommands::SetPowerCycle(std::function<void()> powerCycle) {
  powerCycle_ = std::move(powerCycle);
}

bool FlashCommands::SecureDownload() const {
  return profile_.GetProfileIntA(keys::kTermi, keys::kSecureDownload,
                                 keys::kSecureDownloadDefault) != 0;
}

std::function<void()> FlashCommands::PowerCycle() const {
  if (powerCycle_) return powerCycle_;
  if (PowerSwitch* power = frame_.Comm().GetPowerSwitch()) return [power] { power->PowerCycle(); };
  return {};
}

ServiceResult FlashCommands::AfterFlash(ServiceResult result) {
  if (result == ServiceResult::Cancelled) ui_.Tell(kStillInBlockModeText, Icon::Information);
  return result;
}

ServiceResult FlashCommands::FlashErase() {
  return AfterFlash(flash_.FlashErase(files_.CurrentFile()));
}

ServiceResult FlashCommands::FlashLoad() {
  return AfterFlash(flash_.FlashLoad(files_.CurrentFile(), SecureDownload()));
}

ServiceResult FlashCommands::EraseAndLoad() {
  return AfterFlash(flash_.EraseAndLoad(files_.CurrentFile(), SecureDownload()));
}

ServiceResult FlashCommands::SystemReset() {
  const std::string resetString =
      profile_.GetProfileStringA(keys::kTermi, keys::kResetStr, keys::kResetStrDefault);
  ServiceFrame& frame = frame_;
  CResetDialog dialog(
      dialogParent_, [&frame] { frame.StopService(); }, PowerCycle());
  return qel::SystemReset(frame_, ui_, dialog).Run(resetString);
}

}  // namespace qel
