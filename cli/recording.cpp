#include "cli/recording.h"

#include <cstdio>

#include "cli/command_line.h"
#include "core/app/profile.h"
#include "core/results/store_location.h"
#include "core/serial/qel_comm.h"

namespace qel::cli {
namespace {

std::unique_ptr<results::Recorder> g_recorder;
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
  return *problem +
         (cl.results ? "" : " (the profile's [Results] Store; --no-record runs without a record)");
}

RecordingScope::~RecordingScope() {
  if (g_recorder) g_recorder->Close();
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

ParentScope::ParentScope(const std::string& id) : previous_(t_parentId) {
  t_parentId = id;
}

ParentScope::~ParentScope() {
  t_parentId = previous_;
}

}  // namespace qel::cli
