#pragma once
// CommandRouter: the main window's commands as actions. One action per row
// of the command table (object name "id<N>", menu text, prompt, tool tip and
// keys), and the update that enables a command only while its rule allows it
// and ticks the bar toggles. A command runs only when it is enabled at that
// moment.

#include <QObject>
#include <QString>
#include <functional>
#include <map>

#include "gui/frame/command_table.h"

class QAction;

namespace qel {

class CMainFrame;

class CommandRouter : public QObject {
  Q_OBJECT

 public:
  // The actions belong to `frame`, so their keys work wherever it has the
  // focus; `ruleAllows` answers the table's enable rules.
  CommandRouter(CMainFrame& frame, std::function<bool(EnableRule)> ruleAllows);

  QAction* Action(int id) const;

  // Whether the command would run now.
  bool Enabled(int id) const;
  // Runs the command when it is enabled; the window then updates.
  void Execute(int id);
  // Enables and ticks every action as things stand now.
  void Update();

 signals:
  // A command has run.
  void Executed(int id);

 private:
  // Whether the row's command would run now.
  bool Allows(const CommandInfo& info) const;

  CMainFrame& frame_;
  std::function<bool(EnableRule)> ruleAllows_;
  std::map<int, QAction*> actions_;
};

}  // namespace qel
