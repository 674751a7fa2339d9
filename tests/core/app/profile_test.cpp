/*
 * Tests Profile, an INI-style settings store read through GetProfile-style calls. It covers
 * defaults, integer parsing, case-insensitive names, and how each write updates a file on disk. A
 * Profile built without a path works in memory only. Given a path, it loads the file, and each
 * write merges the change into the file's current text, keeping comments, order, line ends and
 * lines other programs added. Failed saves keep values in memory and report once through
 * TakeWriteError, while files that hold no settings are named through LoadError and never written.
 */
#include "core/app/profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "core/app/profile_keys.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

class ProfileFile : public ::testing::Test {
 protected:
  // mkdtemp gives each test its own directory, which TearDown removes together with everything in
  // it.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qelprofile.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "qelterm.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteFile(const std::string& text) {
    std::ofstream out(path_, std::ios::binary);
    out << text;
  }
  std::string ReadFile() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  std::string path_;
};

TEST(Profile, EmptyProfileGivesEveryReadersDefault) {
  Profile p;
  // Each key has a default constant, so an empty profile returns exactly the default the reader
  // passes.
  EXPECT_EQ(p.GetProfileIntA(keys::kTermi, keys::kComPort, keys::kComPortDefault), 1);
  EXPECT_EQ(p.GetProfileStringA(keys::kTermi, keys::kPortSettings, keys::kPortSettingsDefault),
            "9600,n,8,1");
  EXPECT_EQ(p.GetProfileIntA(keys::kView, keys::kAnsiOff, keys::kAnsiOffDefault), -1);
  EXPECT_EQ(p.GetProfileIntA(keys::kUpLoad, keys::kPalette, keys::kPaletteDefault), 2);
}

// Parsing skips leading blanks, takes an optional sign and decimal digits up to the first other
// character, and clamps to the int range. For example, "12abc" gives 12, "0x1F" stops at the x and
// gives 0, and "99999999999" gives 2147483647.
TEST(Profile, IntegersReadAsThePlatformParsesThem) {
  struct Case {
    const char* stored;
    int expected;
  } cases[] = {
      {"42", 42},
      {"-7", -7},
      {"+5", 5},
      {"  12", 12},
      {"\t-3", -3},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"- 4", 0},
      {"0x1F", 0},
      {"1.9", 1},
      {"2147483647", 2147483647},
      {"99999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-99999999999", -2147483647 - 1},
  };
  // Each stored text gets a new profile. The default 77 is never returned because the key exists,
  // even when its text holds no digits.
  for (const Case& c : cases) {
    Profile p;
    p.WriteProfileStringA("S", "K", c.stored);
    EXPECT_EQ(p.GetProfileIntA("S", "K", 77), c.expected) << '"' << c.stored << '"';
  }
}

TEST(Profile, RoundTripsIntsAndStringsAndIsCaseInsensitive) {
  Profile p;
  p.WriteProfileInt("Frame", "Left", -1);
  p.WriteProfileStringA("Termi", "ResetStr", "6BB6");
  p.WriteProfileStringA("UpLoad", "BMPFileName", "  spaced name  ");
  p.WriteProfileStringA("UpLoad", "Quoted", "\"q\"");
  // Section and key names match in any case, while values come back byte for byte with their
  // spaces and quotes.
  EXPECT_EQ(p.GetProfileIntA("frame", "LEFT", 0), -1);
  EXPECT_EQ(p.GetProfileStringA("TERMI", "resetstr", ""), "6BB6");
  EXPECT_EQ(p.GetProfileStringA("UpLoad", "BMPFileName", ""), "  spaced name  ");
  EXPECT_EQ(p.GetProfileStringA("UpLoad", "Quoted", ""), "\"q\"");
  EXPECT_EQ(p.GetProfileStringA("UpLoad", "Missing", "dflt"), "dflt");
}

TEST(Profile, RefusesValuesThatWouldCorruptTheFile) {
  Profile p;
  // A line break in a value, ']' in a section name or '=' in a key would change how the file
  // parses. Each such write is refused and leaves an error to take.
  EXPECT_FALSE(p.WriteProfileStringA("Termi", "ResetStr", "5AA5\n[Evil]"));
  EXPECT_FALSE(p.WriteProfileStringA("Te]rmi", "K", "v"));
  EXPECT_FALSE(p.WriteProfileStringA("Termi", "K=1", "v"));
  EXPECT_FALSE(p.TakeWriteError().empty());
  // The refused value is not kept in memory, and no [Evil] section appears from the embedded line.
  EXPECT_EQ(p.GetProfileStringA("Termi", "ResetStr", "none"), "none");
  EXPECT_EQ(p.GetProfileStringA("Evil", "", "none"), "none");
}

TEST_F(ProfileFile, HandEditsCommentsUnknownSectionsAndOrderSurviveAWrite) {
  WriteFile(
      "; my notes\n"
      "[Custom]\n"
      "Thing = 5\n"
      "\n"
      "[Termi]\n"
      "ComPort=3\n"
      "# keep me\n"
      "PortSettings = 19200,n,8,1\n"
      "\n"
      "[General]\n"
      "Color=1\n");
  {
    Profile p(path_);
    EXPECT_EQ(p.GetProfileIntA("Custom", "Thing", 0), 5);
    EXPECT_EQ(p.GetProfileStringA("Termi", "PortSettings", ""), "19200,n,8,1");
    // The key keeps its spelling from the file (ComPort=4), though it is written as COMPORT.
    EXPECT_TRUE(p.WriteProfileInt("termi", "COMPORT", 4));
    // A new key lands after its section's last entry, before the blank line that separates
    // sections.
    EXPECT_TRUE(p.WriteProfileStringA("Termi", "ResetStr", "6BB6"));
    EXPECT_TRUE(p.WriteProfileInt("General", "ToolTips", 0));
    // A section not in the file is appended at the end, after a blank line.
    EXPECT_TRUE(p.WriteProfileInt("Frame", "Top", 10));
  }
  EXPECT_EQ(ReadFile(),
            "; my notes\n"
            "[Custom]\n"
            "Thing = 5\n"
            "\n"
            "[Termi]\n"
            "ComPort=4\n"
            "# keep me\n"
            "PortSettings = 19200,n,8,1\n"
            "ResetStr=6BB6\n"
            "\n"
            "[General]\n"
            "Color=1\n"
            "ToolTips=0\n"
            "\n"
            "[Frame]\n"
            "Top=10\n");
  Profile again(path_);
  EXPECT_EQ(again.GetProfileIntA("General", "ToolTips", 1), 0);
  EXPECT_EQ(again.GetProfileIntA("Termi", "ComPort", 1), 4);
}

TEST_F(ProfileFile, AWriteKeepsWhatAnotherProgramWroteMeanwhile) {
  Profile gui(path_);
  Profile cli(path_);
  // gui loaded the file before cli's write and the hand edit changed it. Its write still keeps
  // ComPort=3 and the comment, so each write starts from the file as it is now.
  EXPECT_TRUE(cli.WriteProfileInt("Termi", "ComPort", 3));
  WriteFile(ReadFile() + "; added by hand\n");
  EXPECT_TRUE(gui.WriteProfileStringA("Termi", "ResetStr", "6BB6"));
  EXPECT_EQ(ReadFile(), "[Termi]\nComPort=3\n; added by hand\nResetStr=6BB6\n");
}

TEST_F(ProfileFile, QuotesAndBlanksReadBackAsWritten) {
  // Quotes at either end, lone quotes, edge blanks and '=' must all read back unchanged, from
  // memory and after a reload.
  const std::string values[] = {"\"", "\"\"", "\"q\"", "a\"", "\"a", " \"", "\" ", "  ", "x=y"};
  {
    Profile p(path_);
    for (size_t i = 0; i < std::size(values); ++i) {
      EXPECT_TRUE(p.WriteProfileStringA("UpLoad", "Value" + std::to_string(i), values[i]));
      EXPECT_EQ(p.GetProfileStringA("UpLoad", "Value" + std::to_string(i), "<none>"), values[i]);
    }
  }
  Profile again(path_);
  for (size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(again.GetProfileStringA("UpLoad", "Value" + std::to_string(i), "<none>"), values[i])
        << i;
  }
}

TEST_F(ProfileFile, AValueWhoseSaveFailedIsWrittenByTheNextSave) {
  struct Case {
    const char* name;
    bool otherProgramWrites;  // the file changes between the two saves
    bool sameValueAgain;      // the second write repeats the failed one
  };
  const Case cases[] = {
      {"next value", false, false},
      {"next value after another program", true, false},
      {"same value after another program", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A regular file where the folder should be: the first save fails.
    const fs::path folder = dir_ / "sub";
    // Each case starts with sub as a regular file, so the first save cannot create the folder and
    // fails.
    fs::remove_all(folder);
    std::ofstream(folder) << "x";
    const std::string path = (folder / "qelterm.ini").string();
    Profile p(path);
    EXPECT_FALSE(p.WriteProfileStringA("Termi", "ResetStr", "6BB6"));
    (void)p.TakeWriteError();

    fs::remove(folder);
    fs::create_directory(folder);
    if (c.otherProgramWrites) std::ofstream(path, std::ios::binary) << "[Termi]\nComPort=3\n";
    if (c.sameValueAgain) {
      // Repeating an unchanged value must still save, because the earlier one never reached the
      // disk.
      EXPECT_TRUE(p.WriteProfileStringA("Termi", "ResetStr", "6BB6"));
    } else {
      EXPECT_TRUE(p.WriteProfileInt("View", "LocalEcho", 0));
    }

    // A fresh load shows the failed value reached the file, together with the later value and
    // whatever another program wrote.
    Profile again(path);
    EXPECT_EQ(again.GetProfileStringA("Termi", "ResetStr", ""), "6BB6");
    if (!c.sameValueAgain) {
      EXPECT_EQ(again.GetProfileIntA("View", "LocalEcho", 1), 0);
    }
    if (c.otherProgramWrites) {
      EXPECT_EQ(again.GetProfileIntA("Termi", "ComPort", 1), 3);
    }
  }
}

TEST_F(ProfileFile, KeepsCrLfLineEndsAndTheByteOrderMark) {
  // The byte order mark stays at the front, and the added line uses CR LF like the rest.
  WriteFile("\xEF\xBB\xBF[View]\r\nLocalEcho=0\r\n");
  {
    Profile p(path_);
    EXPECT_EQ(p.GetProfileIntA("View", "LocalEcho", 1), 0);
    EXPECT_TRUE(p.WriteProfileInt("View", "CatchKeyb", 0));
  }
  EXPECT_EQ(ReadFile(), "\xEF\xBB\xBF[View]\r\nLocalEcho=0\r\nCatchKeyb=0\r\n");
}

TEST_F(ProfileFile, CreatesTheMissingFolderAndFile) {
  std::string nested = (dir_ / "a" / "b" / "qelterm.ini").string();
  // The write creates both missing folders, a and b, before the file.
  Profile p(nested);
  EXPECT_TRUE(p.WriteProfileStringA("Files", "File01", "/tmp/x.bin"));
  EXPECT_EQ(Profile(nested).GetProfileStringA("Files", "File01", ""), "/tmp/x.bin");
  EXPECT_TRUE(p.TakeWriteError().empty());
}

TEST_F(ProfileFile, UnwritableProfileKeepsValuesInMemoryAndReportsOnce) {
  // A regular file where the folder should be: no write can succeed, even as root.
  std::ofstream(dir_ / "blocker") << "x";
  std::string path = (dir_ / "blocker" / "qelterm.ini").string();
  Profile p(path);
  // The failed write still updates the value in memory.
  EXPECT_FALSE(p.WriteProfileInt("Termi", "ComPort", 5));
  EXPECT_EQ(p.GetProfileIntA("Termi", "ComPort", 1), 5);
  // The error names the blocking path, and a second failure returns no new error, so the user is
  // told once.
  std::string error = p.TakeWriteError();
  EXPECT_NE(error.find("blocker"), std::string::npos) << error;
  EXPECT_FALSE(p.WriteProfileInt("Termi", "ComPort", 6));
  EXPECT_EQ(p.TakeWriteError(), "");
  EXPECT_EQ(p.GetProfileIntA("Termi", "ComPort", 1), 6);
}

TEST_F(ProfileFile, FailedReplaceLeavesTheOldFileWhole) {
  WriteFile("[Termi]\nComPort=2\n");
  Profile p(path_);
  // A file size limit makes the write of the new contents fail part way.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // 64 bytes fits the old file but not the 200-byte value. SIGXFSZ is ignored so that writing past
  // the limit fails with an error instead of ending the process.
  small.rlim_cur = 64;
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool written = p.WriteProfileStringA("UpLoad", "BMPFileName", std::string(200, 'x'));
  // The limit and the handler are restored before any check, so later output and tests can write
  // freely.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_FALSE(p.TakeWriteError().empty());
  // The old text is intact, and the directory loop below finds no temporary file left beside it.
  EXPECT_EQ(ReadFile(), "[Termi]\nComPort=2\n");
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename(), "qelterm.ini") << "temporary file left behind";
  }
}

TEST_F(ProfileFile, RefusesFilesThatAreNotBoundedRegularFiles) {
  const std::string fifo = (dir_ / "fifo.ini").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = (dir_ / "big.ini").string();
  {
    std::ofstream out(big, std::ios::binary);
    // The header "[Termi]\nComPort=4\n" is 18 bytes, so the file is kMaxFileSize + 18 bytes, past
    // the limit.
    out << "[Termi]\nComPort=4\n" << std::string(Profile::kMaxFileSize, ';');
  }
  const std::string folder = (dir_ / "folder.ini").string();
  fs::create_directory(folder);
  const std::string linkToBig = (dir_ / "link.ini").string();
  // The link is judged by its target, so it is refused as too large rather than as a non-regular
  // file.
  fs::create_symlink(big, linkToBig);

  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {"/dev/zero", "not a regular file"}, {fifo, "not a regular file"},
      {folder, "not a regular file"},      {big, "larger than 1 MiB"},
      {linkToBig, "larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Profile p(c.path);
    EXPECT_NE(p.LoadError().find("'" + c.path + "'"), std::string::npos) << p.LoadError();
    EXPECT_NE(p.LoadError().find(c.reason), std::string::npos) << p.LoadError();
    // Refused files still give defaults, and a refused write keeps its value in memory.
    EXPECT_EQ(p.GetProfileIntA(keys::kTermi, keys::kComPort, keys::kComPortDefault), 1);
    EXPECT_FALSE(p.WriteProfileInt(keys::kTermi, keys::kComPort, 5));
    EXPECT_EQ(p.GetProfileIntA(keys::kTermi, keys::kComPort, keys::kComPortDefault), 5);
  }
  // None of the refused paths was changed by the writes: sizes and kinds are as created.
  EXPECT_EQ(fs::file_size(big), Profile::kMaxFileSize + 18);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_symlink(linkToBig));
  EXPECT_TRUE(Profile(path_).LoadError().empty());  // a missing file is fine
}

// A file given by mistake that holds no settings (binary bytes, or text of
// which no line is a section or a key) is named, not read, and never
// written; blank lines and comments alone are an empty profile.
TEST_F(ProfileFile, AFileThatHoldsNoSettingsIsNamedAndNeverWritten) {
  std::string random(200 * 1024, '\0');
  // A fixed seed makes the random bytes the same on every run.
  std::mt19937 rng(29);
  for (char& c : random) c = static_cast<char>(rng());
  // An ESC or NUL byte counts as binary. A Latin-1 byte or a form-feed line does not, and a key
  // before any section still makes a profile.
  struct Case {
    std::string name;
    std::string content;
    const char* reason;  // null: taken as a profile
  } cases[] = {
      {"random bytes", random, "binary bytes"},
      {"a NUL among settings", std::string("[Termi]\nComPort=4\n\0\n", 20), "binary bytes"},
      {"an escape among settings", "[Termi]\nComPort=4\x1b\n", "binary bytes"},
      {"prose", "Notes for the bench\r\nflash the board first\r\n", "none of its lines"},
      {"empty", "", nullptr},
      {"comments and blank lines", "; settings\n\n# of the bench\n", nullptr},
      {"settings", "[Termi]\r\nComPort=4\r\n\f\r\n", nullptr},
      {"a key before any section", "ComPort=4\n", nullptr},
      {"Latin-1 text", "[UpLoad]\nBMPFileName=/home/J\xFCrgen/a.bmp\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.content);
    Profile p(path_);
    if (!c.reason) {
      EXPECT_EQ(p.LoadError(), "");
      EXPECT_TRUE(p.WriteProfileInt(keys::kView, keys::kLocalEcho, 0));
      // A profile that loads must accept a write, and that write changes the file.
      EXPECT_NE(ReadFile(), c.content);
      continue;
    }
    EXPECT_NE(p.LoadError().find("'" + path_ + "' is not a settings file"), std::string::npos)
        << p.LoadError();
    EXPECT_NE(p.LoadError().find(c.reason), std::string::npos) << p.LoadError();
    EXPECT_NE(p.LoadError().find("kept nowhere"), std::string::npos) << p.LoadError();
    EXPECT_EQ(p.GetProfileIntA(keys::kTermi, keys::kComPort, keys::kComPortDefault), 1);
    EXPECT_FALSE(p.WriteProfileInt(keys::kTermi, keys::kComPort, 5));
    EXPECT_EQ(p.GetProfileIntA(keys::kTermi, keys::kComPort, keys::kComPortDefault), 5);
    // The load already named the file, so the refused write adds no second error.
    EXPECT_EQ(p.TakeWriteError(), "");  // named once, at start
    // The file stays byte for byte as it was.
    EXPECT_EQ(ReadFile(), c.content);
  }
}

TEST_F(ProfileFile, ASymlinkedProfileUpdatesTheLinksTarget) {
  fs::create_directory(dir_ / "dotfiles");
  const fs::path target = dir_ / "dotfiles" / "qelterm.ini";
  std::ofstream(target) << "[Termi]\nComPort=2\n";
  // The link is relative to the directory, pointing into dotfiles.
  fs::create_symlink("dotfiles/qelterm.ini", path_);
  Profile p(path_);
  // The write updates the target's text and leaves the link itself in place rather than replacing
  // it with a file.
  EXPECT_TRUE(p.WriteProfileInt("Termi", "ComPort", 3));
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(ReadFile(), "[Termi]\nComPort=3\n");
  EXPECT_EQ(Profile(target.string()).GetProfileIntA("Termi", "ComPort", 1), 3);
}

TEST_F(ProfileFile, AReadOnlyProfileIsNotReplacedAndItsFailureReportedOnce) {
  WriteFile("[Termi]\nComPort=2\n");
  // Only the file is read-only; its folder stays writable, yet the file must not be replaced.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read);
  Profile p(path_);
  EXPECT_FALSE(p.WriteProfileInt("Termi", "ComPort", 3));
  EXPECT_FALSE(p.WriteProfileInt("View", "LocalEcho", 0));
  const std::string error = p.TakeWriteError();
  EXPECT_NE(error.find(path_), std::string::npos) << error;
  EXPECT_NE(error.find("read-only"), std::string::npos) << error;
  // The second failure of the same kind adds no new error.
  EXPECT_FALSE(p.WriteProfileInt("Termi", "ComPort", 4));
  EXPECT_EQ(p.TakeWriteError(), "");
  EXPECT_EQ(ReadFile(), "[Termi]\nComPort=2\n");
  // The mode bits are unchanged by the failed writes.
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read);
}

TEST_F(ProfileFile, AWriteRemovesTemporaryFilesThatACrashLeftBehind) {
  WriteFile("[Termi]\nComPort=2\n");
  // The leftover is named like the save's own temporary files, while the unrelated backup has a
  // different name and must be kept.
  const fs::path leftover = dir_ / ".qelterm.ini.tmp-Ab12Cd";
  const fs::path unrelated = dir_ / "qelterm.ini.backup";
  std::ofstream(leftover) << "[Termi]\nCom";
  std::ofstream(unrelated) << "keep";
  Profile p(path_);
  EXPECT_TRUE(p.WriteProfileInt("Termi", "ComPort", 3));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_EQ(ReadFile(), "[Termi]\nComPort=3\n");
}

TEST(Profile, ConcurrentReadersAndWritersSeeWholeValues) {
  Profile p;
  // Writes alternate between 0 and 1 while the main thread reads. Any other value would mean a
  // torn read, and 0 is also the default before the first write.
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) p.WriteProfileInt("View", "AnsiOff", i % 2 ? 1 : 0);
  });
  for (int i = 0; i < 2000; ++i) {
    int v = p.GetProfileIntA("View", "AnsiOff", 0);
    ASSERT_TRUE(v == 0 || v == 1) << v;
  }
  writer.join();
}

TEST(Profile, DefaultPathFollowsTheEnvironment) {
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("QELTERM_PROFILE", "/x/my.ini", 1);
  // QELTERM_PROFILE is taken as the path directly, ahead of the XDG and HOME rules.
  EXPECT_EQ(Profile::DefaultPath(), "/x/my.ini");
  unsetenv("QELTERM_PROFILE");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  // An absolute XDG_CONFIG_HOME gets qelterm/qelterm.ini appended.
  EXPECT_EQ(Profile::DefaultPath(), "/cfg/qelterm/qelterm.ini");
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", "/home/u", 1);
  // A relative XDG_CONFIG_HOME is ignored, giving the same HOME/.config path as when it is unset.
  EXPECT_EQ(Profile::DefaultPath(), "/home/u/.config/qelterm/qelterm.ini");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(Profile::DefaultPath(), "/home/u/.config/qelterm/qelterm.ini");
  // HOME is put back for the tests that run after this one.
  setenv("HOME", oldHome.c_str(), 1);
}

}  // namespace
}  // namespace qel
