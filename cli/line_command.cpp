#include "cli/line_command.h"

#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "cli/command_line.h"
#include "cli/interrupt_watch.h"
#include "cli/line_display.h"
#include "core/app/board_limits.h"
#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/app/service_ui.h"
#include "core/app/strings.h"
#include "core/flash/board_request.h"
#include "core/flash/download_file.h"
#include "core/line/device_watcher.h"
#include "core/line/line_run.h"
#include "core/line/sha256.h"
#include "core/net/net_address.h"
#include "core/serial/qel_comm.h"

namespace qel::cli {
namespace {

using line::BoardState;
using line::Operation;
using line::Outcome;
using Clock = std::chrono::steady_clock;

// A device that appeared may need a moment before it opens.
constexpr int kStationOpenRetryMs = 2000;
// ... and may still be starting up: the line must be quiet this long first.
constexpr int kStationQuietMs = 500;
// Progress lines are redrawn at most this often.
constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);

// Device and file names may hold control bytes: they are shown escaped.
void Say(const std::string& text) {
  std::fprintf(stderr, "qelterm-cli: %s\n", LineDisplay::Printable(text).c_str());
  std::fflush(stderr);
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  (void)stream;
  return false;
#else
  return ::isatty(::fileno(stream)) != 0;
#endif
}

// The width of the terminal on stderr, 0 when unknown.
size_t Columns() {
#ifdef _WIN32
  return 0;
#else
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
#endif
}

// The same file under two names (a link, a relative path) is the same board,
// and so is a server's port whatever the scheme or the case of the host.
std::string Canonical(const std::string& device) {
  if (net::NetAddress address; net::ParseNetAddress(device, &address)) {
    std::string host = address.host;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "[" + host + "]:" + std::to_string(address.port);
  }
  std::error_code error;
  std::filesystem::path path = std::filesystem::canonical(device, error);
  return error ? device : path.string();
}

// The file's bytes; null (after saying why) when it cannot be read whole.
std::shared_ptr<const std::vector<uint8_t>> ReadWholeFile(const std::string& file) {
  DownloadFile download;
  switch (download.Open(file)) {
    case DownloadFile::Opened::Ok:
    case DownloadFile::Opened::Empty:  // the command decides
      break;
    case DownloadFile::Opened::TooLarge:
      Say(TooLargeText(file, download.Size()));
      return nullptr;
    case DownloadFile::Opened::Failed:
      Say(FailedToOpenText(file, download.Error()));
      return nullptr;
  }
  auto image = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(download.Size()));
  if (!download.Read(0, image->size(), image->data())) {
    Say(FailedToOpenText(file, download.Error()));
    return nullptr;
  }
  return image;
}

}  // namespace

LineCommand::LineCommand(const CommandLine& commandLine, Profile& profile)
    : cl_(commandLine), profile_(profile) {}

bool LineCommand::Handles(const CommandLine& cl) {
  return kServiceCommands.Has(cl.command) && (cl.devices.size() > 1 || cl.watch || cl.report);
}

bool LineCommand::Prepare(int* status) {
  *status = kExitUsage;
  if (cl_.report && !line::LineReport::Available()) {
    Say("--report is not available in this build (it was made without nlohmann-json)");
    return false;
  }
  if (!ListDevices()) return false;
  FillSettings();
  // A file that cannot be sent and a report that cannot be written are bad
  // input: said before any board is touched.
  if (!ReadImage(status) || !CheckReportPath()) return false;
  *status = kExitOk;
  return true;
}

bool LineCommand::ListDevices() {
  devices_ = cl_.devices;
  if (devices_.empty() && !cl_.watch) {
    const std::optional<std::string> device = ProfileDevice();
    if (!device) return false;
    devices_.push_back(*device);
  }
  std::map<std::string, std::string> seen;
  for (const std::string& device : devices_) {
    const std::string key = Canonical(device);
    if (auto [at, added] = seen.emplace(key, device); !added) {
      Say("the devices '" + at->second + "' and '" + device + "' are the same board");
      return false;
    }
  }
  return true;
}

std::optional<std::string> LineCommand::ProfileDevice() const {
  // One board named by its COM number (--port or the profile's), mapped
  // as a single board's run maps it.
  const int port = cl_.port.value_or(
      profile_.GetProfileIntA(keys::kTermi, keys::kComPort, keys::kComPortDefault));
  if (port < 1 || port > 255) {
    Say("the profile's COM port number " + std::to_string(port) +
        " is not valid; give --port or --device");
    return std::nullopt;
  }
  SilentUi silent;
  CQELCOMM comm(profile_, silent);
  comm.SetPortNumber(static_cast<short>(port));
  return comm.DevicePath();
}

void LineCommand::FillSettings() {
  const Command c = cl_.command;
  settings_.operation = c == Command::Erase   ? Operation::Erase
                        : c == Command::Load  ? Operation::Load
                        : c == Command::Reset ? Operation::Reset
                                              : Operation::EraseLoad;
  settings_.yes = cl_.yes;
  const ProfileDefaults defaults = ReadProfileDefaults(profile_);
  settings_.secure = cl_.secure.value_or(defaults.secure);
  settings_.resetString = cl_.resetString.value_or(defaults.resetString);
  settings_.portSettings = cl_.settings.value_or(
      profile_.GetProfileStringA(keys::kTermi, keys::kPortSettings, keys::kPortSettingsDefault));
  settings_.flowControl = cl_.flow.value_or(0);
  settings_.maxRunning = cl_.maxBoards.value_or(line::kDefaultMaxRunning);
  const bool erases = c == Command::Erase || c == Command::EraseLoad;
  settings_.timeLimitSeconds = cl_.timeoutSeconds.value_or(erases ? kEraseTimeLimitSeconds : 0);
  settings_.openRetryMs = cl_.watch ? kStationOpenRetryMs : 0;
  if (cl_.watch) settings_.quietMs = kStationQuietMs;
  header_.operation = settings_.operation;
  header_.started = std::chrono::system_clock::now();
}

bool LineCommand::ReadImage(int* status) {
  const Command c = cl_.command;
  if (c == Command::Reset) return true;
  if (c == Command::Erase && cl_.length) {
    settings_.eraseLength = *cl_.length;
    return true;
  }
  std::string file = cl_.file.value_or("");
  if (c == Command::Erase && file.empty()) {
    // Like the flash bar: the current download file of the profile's list.
    file = ReadProfileDefaults(profile_).currentFile;
  }
  if (file.empty()) {
    Say(std::string(LoadString(ids::kNoFileToDownload)));
    return false;
  }
  std::shared_ptr<const std::vector<uint8_t>> image = ReadWholeFile(file);
  if (!image) return false;
  if (image->empty() && c != Command::Erase) {
    // Bad input, refused before any board: a load of nothing would be
    // reported as a success on every board.
    Say(EmptyFileText(file));
    *status = kExitUsage;
    return false;
  }
  settings_.file = file;
  settings_.image = image;
  if (c == Command::Erase) settings_.eraseLength = EraseLengthFor(image->size());
  header_.file = file;
  header_.size = image->size();
  header_.sha256 = line::Sha256::Hex(image->data(), image->size());
  return true;
}

bool LineCommand::CheckReportPath() const {
  if (!cl_.report) return true;
  namespace fs = std::filesystem;
  const std::string& report = *cl_.report;
  const fs::path path(report);
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::exists(status)) {
    const char* what = fs::is_directory(status)                                     ? "a folder"
                       : fs::is_character_file(status) || fs::is_block_file(status) ? "a device"
                       : fs::is_fifo(status)                                        ? "a FIFO"
                       : fs::is_socket(status)                                      ? "a socket"
                       : !fs::is_regular_file(status) ? "not a regular file"
                                                      : nullptr;
    if (what != nullptr) {
      Say("the report '" + LineDisplay::Printable(report) + "' is " + what +
          "; give a new or regular file");
      return false;
    }
    if (!settings_.file.empty() && fs::equivalent(path, settings_.file, error)) {
      Say("the report '" + LineDisplay::Printable(report) + "' is the download file '" +
          LineDisplay::Printable(settings_.file) + "' itself");
      return false;
    }
    return true;
  }
  // A name that ends in a separator names a folder.
  if (!report.empty() && (report.back() == '/' || report.back() == '\\')) {
    Say("the report '" + LineDisplay::Printable(report) + "' names a folder, not a file");
    return false;
  }
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const fs::file_status folderStatus = fs::status(folder, error);
  if (!fs::exists(folderStatus)) {
    Say("the folder '" + LineDisplay::Printable(folder.string()) + "' of the report '" +
        LineDisplay::Printable(report) + "' does not exist");
    return false;
  }
  if (!fs::is_directory(folderStatus)) {
    Say("the report '" + LineDisplay::Printable(report) + "' is not in a folder: '" +
        LineDisplay::Printable(folder.string()) + "' is no folder");
    return false;
  }
  return true;
}

void LineCommand::WriteReport(const std::vector<BoardState>& boards, bool last) {
  if (!cl_.report) return;
  std::string error;
  if (!line::LineReport::Write(*cl_.report, header_, boards, &error)) {
    // Said once; the final write is tried all the same.
    if (!reportFailed_ || last) Say(error);
    reportFailed_ = true;
  } else if (last) {
    reportFailed_ = false;
  }
}

int LineCommand::Run() {
  int status = 0;
  if (!Prepare(&status)) return status;
  return cl_.watch ? RunStation() : RunDevices();
}

int LineCommand::RunDevices() {
  line::LineRun run(settings_, profile_);
  LineDisplay display(stderr, IsTerminal(stderr), cl_.quiet, Columns());
  InterruptWatch interrupt([&run] { run.CancelAll(); });
  for (const std::string& device : devices_) run.Start(device);

  auto lastDraw = Clock::now() - kRedrawPeriod;
  while (run.RunningCount() > 0) {
    run.WaitForChange();
    // Changes that come faster than the redraw period are shown together.
    const auto next = lastDraw + kRedrawPeriod;
    while (Clock::now() < next && run.RunningCount() > 0) run.WaitForChange(next);
    display.Update(run.Boards());
    lastDraw = Clock::now();
  }
  run.TakeEnded();
  const std::vector<BoardState> boards = run.Boards();
  display.Update(boards);
  std::fputs(LineDisplay::Summary(boards).c_str(), stdout);
  std::fflush(stdout);
  WriteReport(boards, true);

  if (run.Cancelled()) return kExitCancelled;
  for (const BoardState& b : boards) {
    if (b.outcome != Outcome::Done) return kExitFailed;
  }
  return reportFailed_ ? kExitFailed : kExitOk;
}

int LineCommand::RunStation() {
  line::LineRun run(settings_, profile_);
  // What the watchers saw: a device (appeared or gone), or a watched folder
  // that went away or came back.
  struct Event {
    std::string path;
    bool appeared;
    bool folder;
    size_t watcher;  // which pattern saw it
  };
  std::mutex mutex;
  std::deque<Event> events;
  auto post = [&](Event event) {
    {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    }
    run.Wake();
  };
  std::vector<std::unique_ptr<line::DeviceWatcher>> watchers;
  for (const std::string& pattern : cl_.watches) {
    auto watcher = std::make_unique<line::DeviceWatcher>(pattern);
    const size_t index = watchers.size();
    std::string error;
    if (!watcher->Start(
            [&post, index](const std::string& path, bool appeared) {
              post({path, appeared, false, index});
            },
            &error,
            [&post, index](const std::string& folder, bool present) {
              post({folder, present, true, index});
            })) {
      Say(error);
      return kExitUsage;
    }
    watchers.push_back(std::move(watcher));
  }
  InterruptWatch interrupt([&run] { run.CancelAll(); });
  if (!cl_.quiet) {
    for (const auto& watcher : watchers) {
      std::string present;
      for (const std::string& p : watcher->Present()) present += " " + LineDisplay::Printable(p);
      Say("watching " + LineDisplay::Printable(watcher->Pattern()) +
          " for new devices (Ctrl+C ends)");
      if (!present.empty()) Say("present at the start, left alone:" + present);
    }
  }

  const int limit = cl_.watchCount.value_or(0);
  int started = 0, ended = 0;
  std::set<std::string> again;           // appeared again while still running
  std::map<std::string, size_t> seenBy;  // present devices: the pattern that saw them first
  std::vector<BoardState> finished;
  auto start = [&](const std::string& device) {
    if (limit > 0 && started >= limit) return;
    if (run.Start(device) < 0) return;
    ++started;
    if (!cl_.quiet) {
      Say(LineDisplay::Printable(device) + ": " + line::OperationName(settings_.operation));
    }
  };

  for (;;) {
    std::deque<Event> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(events);
    }
    for (const auto& [device, appeared, folder, watcher] : taken) {
      if (!folder && appeared) {
        // Two patterns that both match a device see it appear once each:
        // one board.
        const auto [at, added] = seenBy.emplace(device, watcher);
        if (!added && at->second != watcher) continue;
        at->second = watcher;
      } else if (!folder) {
        seenBy.erase(device);
      }
      if (folder) {
        // Said even with --quiet: a station that flashes nothing must say why.
        Say(appeared
                ? "the folder " + LineDisplay::Printable(device) + " is back; watching it again"
                : "the folder " + LineDisplay::Printable(device) +
                      " went away; waiting for it to come back");
      } else if (!appeared) {
        again.erase(device);
      } else if (run.IsRunning(device)) {
        again.insert(device);
      } else {
        start(device);
      }
    }
    for (const BoardState& board : run.TakeEnded()) {
      ++ended;
      finished.push_back(board);
      std::fputs(LineDisplay::EndLine(board).c_str(), stdout);
      std::fflush(stdout);
      WriteReport(finished, false);
      if (again.erase(board.device) != 0) start(board.device);
    }
    if (run.RunningCount() == 0 && (run.Cancelled() || (limit > 0 && ended >= limit))) break;
    run.WaitForChange();
  }
  for (const auto& watcher : watchers) watcher->Stop();
  WriteReport(finished, true);

  int failed = 0, cancelled = 0;
  for (const BoardState& b : finished) {
    failed += b.outcome == Outcome::Failed ? 1 : 0;
    cancelled += b.outcome == Outcome::Cancelled ? 1 : 0;
  }
  if (failed > 0 || reportFailed_) return kExitFailed;
  // A board cut off by Ctrl+C was not done.
  return cancelled > 0 ? kExitCancelled : kExitOk;
}

}  // namespace qel::cli
