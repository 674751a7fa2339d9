// The same fault ends the same way whichever face runs the operation: one
// board (`--device D erase-load F`), one of several (`--device D --device
// G`), the station (`--watch`) and a script (`run`). For each fault the exit
// status and the reason text agree; the reason is read where each face puts
// it (stderr for one board and a script, the JSON report for the runs on
// many boards).

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/cli_process.h"
#include "tests/support/qelsim_test.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CliProcess;

enum class Face { One, Several, Station, Script };

const char* FaceName(Face face) {
  switch (face) {
    case Face::One:
      return "one board";
    case Face::Several:
      return "one of several";
    case Face::Station:
      return "station";
    case Face::Script:
      break;
  }
  return "script";
}

struct FaultCase {
  const char* name;
  std::vector<std::string> boardOptions;  // qelsim's
  std::string operation;                  // load, erase-load
  std::vector<std::string> options;       // qelterm-cli's, before the operation
  bool missingFile = false;
  bool interrupt = false;  // Ctrl+C once the operation runs
  int status;
  std::string reason;  // a part of the reason text every face gives
};

class CliFaces : public test::QelsimTest {
 protected:
  CliFaces() : QelsimTest("qelfaces") {}
  void SetUp() override {
    QelsimTest::SetUp();
    std::ofstream(profile_) << "";
    std::ofstream(dir_ / "flash.lua") << "local op, file = arg[1], arg[2]\n"
                                         "qel.log('begins')\n"
                                         "assert(qel[op:gsub('-', '_')](file))\n";
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the case on the face; returns the exit status and sets *reason.
  int Run(const FaultCase& c, Face face, std::string* reason) {
    const std::string tag = std::string(FaceName(face)) + "-" + c.name;
    const std::string image = PathOf(c.missingFile ? "missing.bin"
                                     : c.interrupt ? "big.bin"
                                                   : "fw.bin");
    const std::string report = PathOf("report.json");
    fs::remove(report);
    std::vector<std::string> args{"--profile", profile_};
    std::vector<std::unique_ptr<test::QelsimBoard>> boards;
    auto start = [&](std::vector<std::string> options, const std::string& link) {
      options.insert(options.end(), c.boardOptions.begin(), c.boardOptions.end());
      if (!link.empty()) options.insert(options.end(), {"--link", link});
      boards.push_back(std::make_unique<test::QelsimBoard>(options));
      EXPECT_TRUE(boards.back()->Started()) << boards.back()->Err();
      return boards.back()->Device();
    };
    std::string device;
    const std::vector<std::string> paced =
        c.interrupt ? std::vector<std::string>{"--baud", "115200"} : std::vector<std::string>{};
    const std::string watched = PathOf("st-" + std::string(c.name));
    switch (face) {
      case Face::One:
      case Face::Script:
        device = start(paced, "");
        args.insert(args.end(), {"--device", device});
        break;
      case Face::Several: {
        device = start(paced, "");
        auto good = std::make_unique<test::QelsimBoard>(paced);
        args.insert(args.end(), {"--device", device, "--device", good->Device()});
        boards.push_back(std::move(good));
        args.insert(args.end(), {"--report", report});
        break;
      }
      case Face::Station:
        fs::create_directories(watched);
        args.insert(args.end(),
                    {"--watch", watched + "/qel*", "--watch-count", "1", "--report", report});
        break;
    }
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (face == Face::Script) {
      args.insert(args.end(), {"run", PathOf("flash.lua"), c.operation, image});
    } else {
      args.insert(args.end(), {c.operation, image});
    }
    CliProcess cli(args);
    if (face == Face::Station && !c.missingFile) {
      EXPECT_TRUE(cli.ReadErrorUntil([](const std::string& err) {
        return err.find("watching") != std::string::npos;
      })) << tag
          << cli.Err();
      device = watched + "/qel1";
      start(paced, device);
    }
    if (c.interrupt) {
      // The operation has begun: the port is open and the board is being
      // asked; a second later it is erasing or loading.
      const std::string begun = face == Face::Script    ? "begins"
                                : face == Face::Station ? device + ": "
                                : face == Face::One     ? "Block mode"
                                                        : "Flash Memory";
      EXPECT_TRUE(cli.ReadErrorUntil([&](const std::string& err) {
        return err.find(begun) != std::string::npos;
      })) << tag
          << cli.Err();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      cli.Signal(SIGINT);
    }
    const int status = cli.Wait();
    *reason = cli.Err();
    if ((face == Face::Several || face == Face::Station) && !c.missingFile) {
      std::ifstream in(report);
      const json r = json::parse(in, nullptr, false);
      reason->clear();
      if (r.is_object()) {
        for (const json& b : r["boards"]) {
          if (b["device"] == device) *reason = b["message"].get<std::string>();
        }
      }
      EXPECT_FALSE(reason->empty()) << tag << ": no entry for " << device << " in " << r.dump();
    }
    return status;
  }
};

TEST_F(CliFaces, EveryFaceEndsAFaultTheSameWayForTheSameReason) {
  WriteImage("fw.bin", 5000);
  // A paced board takes seconds over this one: Ctrl+C comes in the middle.
  WriteImage("big.bin", 200 * 1024);
  const std::vector<FaultCase> cases = {
      {"not-clear",
       {"--fault", "not-clear:1"},
       "erase-load",
       {},
       false,
       false,
       1,
       "QEL: Flash memory not clear"},
      {"block",
       {"--fault", "program-error:2:-1:0"},
       "load",
       {},
       false,
       false,
       1,
       "QEL: Programming error"},
      {"silent",
       {"--fault", "silence-after:3"},
       "load",
       {"--yes", "--timeout", "2"},
       false,
       false,
       1,
       "no answer to block 3 of 5 within 2 s"},
      {"missing-file", {}, "load", {}, true, false, 2, "missing.bin"},
      {"ctrl-c", {}, "erase-load", {}, false, true, 3, "erase-load cancelled"},
  };
  std::vector<Face> faces{Face::One, Face::Several, Face::Station};
#ifdef QEL_HAVE_LUA
  faces.push_back(Face::Script);
#endif
  for (const FaultCase& c : cases) {
    for (Face face : faces) {
      SCOPED_TRACE(std::string(c.name) + " / " + FaceName(face));
      std::string reason;
      const int status = Run(c, face, &reason);
      // A script has begun before it names a file: the missing file fails
      // its call, not the command line.
      const int expected = face == Face::Script && c.missingFile ? 1 : c.status;
      EXPECT_EQ(status, expected) << reason;
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
  }
}

}  // namespace
}  // namespace qel
