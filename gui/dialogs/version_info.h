#pragma once
// CVersionInfo: the program's file version as text. The four numbers are
// the project's version, built into the program.

#include <QString>
#include <array>
#include <initializer_list>

namespace qel {

class CVersionInfo {
 public:
  using Parts = std::array<unsigned, 4>;  // major, minor, build, revision

  // The version this program was built as.
  static Parts BuiltVersion();

  explicit CVersionInfo(Parts parts = BuiltVersion());

  // The format (string 112, "%u.%u%u%u") applied to the four parts:
  // 1.0.0.10 gives "1.0010".
  const QString& FileVersion() const { return fileVersion_; }
  const QString& Format() const { return format_; }

 private:
  QString format_;
  QString fileVersion_;
};

// Fills the conversions of a string-table format (%u, %lu, %d, %c, ...) in
// order with the given texts; "%%" stands for "%". Missing texts leave
// nothing, so a figure is never read from elsewhere.
QString FillFormat(const QString& format, std::initializer_list<QString> args);

}  // namespace qel
