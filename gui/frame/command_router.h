#pragma once
// CommandRouter: the main window's commands as actions. One action per entry
// of the command table (object name "id<N>", menu text, prompt and tool tip),
// the keys of the accelerator table, the handler of each command and the
// update that enables a command only while its rule allows it and it has a
// handler. A command runs only when it is enabled at that moment.

#include <QObject>
#include <QString>
#include <functional>
#include <map>

#include "gui/frame/command_table.h"

class QAction;
class QWidget;

namespace qel {

class CommandRouter : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void()>;
  using Predicate = std::function<bool()>;

  // The actions belong to `window`, so their keys work wherever it has the
  // focus; `ruleAllows` answers the table's enable rules.
  CommandRouter(QWidget& window, std::function<bool(EnableRule)> ruleAllows);

  QAction* Action(int id) const;
  // Installs (or with an empty handler removes) the handler of a command.
  void SetHandler(int id, Handler handler);
  // Ticks a checkable command while `checked` says so.
  void SetChecked(int id, Predicate checked);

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
  QAction* NewAction(int id, const QString& text);

  QWidget& window_;
  std::function<bool(EnableRule)> ruleAllows_;
  std::map<int, QAction*> actions_;
  std::map<int, Handler> handlers_;
  std::map<int, Predicate> checked_;
};

}  // namespace qel
