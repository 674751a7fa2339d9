/*
 * Checks the About dialog's version, memory and disk lines against a fake SystemInfo whose two
 * optional figures each case sets, and against the real SystemInfo of the machine running the
 * test. Version parts are passed to the constructor, or left out to get the version the program
 * was built as. Each label is found by its object id through the shared fixture.
 */
#include "gui/dialogs/about_dialog.h"

#include <QLabel>

#include "tests/gui/dialogs/dialog_fixture.h"

namespace qel {
namespace {

// Returns whatever the test stored; an empty optional makes the dialog show Unavailable for that
// line.
class FakeSystem : public SystemInfo {
 public:
  std::optional<uint64_t> AvailableMemory() const override { return memory; }
  std::optional<DiskSpace> CurrentDiskSpace() const override { return disk; }
  std::optional<uint64_t> memory;
  std::optional<DiskSpace> disk;
};

using AboutTest = test::DialogTest;

TEST_F(AboutTest, VersionLineShowsTheFourNumbersByTheTableFormat) {
  // The line is the first number, a dot, then the other three numbers run together with no
  // padding: {1, 0, 0, 10} gives 1, a dot, then 0, 0 and 10, which reads 1.0010.
  const struct {
    CVersionInfo::Parts parts;
    const char* line;
  } cases[] = {
      {{1, 0, 0, 10}, "QELTERM Version: 1.0010"},
      {{0, 1, 0, 0}, "QELTERM Version: 0.100"},
      {{2, 3, 4, 5}, "QELTERM Version: 2.345"},
      {{65535, 65535, 0, 1}, "QELTERM Version: 65535.6553501"},
  };
  FakeSystem system;
  for (const auto& c : cases) {
    CAboutDialog about(nullptr, system, c.parts);
    EXPECT_EQ(about.windowTitle(), "About QELTerm");
    EXPECT_EQ(Control<QLabel>(&about, CAboutDialog::kVersionId)->text(), c.line);
  }
  // The second line names the program and its licence.
  CAboutDialog about(nullptr, system);
  const QString program = about.findChild<QLabel*>("program")->text();
  EXPECT_TRUE(program.contains("QELTerm") && program.contains("MIT licence"))
      << program.toStdString();
  // The program's own version is the one it was built as.
  CAboutDialog built(nullptr, system);
  const auto v = CVersionInfo::BuiltVersion();
  EXPECT_EQ(Control<QLabel>(&built, CAboutDialog::kVersionId)->text(),
            QStringLiteral("QELTERM Version: %1.%2%3%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]));
}

TEST_F(AboutTest, FiguresAreWholeKilobytesIn64Bits) {
  const uint64_t GiB = 1ull << 30;
  // Byte counts are divided by 1024 and truncated. 2 GiB plus 1023 bytes gives 2097152 KB, and
  // 1023 bytes gives 0 KB. 8192 GiB gives 8589934592 KB, which is too large for 32 bits.
  const struct {
    std::optional<uint64_t> memory;
    std::optional<DiskSpace> disk;
    const char* memoryLine;
    const char* diskLine;
  } cases[] = {
      {2 * GiB + 1023, DiskSpace{2 * GiB, "C"}, "2097152 KB", "2097152 KB Free on C:"},
      {64 * GiB, DiskSpace{8192 * GiB + 512, "/home"}, "67108864 KB",
       "8589934592 KB Free on /home:"},
      {1023, DiskSpace{0, "/"}, "0 KB", "0 KB Free on /:"},
      {std::nullopt, std::nullopt, "Unavailable", "Unavailable"},
  };
  for (const auto& c : cases) {
    FakeSystem system;
    system.memory = c.memory;
    system.disk = c.disk;
    CAboutDialog about(nullptr, system, {1, 0, 0, 10});
    EXPECT_EQ(Control<QLabel>(&about, CAboutDialog::kMemoryId)->text(), c.memoryLine);
    EXPECT_EQ(Control<QLabel>(&about, CAboutDialog::kDiskId)->text(), c.diskLine);
  }
}

TEST_F(AboutTest, ThisMachineReportsItsMemoryAndTheMountPointOfTheCurrentFolder) {
  const SystemInfo system;
  const auto memory = system.AvailableMemory();
  ASSERT_TRUE(memory.has_value());
  EXPECT_GT(*memory, 0u);
  const auto disk = system.CurrentDiskSpace();
  ASSERT_TRUE(disk.has_value());
  ASSERT_FALSE(disk->where.empty());
  // Only holds on a system whose current folder lies on a mount point that starts with a slash.
  EXPECT_EQ(disk->where.front(), '/');
  CAboutDialog about(nullptr, system);
  const QString line = Control<QLabel>(&about, CAboutDialog::kDiskId)->text();
  EXPECT_TRUE(
      line.endsWith(QStringLiteral(" KB Free on %1:").arg(QString::fromStdString(disk->where))))
      << line.toStdString();
}

}  // namespace
}  // namespace qel
