#include "gui/terminal/termi_edit.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/serial/code_page.h"
#include "core/serial/qel_comm.h"
#include "gui/app/qt_text.h"

namespace qel {
namespace {

constexpr int kMaxFaceLength = 31;
constexpr int kMaxCellHeight = 512;  // pixels; larger sizes are clamped

QString StyleOf(const QFont& font) {
  bool bold = font.weight() >= QFont::Bold;
  if (font.italic()) return bold ? QStringLiteral("Bold Italic") : QStringLiteral("Italic");
  return bold ? QStringLiteral("Bold") : QStringLiteral("Regular");
}

QKeySequence KeysOf(const QKeyEvent* event) {
  return QKeySequence(QKeyCombination(event->modifiers() & ~Qt::KeypadModifier,
                                      static_cast<Qt::Key>(event->key())));
}

// Alt held without Ctrl: a system key, not a character. (Ctrl+Alt is how
// some platforms report AltGr, which does type characters.)
bool IsAltCharacter(const QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers();
  return (mods & Qt::AltModifier) && !(mods & Qt::ControlModifier);
}

}  // namespace

CTermiEdit::CTermiEdit(CQELCOMM& comm, Profile& profile, QWidget* parent)
    : QPlainTextEdit(parent), comm_(comm), profile_(profile) {
  setObjectName(QStringLiteral("id%1").arg(kChildId));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setUndoRedoEnabled(false);

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    dpi_ = std::max(1, qRound(screen->logicalDotsPerInchY()));
  }
  // The first font: the screen's fixed-pitch system font.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  faceName_ = font.family();
  int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontMetrics(font).height();
  int points = font.pointSize() > 0 ? font.pointSize() : pixels * 72 / dpi_;
  sizeText_ = standardSizeText_ = QString::number(points);
  styleText_ = StyleOf(font);
  underline_ = font.underline() ? 1 : 0;
  strikeout_ = font.strikeOut() ? 1 : 0;
  setFont(font);
}

void CTermiEdit::LoadSettings() {
  auto text = [this](std::string_view key, const QString& current) {
    return ToQString(profile_.GetProfileStringA(keys::kFont, key, ToStdString(current)));
  };
  faceName_ = text(keys::kName, faceName_);
  styleText_ = text(keys::kStyle, styleText_);
  // No size, or one out of range (the profile names it): the platform's
  // default height, not the size that was in use.
  const QString size = text(keys::kSize, QString());
  sizeStored_ = !size.isEmpty();
  sizeText_ = sizeStored_ ? size : standardSizeText_;
  underline_ = profile_.GetProfileIntA(keys::kFont, keys::kUnderline, keys::kUnderlineDefault) != 0;
  strikeout_ = profile_.GetProfileIntA(keys::kFont, keys::kStrikeout, keys::kStrikeoutDefault) != 0;
  localEcho_ = profile_.GetProfileIntA(keys::kView, keys::kLocalEcho, keys::kLocalEchoDefault);
  binaryOutput_ =
      profile_.GetProfileIntA(keys::kView, keys::kBinaryOutput, keys::kBinaryOutputDefault);
  ansiOff_ = profile_.GetProfileIntA(keys::kView, keys::kAnsiOff, keys::kAnsiOffCopyDefault);
}

void CTermiEdit::ApplySettings() {
  LoadSettings();
  setFont(BuildFont(font(), faceName_, styleText_, sizeStored_ ? CellHeight(sizeText_, dpi_) : 0,
                    underline_ != 0, strikeout_ != 0));
  viewport()->update();
}

int CTermiEdit::CellHeight(const QString& sizeText, int dpi) {
  // Leading digits count, as the platform's parse of a number does.
  QByteArray latin = sizeText.trimmed().toLatin1();
  errno = 0;
  long points = std::strtol(latin.constData(), nullptr, 10);
  if (points <= 0 || dpi <= 0) return 0;
  if (errno == ERANGE || points > kMaxCellHeight) points = kMaxCellHeight;
  long cell = (points * dpi + 36) / 72;
  return static_cast<int>(std::clamp(cell, 1L, static_cast<long>(kMaxCellHeight)));
}

QFont CTermiEdit::BuildFont(const QFont& base, const QString& face, const QString& style,
                            int cellHeight, bool underline, bool strikeout) {
  QFont font(base);
  if (!face.isEmpty()) font.setFamily(face.left(kMaxFaceLength));
  font.setUnderline(underline);
  font.setStrikeOut(strikeout);
  font.setWeight(style.contains(QStringLiteral("Bold")) ? QFont::Bold : QFont::Normal);
  font.setItalic(style.contains(QStringLiteral("Italic")));
  if (cellHeight <= 0) {
    // No usable size: the platform's default height for a terminal font.
    const QFont standard = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (standard.pixelSize() > 0) {
      font.setPixelSize(standard.pixelSize());
    } else {
      font.setPointSizeF(standard.pointSizeF());
    }
  } else {
    // The height is a cell height: the line spacing, not the letters' size.
    int pixels = cellHeight;
    font.setPixelSize(pixels);
    for (int step = 0; step < 8 && pixels > 1; ++step) {
      int lineHeight = QFontMetrics(font).height();
      if (lineHeight <= cellHeight) break;
      pixels = std::max(1, std::min(pixels - 1, pixels * cellHeight / lineHeight));
      font.setPixelSize(pixels);
    }
  }
  return font;
}

void CTermiEdit::Clear() {
  selectAll();
  textCursor().removeSelectedText();
}

size_t CTermiEdit::TextLength() const {
  return static_cast<size_t>(std::max(0, document()->characterCount() - 1));
}

void CTermiEdit::ApplyPlan(const AppendPlan& plan) {
  QString text = ToQString(plan.text);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  ReplaceScreen(plan.trimFront, plan.erase, text);
}

void CTermiEdit::ReplaceScreen(size_t trimFront, size_t erase, const QString& text) {
  QTextCursor cursor(document());
  int length = static_cast<int>(TextLength());
  // The screen may have changed since the plan was made (typing): clamp.
  const int trim = static_cast<int>(std::min<size_t>(trimFront, static_cast<size_t>(length)));
  if (trim > 0) {
    cursor.setPosition(0);
    cursor.setPosition(trim, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    length -= trim;
  }
  const int cut = static_cast<int>(std::min<size_t>(erase, static_cast<size_t>(length)));
  cursor.setPosition(length - cut);
  cursor.setPosition(length, QTextCursor::KeepAnchor);
  cursor.insertText(text);
  setTextCursor(cursor);
  ensureCursorVisible();
}

bool CTermiEdit::IsWindowKey(const QKeySequence& keys) const {
  return windowKeys_ && windowKeys_(keys);
}

bool CTermiEdit::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride &&
      IsWindowKey(KeysOf(static_cast<QKeyEvent*>(event)))) {
    // Leave the key to the frame's accelerator.
    event->ignore();
    return true;
  }
  return QPlainTextEdit::event(event);
}

void CTermiEdit::keyPressEvent(QKeyEvent* event) {
  if (IsWindowKey(KeysOf(event))) {
    // A bound key whose command is disabled: it still never reaches the window.
    event->accept();
    return;
  }
  const QString text = event->text();
  if (!text.isEmpty() && IsAltCharacter(event)) {
    // Alt with a key that opens no menu types no character: nothing is sent
    // and nothing shown.
    event->accept();
    return;
  }
  if (text.isEmpty() || event->key() == Qt::Key_Delete) {
    // Arrows, Delete, Home, End, Page Up/Down: edit the window, send nothing.
    QPlainTextEdit::keyPressEvent(event);
    return;
  }
  for (char32_t c : text.toUcs4()) TypeCharacter(c);
  event->accept();
}

void CTermiEdit::TypeCharacter(char32_t c) {
  if (c == 13) c = 10;  // Enter sends a line feed
  const bool open = comm_.IsPortOpen();
  const uint8_t byte = c < 0x80 ? static_cast<uint8_t>(c) : cp::UnicodeToAnsi(c);
  if (open && c != 0) {
    const char out = static_cast<char>(byte);
    comm_.WriteText(std::string_view(&out, 1));
  }
  if (!localEcho_ && open) return;  // the board's echo comes through the display path

  if (binaryOutput_) {
    insertPlainText(QString::asprintf("0x%02X,", byte));
  } else if (c == 10) {
    insertPlainText(QStringLiteral("<LF>\n"));
  } else if (c == 27) {
    insertPlainText(QStringLiteral("<ESC>"));
  } else if (c == 8) {
    QTextCursor cursor = textCursor();
    cursor.deletePreviousChar();
    setTextCursor(cursor);
  } else if (c == 9 || (c >= 0x20 && c != 0x7F)) {
    insertPlainText(QString::fromUcs4(&c, 1));
  }
  // Other control codes show nothing.
}

}  // namespace qel
