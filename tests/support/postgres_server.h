#pragma once
// Debian's PostgreSQL server for tests and benchmarks: a cluster made with
// initdb in a temporary folder of its own and started with pg_ctl, with no
// TCP listener at all (listen_addresses='') and its Unix socket in that
// folder, so tests running side by side never meet. The server refuses to
// run as root: then it runs as the user "postgres" (runuser), and the
// folder is handed to that user. Stopped and removed when the object goes.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qel::test {

class PostgresServer {
 public:
  static constexpr const char* kMissing =
      "the PostgreSQL server is not installed: the shared results store tests need Debian's "
      "postgresql (scripts/install-deps.sh installs it)";

  // The folder of initdb and pg_ctl (the newest installed version), or "".
  static std::string FindBinaries() {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
      const fs::path bin = entry.path() / "bin";
      if (::access((bin / "initdb").c_str(), X_OK) == 0 &&
          ::access((bin / "pg_ctl").c_str(), X_OK) == 0) {
        found.push_back(bin.string());
      }
    }
    std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return found.empty() ? "" : found.back();
  }

  PostgresServer() : dir_("qelpg") {}
  ~PostgresServer() {
    if (started_) Stop();
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // Makes the cluster (the first time) and starts the server; false with
  // *error when it did not start (its log is in the message).
  bool Start(std::string* error) {
    if (bin_.empty()) bin_ = FindBinaries();
    if (bin_.empty()) {
      *error = kMissing;
      return false;
    }
    const std::string data = Data();
    if (!std::filesystem::exists(data)) {
      if (::geteuid() == 0) {
        const passwd* user = ::getpwnam("postgres");
        if (user == nullptr) {
          *error = "running as root, and there is no user 'postgres' to run the server";
          return false;
        }
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        if (::chown(dir_.Path().c_str(), uid_, gid_) != 0) {
          *error = "cannot hand the folder to the user 'postgres'";
          return false;
        }
      }
      if (Run({bin_ + "/initdb", "-D", data, "-U", "qel", "-A", "trust", "-E", "UTF8", "--locale=C",
               "--no-sync"}) != 0) {
        *error = "initdb failed";
        return false;
      }
    }
    const std::string options =
        "-c listen_addresses='' -k " + dir_.Path().string() + " -c fsync=off -c max_connections=60";
    if (Run({bin_ + "/pg_ctl", "-D", data, "-o", options, "-l", Log(), "-w", "-t", "60",
             "start"}) != 0) {
      *error = "pg_ctl start failed; see " + Log();
      return false;
    }
    started_ = true;
    return true;
  }

  void Stop() {
    Run({bin_ + "/pg_ctl", "-D", Data(), "-m", "fast", "-w", "-t", "60", "stop"});
    started_ = false;
  }

  // A libpq URI of the database "postgres" through the socket, user qel.
  std::string Uri() const {
    return "postgresql:///postgres?host=" + dir_.Path().string() + "&user=qel";
  }
  // A folder of the test's own (made by the test's user), for its files.
  const TempDir& Folder() const { return own_; }

 private:
  std::string Data() const { return (dir_.Path() / "data").string(); }
  std::string Log() const { return (dir_.Path() / "server.log").string(); }

  // Runs a server program, as the user postgres when running as root; its
  // exit status.
  int Run(std::vector<std::string> args) const {
    if (uid_ != 0) {
      args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // The server's output goes to its log, not into the test's.
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir dir_;
  TempDir own_{"qelpgfiles"};
  std::string bin_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool started_ = false;
};

}  // namespace qel::test
