/*
 * Attaches "What's This?" help to a dialog's controls from a fixed table of texts keyed by
 * HelpId(resource, control). Install tags each control it finds with its help id and text. It then
 * installs one ContextHelp object, owned by the dialog, as the event filter of the dialog and of
 * every child existing at that moment. The filter answers F1 for the focused control, and a right
 * click with a one-item menu. Either way it walks up from the widget to the nearest tagged
 * ancestor inside the dialog.
 */
#include "gui/dialogs/context_help.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QWhatsThis>
#include <QWidget>
#include <algorithm>
#include <iterator>

namespace qel {
namespace {

// Dynamic property holding a control's help id; HelpIdOf reads it, and HelpControl treats a
// missing value or 0 as untagged.
constexpr const char* kHelpIdProperty = "qelHelpId";

struct Topic {
  uint32_t id;
  const char* text;
};

// Sorted by id. Communication settings (130), options page (112), font
// page (1543), upload options page (1544).
constexpr Topic kTopics[] = {
    // Options page.
    {ContextHelp::HelpId(112, 1030),
     "Local Echo Off: typed characters are sent to the board only; the terminal shows what the "
     "board sends back."},
    {ContextHelp::HelpId(112, 1031),
     "Local Echo On: typed characters are also shown in the terminal window as they are sent."},
    {ContextHelp::HelpId(112, 1032),
     "Binary Output Off: received and typed bytes are shown as text."},
    {ContextHelp::HelpId(112, 1033),
     "Binary Output On: received and typed bytes are shown as hexadecimal items (0x41,)."},
    {ContextHelp::HelpId(112, 1034),
     "Keyboard Filter Off: key reports of the board are shown like any other text."},
    {ContextHelp::HelpId(112, 1035),
     "Keyboard Filter On: key reports of the board are caught and shown in the status bar."},
    {ContextHelp::HelpId(112, 1036),
     "View Comm Errors Off: framing, parity and overrun errors of the line are not reported."},
    {ContextHelp::HelpId(112, 1037),
     "View Comm Errors On: every error of the line is reported in a message box."},
    {ContextHelp::HelpId(112, 1038),
     "Secure Download Off: flash loads program every block plainly."},
    {ContextHelp::HelpId(112, 1039),
     "Secure Download On: flash loads start with a secured first block and finish the secure "
     "download, for boards that require it."},
    {ContextHelp::HelpId(112, 1040),
     "View Commands Off: the board does not echo the commands of an upload."},
    {ContextHelp::HelpId(112, 1041),
     "View Commands On: the board shows the commands of an upload on its own output."},
    {ContextHelp::HelpId(112, 1076),
     "Reset Sequence: the string sent to the board to answer its reset prompt during a system "
     "reset. Choose 5AA5 or 6BB6, or type your board's string (at most 19 characters)."},
    // Communication settings.
    {ContextHelp::HelpId(130, 1020), "7 data bits per character."},
    {ContextHelp::HelpId(130, 1021), "8 data bits per character (the usual choice)."},
    {ContextHelp::HelpId(130, 1022), "One stop bit after each character (the usual choice)."},
    {ContextHelp::HelpId(130, 1023), "Two stop bits after each character."},
    {ContextHelp::HelpId(130, 1040), "No parity bit."},
    {ContextHelp::HelpId(130, 1041), "Odd parity: a parity bit makes the count of ones odd."},
    {ContextHelp::HelpId(130, 1042), "Even parity: a parity bit makes the count of ones even."},
    {ContextHelp::HelpId(130, 1060), "No flow control: the line is never paused."},
    {ContextHelp::HelpId(130, 1061),
     "Xon/Xoff: the receiving side pauses the line with the XOFF character and resumes it with "
     "XON."},
    {ContextHelp::HelpId(130, 1062), "RTS: hardware flow control on the RTS and CTS lines."},
    {ContextHelp::HelpId(130, 1063), "Xon/RTS: both Xon/Xoff and RTS/CTS flow control."},
    {ContextHelp::HelpId(130, 1070),
     "Baud Rate: the speed of the line in bits per second; it must match the board's."},
    {ContextHelp::HelpId(130, 1071),
     "Com Port: the port the board is connected to. The choice takes effect at the next Port "
     "Open. COM 5 uses the line parameters of the port as they are."},
    // Font page.
    {ContextHelp::HelpId(1543, 1040), "Strikeout: draws a line through the terminal's text."},
    {ContextHelp::HelpId(1543, 1041), "Underline: underlines the terminal's text."},
    {ContextHelp::HelpId(1543, 1092), "Sample: shows the chosen font."},
    {ContextHelp::HelpId(1543, 1136), "Font: the typeface of the terminal window."},
    {ContextHelp::HelpId(1543, 1137), "Font Style: Regular, Bold, Italic or Bold Italic."},
    {ContextHelp::HelpId(1543, 1138), "Size: the size of the terminal's font in points."},
    // Upload options page.
    {ContextHelp::HelpId(1544, 1042),
     "View Cursor Off: uploaded windows are read without the board's cursor."},
    {ContextHelp::HelpId(1544, 1043), "View Cursor On: uploaded windows show the board's cursor."},
    {ContextHelp::HelpId(1544, 1077),
     "Invert B/W Off: black and white windows are saved as the board shows them."},
    {ContextHelp::HelpId(1544, 1078),
     "Invert B/W On: black and white windows are saved with black and white swapped."},
    {ContextHelp::HelpId(1544, 1079),
     "Reset after Upload Off: the board leaves block mode without a reset after an upload."},
    {ContextHelp::HelpId(1544, 1080),
     "Reset after Upload On: the board is reset when it leaves block mode after an upload."},
};

// Checked at compile time because Text's binary search depends on the order, so a topic added out
// of order fails the build. Equal ids pass the check, and lower_bound then finds the first of
// them.
static_assert(std::is_sorted(std::begin(kTopics), std::end(kTopics),
                             [](const Topic& a, const Topic& b) { return a.id < b.id; }));

}  // namespace

QString ContextHelp::Text(uint32_t helpId) {
  // lower_bound finds the first topic whose id is not below helpId. An id absent from the table
  // yields an empty QString, so that control gets an empty What's This text.
  auto it = std::lower_bound(std::begin(kTopics), std::end(kTopics), helpId,
                             [](const Topic& t, uint32_t id) { return t.id < id; });
  if (it == std::end(kTopics) || it->id != helpId) return {};
  return QString::fromUtf8(it->text);
}

// Parented to the dialog, so it is deleted with it and needs no other owner.
ContextHelp::ContextHelp(QWidget* dialog) : QObject(dialog), dialog_(dialog) {}

void ContextHelp::Install(QWidget* dialog, int resource, std::initializer_list<int> controls) {
  for (int control : controls) {
    auto* w = dialog->findChild<QWidget*>(QStringLiteral("id%1").arg(control));
    // A listed id with no widget of that object name is skipped without notice.
    if (!w) continue;
    const uint32_t id = HelpId(resource, control);
    w->setProperty(kHelpIdProperty, QVariant::fromValue(id));
    w->setWhatsThis(Text(id));
  }
  // Only a top-level window gets the title-bar help button; an embedded page relies on F1 and the
  // right-click menu.
  if (dialog->isWindow()) dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, true);
  auto* help = new ContextHelp(dialog);
  // F1 reaches the focused control first, and the right button the control
  // under the pointer: watch them all.
  dialog->installEventFilter(help);
  // Only the children existing now are watched; controls added later get no filter of their own.
  for (QWidget* child : dialog->findChildren<QWidget*>()) child->installEventFilter(help);
}

uint32_t ContextHelp::HelpIdOf(const QWidget* control) {
  const QVariant v = control ? control->property(kHelpIdProperty) : QVariant();
  // Returns 0 for a null widget or for one without the property.
  return v.isValid() ? v.value<uint32_t>() : 0;
}

QWidget* ContextHelp::HelpControl(QWidget* widget) const {
  // The walk stops at dialog_ without checking it, so the dialog itself never answers. A
  // sub-widget, such as a combo box's line edit, finds the tagged combo box above it.
  for (QWidget* w = widget; w && w != dialog_; w = w->parentWidget()) {
    if (HelpIdOf(w) != 0) return w;
  }
  return nullptr;
}

bool ContextHelp::eventFilter(QObject* watched, QEvent* event) {
  if (!watched->isWidgetType()) return false;
  // F1 is handled whichever watched widget receives it, but the help shown belongs to the focused
  // widget's tagged ancestor, not to `watched`.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
    QWidget* control = HelpControl(QApplication::focusWidget());
    if (!control) return false;
    // The text appears just below the control's bottom-left corner.
    QWhatsThis::showText(control->mapToGlobal(QPoint(0, control->height())), control->whatsThis(),
                         control);
    // Returning true consumes F1; with no tagged control the key passes on unchanged.
    return true;
  }
  if (event->type() == QEvent::ContextMenu) {
    // The edit-field test below applies to the clicked widget, not to its tagged ancestor. So an
    // editable combo's field keeps its own menu, while the rest of the combo shows help.
    QWidget* control = HelpControl(static_cast<QWidget*>(watched));
    // A control's edit field keeps its own menu (cut, copy, paste).
    if (!control || qobject_cast<QWidget*>(watched)->inherits("QLineEdit")) return false;
    const QPoint at = static_cast<QContextMenuEvent*>(event)->globalPos();
    QMenu menu(dialog_);
    QAction* what = menu.addAction(QStringLiteral("What's This?"));
    // exec blocks until the menu closes, and the event is consumed whether or not the item was
    // chosen.
    if (menu.exec(at) == what) QWhatsThis::showText(at, control->whatsThis(), control);
    return true;
  }
  return false;
}

}  // namespace qel
