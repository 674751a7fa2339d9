#include "gui/frame/command_router.h"

#include <QAction>

#include "gui/app/qt_text.h"
#include "gui/frame/main_frame.h"

namespace qel {

CommandRouter::CommandRouter(CMainFrame& frame, std::function<bool(EnableRule)> ruleAllows)
    : QObject(&frame), frame_(frame), ruleAllows_(std::move(ruleAllows)) {
  for (const CommandInfo& info : Commands()) {
    auto* action = new QAction(ToQString(info.menuText), &frame_);
    action->setObjectName(CommandObjectName(info.id));
    if (!info.prompt.empty()) {
      action->setStatusTip(PromptOf(info.prompt));
      action->setToolTip(ToolTipOf(info.prompt));
    }
    action->setCheckable(info.checked != nullptr);
    const QList<QKeySequence> keys = KeysOf(info);
    if (!keys.isEmpty()) {
      action->setShortcuts(keys);
      action->setShortcutContext(Qt::WindowShortcut);
    }
    const int id = info.id;
    connect(action, &QAction::triggered, this, [this, id] { Execute(id); });
    frame_.addAction(action);
    actions_[id] = action;
  }
}

QAction* CommandRouter::Action(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

bool CommandRouter::Allows(const CommandInfo& info) const {
  return info.run != nullptr && ruleAllows_(info.rule);
}

bool CommandRouter::Enabled(int id) const {
  const CommandInfo* info = FindCommand(id);
  return info != nullptr && Allows(*info);
}

void CommandRouter::Execute(int id) {
  // The rule is asked again: the state may have changed since the last
  // update. A disabled window (a service operation runs) takes no command,
  // not even from a key that reached it.
  const CommandInfo* info = FindCommand(id);
  if (!frame_.isEnabled() || info == nullptr || !Allows(*info)) return;
  info->run(frame_);
  emit Executed(id);
}

void CommandRouter::Update() {
  for (const CommandInfo& info : Commands()) {
    QAction* action = Action(info.id);
    // Ids that only hold keys stay enabled: their keys must keep being taken
    // from the terminal window.
    if (info.run) action->setEnabled(Allows(info));
    if (info.checked) action->setChecked(info.checked(frame_));
  }
}

}  // namespace qel
