/*
 * Turns four version numbers into text by filling a string-table format, or "%u,%u,%u,%u" when the
 * stored format is empty. Each version macro the build leaves undefined becomes 0.
 */
#include "gui/dialogs/version_info.h"

#include "core/app/strings.h"
#include "gui/app/qt_text.h"

#ifndef QELTERM_VERSION_MAJOR
#define QELTERM_VERSION_MAJOR 0
#endif
#ifndef QELTERM_VERSION_MINOR
#define QELTERM_VERSION_MINOR 0
#endif
#ifndef QELTERM_VERSION_PATCH
#define QELTERM_VERSION_PATCH 0
#endif
#ifndef QELTERM_VERSION_TWEAK
#define QELTERM_VERSION_TWEAK 0
#endif

namespace qel {

// Scans the format once. Ordinary characters and a lone trailing % are copied, and %% gives one %.
// Any other % swallows everything up to the next d, i, u, c, s, x or X and is replaced by the next
// text. For example, "v%u.%02u" with {"1","5"} gives "v1.5", because the width is dropped.
QString FillFormat(const QString& format, std::initializer_list<QString> args) {
  QString out;
  auto next = args.begin();
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format[i];
    if (c != QLatin1Char('%') || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    if (format[i + 1] == QLatin1Char('%')) {
      out += c;
      ++i;
      continue;
    }
    // Skip flags, width and length up to the conversion letter.
    qsizetype j = i + 1;
    while (j < format.size() && !QStringLiteral("diucsxX").contains(format[j])) ++j;
    if (next != args.end()) out += *next++;
    i = j;
  }
  return out;
}

CVersionInfo::Parts CVersionInfo::BuiltVersion() {
  return {QELTERM_VERSION_MAJOR, QELTERM_VERSION_MINOR, QELTERM_VERSION_PATCH,
          QELTERM_VERSION_TWEAK};
}

CVersionInfo::CVersionInfo(Parts parts) {
  const std::string_view stored = LoadString(ids::kVersionFormat);
  format_ = stored.empty() ? QStringLiteral("%u,%u,%u,%u") : ToQString(stored);
  fileVersion_ = FillFormat(format_, {QString::number(parts[0]), QString::number(parts[1]),
                                      QString::number(parts[2]), QString::number(parts[3])});
}

}  // namespace qel
