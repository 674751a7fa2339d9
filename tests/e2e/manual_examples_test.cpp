// The manual's qelterm-cli examples run as written: each operation names
// the device it talks to, and those on the demo board succeed.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/cli_process.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// Entities are replaced in turn with "&amp;" last, so "&amp;lt;" becomes "&lt;" and not "<"; each
// search resumes after the inserted text, so "&amp;amp;" gives "&amp;" in one pass.
std::string Unescape(std::string s) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&quot;", "\""},
                                 {"&lt;", "<"},
                                 {"&gt;", ">"},
                                 {"&amp;", "&"}}) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
      s.replace(at, from.size(), to);
    }
  }
  return s;
}

// Every "qelterm-cli ..." line of the manual's code: <code> spans and the
// lines of <pre> blocks, with the file it came from.
std::vector<std::pair<std::string, std::string>> Examples() {
  std::vector<std::pair<std::string, std::string>> examples;
  // The span text may hold no '<', so a <code> example with markup inside it is not matched here.
  const std::regex code("<code>(qelterm-cli [^<]*)</code>");
  // The lazy [\s\S]*? crosses newlines and stops at the first closing tag, so two <pre> blocks on
  // a page stay separate.
  const std::regex pre("<pre>([\\s\\S]*?)</pre>");
  for (const auto& entry : fs::directory_iterator(fs::path(QEL_SOURCE_DIR) / "docs/manual")) {
    if (entry.path().extension() != ".html") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string html = text.str();
    const std::string file = entry.path().filename().string();
    for (std::sregex_iterator m(html.begin(), html.end(), code), end; m != end; ++m) {
      examples.emplace_back(file, Unescape((*m)[1]));
    }
    for (std::sregex_iterator m(html.begin(), html.end(), pre), end; m != end; ++m) {
      std::istringstream lines(
          Unescape(std::regex_replace(std::string((*m)[1]), std::regex("<[^>]*>"), "")));
      for (std::string line; std::getline(lines, line);) {
        // Only lines that begin with the program name count, and any line holding '[' is skipped.
        if (line.rfind("qelterm-cli ", 0) == 0 && line.find('[') == std::string::npos) {
          examples.emplace_back(file, line);
        }
      }
    }
  }
  return examples;
}

// The words of a shell line; double quotes group.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

TEST(ManualExamples, OperationsNameTheirDeviceAndRunOnTheDemoBoard) {
  const std::set<std::string> operations = {"erase",  "load", "erase-load", "reset",
                                            "upload", "term", "restart"};
  // mkdtemp fills in the X's of `pattern` itself, which is why it is a writable array.
  char pattern[] = "/tmp/qelmanual.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  // Both files hold 1500 bytes, so examples that name them relative to the working directory find
  // them there.
  for (const char* name : {"firmware.bin", "firmware.def"}) {
    std::ofstream(dir / name, std::ios::binary) << std::string(1500, '\x5A');
  }
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  ::setenv("QELTERM_PROFILE", (dir / "profile.ini").c_str(), 1);
  const auto examples = Examples();
  ASSERT_FALSE(examples.empty());
  int ran = 0;
  for (const auto& [file, line] : examples) {
    SCOPED_TRACE(file + ": " + line);
    std::vector<std::string> words = Words(line);
    // CliProcess is given the arguments only, not the program name.
    words.erase(words.begin());  // the program
    std::string command;
    bool device = false, demo = false;
    for (size_t i = 0; i < words.size(); ++i) {
      // A station names its devices by the pattern it watches.
      if (words[i] == "--device" || words[i] == "--port" || words[i] == "--watch") device = true;
      if (words[i] == "--device" && i + 1 < words.size() && words[i + 1] == "demo") demo = true;
      // The command is the first word that names an operation.
      if (command.empty() && operations.count(words[i])) command = words[i];
    }
    if (command.empty()) continue;
    EXPECT_TRUE(device) << "an operation without --device, --port or --watch";
    // Only lines with "--device demo" are run, and a terminal is never started.
    if (!demo || command == "term") continue;
    testing::CliProcess cli(words);
    ASSERT_TRUE(cli.Started());
    EXPECT_EQ(cli.Wait(), 0) << cli.Err();
    ++ran;
  }
  // At least one demo example must have run, so the check cannot pass vacuously.
  EXPECT_GT(ran, 0);
  ::unsetenv("QELTERM_PROFILE");
  fs::current_path(before);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qel
