/*
 * Keeps one recorder for the whole process in g_recorder. RecordingScope's constructor builds it
 * from the profile and the command line, and its destructor closes and drops it. In between,
 * Record and ProgramRecorder reach it; outside that span they do nothing or return null. StartOf
 * fills in a record's start from the port and from this thread's parent id, which ParentScope sets
 * for its lifetime. Problem reads the same settings without making a recorder, so a bad store can
 * be reported before a board is touched.
 */
#include "cli/recording.h"

#ifndef _WIN32
#include <poll.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/cli_ui.h"
#include "cli/command_line.h"
#include "core/app/profile.h"
#include "core/results/store_location.h"
#include "core/serial/qel_comm.h"
#ifndef _WIN32
#include "core/serial/self_pipe.h"
#endif

namespace qel::cli {
namespace {

#ifndef _WIN32
// After a Ctrl+C that ended the command, the wait is at most this long.
constexpr int kEarlierGraceMs = 1000;
#endif

std::unique_ptr<results::Recorder> g_recorder;
// Each thread has its own parent id, which stays empty until a ParentScope on that thread sets it.
thread_local std::string t_parentId;

}  // namespace

RecordingScope::RecordingScope(const CommandLine& cl, const Profile& profile) {
  results::RecorderSettings settings =
      results::ReadRecorderSettings(profile, cl.results, cl.noRecord, cl.station);
  g_recorder =
      std::make_unique<results::Recorder>(std::move(settings), [](const std::string& text) {
        std::fprintf(stderr, "qelterm-cli: %s\n", text.c_str());
        std::fflush(stderr);
      });
}

std::optional<std::string> RecordingScope::Problem(const CommandLine& cl, const Profile& profile) {
  const results::RecorderSettings settings =
      results::ReadRecorderSettings(profile, cl.results, cl.noRecord, cl.station);
  if (!settings.enabled) return std::nullopt;
  const auto problem = results::CheckStorePath(settings.location, cl.file.value_or(""));
  if (!problem) return std::nullopt;
  // The hint about the profile's store is added only when the path did not come from --results.
  return *problem +
         (cl.results ? "" : " (the profile's [Results] Store; --no-record runs without a record)");
}

RecordingScope::~RecordingScope() {
  if (!g_recorder) return;
#ifdef _WIN32
  g_recorder->Close(results::Recorder::kCloseLimit);
#else
  // Ctrl+C ends the wait for the store. One that came before (and ended
  // the command) leaves the store a moment to take what the command
  // recorded.
  const bool earlier = CliUi::Interrupted();
  SelfPipe stop;
  stop.Open();
  results::Recorder* recorder = g_recorder.get();
  // The watcher runs while Close blocks. After an earlier Ctrl+C it polls only the stop pipe, for
  // up to kEarlierGraceMs, and a timeout (ready 0) stops the wait. Otherwise it polls both pipes
  // with no limit and stops the wait only when the interrupt pipe is readable. Waking the stop
  // pipe after Close ends either poll, so join returns.
  std::thread watch([recorder, &stop, earlier] {
    pollfd fds[2] = {{stop.ReadFd(), POLLIN, 0}, {CliUi::InterruptFd(), POLLIN, 0}};
    int ready;
    while ((ready = ::poll(fds, earlier ? 1 : 2, earlier ? kEarlierGraceMs : -1)) < 0 &&
           errno == EINTR) {
    }
    if (earlier ? ready == 0 : (fds[1].revents & POLLIN) != 0) recorder->StopWaiting();
  });
  g_recorder->Close(results::Recorder::kCloseLimit);
  stop.Wake();
  watch.join();
#endif
  // Dropped only after Close has returned, so a Record call from then on does nothing.
  g_recorder.reset();
}

results::Recorder* ProgramRecorder() {
  return g_recorder.get();
}

void Record(results::ResultRecord record) {
  if (g_recorder) g_recorder->Append(std::move(record));
}

results::RecordStart StartOf(const std::string& operation, const CQELCOMM& comm) {
  results::RecordStart start;
  start.operation = operation;
  start.devicePath = comm.DevicePath();
  start.device = comm.DeviceOverride().empty() ? start.devicePath : comm.DeviceOverride();
  start.parentId = t_parentId;
  return start;
}

// The outer id is kept and put back by the destructor, so scopes that nest restore in reverse
// order.
ParentScope::ParentScope(const std::string& id) : previous_(t_parentId) {
  t_parentId = id;
}

ParentScope::~ParentScope() {
  t_parentId = previous_;
}

}  // namespace qel::cli
