#pragma once
// The open-file dialog of the terminal's file commands, behind a function
// that tests replace so that no real dialog is shown.

#include <QString>
#include <functional>

class QWidget;

namespace qel {

// What an open-file dialog asks for.
struct OpenFileRequest {
  QString filter;  // "Text Files (*.txt);;All Files (*)"
  // With mustExist, the dialog adds it to a name typed without one. Without,
  // the name comes back as typed and the caller adds it where it belongs
  // (WithDefaultExtension: never to the name of a file that exists).
  QString defaultSuffix;
  bool mustExist = true;  // false: a new name may be typed
};

class FileChooser {
 public:
  // Returns the chosen full path, or an empty string when cancelled.
  using Function = std::function<QString(QWidget* parent, const OpenFileRequest& request)>;

  // The real dialog: an open dialog (not a save dialog), no preset name.
  static QString Ask(QWidget* parent, const OpenFileRequest& request);
};

}  // namespace qel
