#pragma once
// CTermiEdit: the terminal window. Shows what the display thread appends and
// turns typed characters into bytes on the serial line, with local echo.

#include <QFont>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QString>
#include <functional>

#include "core/terminal/display_path.h"

namespace qel {

class CQELCOMM;
class Profile;

class CTermiEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int kChildId = 2000;

  CTermiEdit(CQELCOMM& comm, Profile& profile, QWidget* parent = nullptr);

  // Reads the font and echo options from the profile (current values are
  // the defaults of the font keys).
  void LoadSettings();
  // LoadSettings, then builds the font and sets it.
  void ApplySettings();
  // Selects all text and deletes it.
  void Clear();
  // The keys the window takes for itself (its accelerators): the terminal
  // leaves them to the window and never types them, even while the window's
  // command for them is disabled. None until set.
  void SetWindowKeys(std::function<bool(const QKeySequence&)> isWindowKey) {
    windowKeys_ = std::move(isWindowKey);
  }

  // Puts one plan of the display path on screen: trims at the start, erases
  // at the end and appends; the caret ends after the new text. GUI thread.
  void ApplyPlan(const AppendPlan& plan);
  // Drops `trimFront` characters at the start and `erase` at the end (each
  // clamped to what is there), then appends `text`; the caret ends after it.
  void ReplaceScreen(size_t trimFront, size_t erase, const QString& text);
  // Characters on screen (a line break counts as one).
  size_t TextLength() const;

  bool LocalEcho() const { return localEcho_ != 0; }
  bool BinaryOutput() const { return binaryOutput_ != 0; }
  // The live copies the Options page sets.
  void SetLocalEcho(bool on) { localEcho_ = on ? 1 : 0; }
  void SetBinaryOutput(bool on) { binaryOutput_ = on ? 1 : 0; }
  const QString& FaceName() const { return faceName_; }
  const QString& StyleText() const { return styleText_; }
  const QString& SizeText() const { return sizeText_; }
  int VerticalDpi() const { return dpi_; }

  // The font rule: cell height in pixels of a size text in points at `dpi`
  // pixels per inch (0 when the text is not a positive number).
  static int CellHeight(const QString& sizeText, int dpi);
  // The font rule applied to `base`: face (at most 31 characters), style
  // text ("Bold" and "Italic" as words in it), cell height, underline,
  // strikeout. A cell height of 0 gives the platform's default height of a
  // fixed-pitch font.
  static QFont BuildFont(const QFont& base, const QString& face, const QString& style,
                         int cellHeight, bool underline, bool strikeout);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void TypeCharacter(char32_t c);
  bool IsWindowKey(const QKeySequence& keys) const;

  CQELCOMM& comm_;
  Profile& profile_;
  int localEcho_ = 0;
  int binaryOutput_ = 0;
  int ansiOff_ = 0;
  int strikeout_ = 0;
  int underline_ = 0;
  QString faceName_;
  QString sizeText_;
  // The size in points of the platform's fixed-pitch font, what SizeText
  // gives while the profile holds no usable size.
  QString standardSizeText_;
  // The profile held a usable size (else the platform's default height).
  bool sizeStored_ = false;
  QString styleText_;
  int dpi_ = 96;
  std::function<bool(const QKeySequence&)> windowKeys_;
};

}  // namespace qel
