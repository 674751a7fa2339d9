#pragma once
// CResetDialog: the modeless "System Reset with Flash Erase" dialog that
// lists the steps of the system reset while it runs. Cancel runs the
// stop-service action and closes the dialog. With a power switch (the demo
// board) it offers a "Power cycle" button, since the main window and its
// menus are disabled while the reset waits for the board.

#include <QStringList>
#include <functional>

#include "core/flash/system_reset.h"
#include "gui/flash/service_window.h"

class QListWidget;
class QPushButton;

namespace qel {

class CResetDialog : public ServiceWindow, public ResetDialog {
  Q_OBJECT

 public:
  static constexpr int kStepListId = 1074;

  // `powerCycle` switches the board off and on; empty: no such button.
  CResetDialog(QWidget* parent, std::function<void()> stopService,
               std::function<void()> powerCycle = {});

  // Shows the dialog with an empty step list.
  void Open() override;
  void AddStep(std::string_view text) override;
  // Closes the dialog; closing it again does nothing.
  void Close() override;

  QStringList Steps() const;
  QPushButton* PowerCycleButton() const { return powerCycle_; }

 protected:
  void Cancelled() override;

 private:
  QListWidget* steps_ = nullptr;
  QPushButton* powerCycle_ = nullptr;
};

}  // namespace qel
