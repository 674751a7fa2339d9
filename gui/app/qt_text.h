#pragma once
// Text between Qt and the core: the core's strings are UTF-8, as are the
// profile's values and the channel's texts. The one place gui/ converts.

#include <QString>
#include <string>
#include <string_view>

namespace qel {

inline QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToStdString(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace qel
