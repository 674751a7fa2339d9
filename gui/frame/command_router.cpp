#include "gui/frame/command_router.h"

#include <QAction>
#include <QList>
#include <QWidget>
#include "gui/app/qt_text.h"

namespace qel {
namespace {}  // namespace

CommandRouter::CommandRouter(QWidget& window, std::function<bool(EnableRule)> ruleAllows)
    : QObject(&window), window_(window), ruleAllows_(std::move(ruleAllows)) {
  for (const CommandInfo& info : Commands()) {
    QAction* action = NewAction(info.id, ToQString(info.menuText));
    if (!info.prompt.empty()) {
      action->setStatusTip(PromptOf(info.prompt));
      action->setToolTip(ToolTipOf(info.prompt));
    }
    action->setCheckable(info.checkable);
  }
  // Accelerator table 128: the keys of a command join its action; keys of
  // ids nobody handles get an action of their own that never runs, so they
  // do nothing and never reach the terminal window.
  std::map<int, QList<QKeySequence>> keys;
  for (const Accelerator& a : Accelerators()) keys[a.command].append(a.keys);
  for (auto& [id, sequences] : keys) {
    QAction* action = Action(id);
    if (!action) action = NewAction(id, QString());
    action->setShortcuts(sequences);
    action->setShortcutContext(Qt::WindowShortcut);
  }
}

QAction* CommandRouter::NewAction(int id, const QString& text) {
  auto* action = new QAction(text, &window_);
  action->setObjectName(CommandObjectName(id));
  connect(action, &QAction::triggered, this, [this, id] { Execute(id); });
  window_.addAction(action);
  actions_[id] = action;
  return action;
}

QAction* CommandRouter::Action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

void CommandRouter::SetHandler(int id, Handler handler) {
  if (handler) {
    handlers_[id] = std::move(handler);
  } else {
    handlers_.erase(id);
  }
}

void CommandRouter::SetChecked(int id, Predicate checked) {
  checked_[id] = std::move(checked);
}

bool CommandRouter::Enabled(int id) const {
  if (!handlers_.count(id)) return false;
  const CommandInfo* info = FindCommand(id);
  return !info || ruleAllows_(info->rule);
}

void CommandRouter::Execute(int id) {
  // The rule is asked again: the state may have changed since the last
  // update. A disabled window (a service operation runs) takes no command,
  // not even from a key that reached it.
  if (!window_.isEnabled() || !Enabled(id)) return;
  Handler handler = handlers_[id];  // a handler may replace itself
  handler();
  emit Executed(id);
}

void CommandRouter::Update() {
  for (auto& [id, action] : actions_) {
    // Ids that only carry accelerator keys stay enabled: their keys must
    // keep being taken from the terminal window.
    if (!FindCommand(id)) continue;
    action->setEnabled(Enabled(id));
  }
  for (auto& [id, checked] : checked_) {
    if (QAction* action = Action(id)) action->setChecked(checked());
  }
}

}  // namespace qel
