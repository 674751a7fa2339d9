#pragma once
// CAboutDialog: "About QELTerm": the program's version, the free physical
// memory and the free space where the program works.

#include <QDialog>
#include <optional>

#include "core/app/system_info.h"
#include "gui/dialogs/version_info.h"

class QLabel;

namespace qel {

class CAboutDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kResource = 100;
  static constexpr int kVersionId = 1075;
  static constexpr int kMemoryId = 1028;
  static constexpr int kDiskId = 1029;

  // The figures come from `system` (which must outlive the construction).
  explicit CAboutDialog(QWidget* parent = nullptr, const SystemInfo& system = SystemInfo(),
                        CVersionInfo::Parts version = CVersionInfo::BuiltVersion());

  // "%lu KB" of the available memory, or "Unavailable".
  static QString MemoryText(std::optional<uint64_t> bytes);
  // "%lu KB Free on %c:" with the drive letter or mount point, or
  // "Unavailable".
  static QString DiskText(const std::optional<DiskSpace>& space);

 private:
  QLabel* version_ = nullptr;
  QLabel* memory_ = nullptr;
  QLabel* disk_ = nullptr;
};

}  // namespace qel
