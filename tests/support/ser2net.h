#pragma once
// Debian's ser2net as a serial server for tests and benchmarks: started in
// the foreground with a configuration written into a temporary folder,
// listening on 127.0.0.1 only, stopped when the object goes. The accepters
// are set up as the manual recommends (no Nagle delay, no character delay).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {

class Ser2net {
 public:
  // One connection of the server: a port on 127.0.0.1 in front of a device.
  struct Line {
    bool rfc2217 = false;  // telnet(rfc2217) accepter, else raw tcp
    int port = 0;
    std::string device;
    std::string settings = "115200n81";
  };

  // The program's path, or "" when it is not installed.
  static std::string Find() {
    std::vector<std::string> dirs = {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"};
    if (const char* path = std::getenv("PATH")) {
      std::stringstream parts(path);
      for (std::string dir; std::getline(parts, dir, ':');) dirs.push_back(dir);
    }
    for (const std::string& dir : dirs) {
      const std::string candidate = dir + "/ser2net";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
  }

  static constexpr const char* kMissing =
      "ser2net is not installed: the network port tests need Debian's ser2net "
      "(scripts/install-deps.sh installs it)";

  // A TCP port on 127.0.0.1 that nobody listens on right now.
  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
  }

  // True when something listens on 127.0.0.1:`port` (from /proc/net/tcp,
  // without connecting: a connection would open the server's device).
  static bool Listening(int port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (local == wanted && state == "0A") return true;
    }
    return false;
  }

  Ser2net() = default;
  ~Ser2net() { Stop(SIGTERM); }
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  // Writes the configuration into `folder` and starts the server; true once
  // every line listens (within 10 s). *error says why not.
  bool Start(const std::string& folder, const std::vector<Line>& lines, std::string* error) {
    const std::string program = Find();
    if (program.empty()) {
      *error = kMissing;
      return false;
    }
    const std::string config = folder + "/ser2net.yaml";
    {
      std::ofstream out(config);
      out << "%YAML 1.1\n---\n";
      int n = 0;
      for (const Line& line : lines) {
        out << "connection: &line" << n++ << "\n"
            << "  accepter: " << (line.rfc2217 ? "telnet(rfc2217),tcp(nodelay)," : "tcp(nodelay),")
            << "127.0.0.1," << line.port << "\n"
            << "  connector: serialdev," << line.device << "," << line.settings << ",local\n"
            << "  options:\n    kickolduser: true\n    chardelay: false\n";
      }
    }
    log_ = folder + "/ser2net.log";
    const std::string pidFile = folder + "/ser2net.pid";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      const int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, 0);
      for (int i = 3; i < 1024; ++i) ::close(i);
      // -n: foreground, -d: debug output to stdout, -u: no UUCP lock files.
      ::execl(program.c_str(), program.c_str(), "-n", "-d", "-u", "-c", config.c_str(), "-P",
              pidFile.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0) {
      *error = "fork failed";
      return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const Line& line : lines) {
      while (!Listening(line.port)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          *error = "ser2net ended at once: " + Log();
          return false;
        }
        if (std::chrono::steady_clock::now() > end) {
          *error = "ser2net does not listen on port " + std::to_string(line.port) + ": " + Log();
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return true;
  }

  // Ends the server with `signal` and collects it.
  void Stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string Log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

}  // namespace qel::test
