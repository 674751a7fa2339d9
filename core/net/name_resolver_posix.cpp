#include "core/net/name_resolver.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/serial/posix_fd.h"
#include "core/serial/self_pipe.h"

namespace qel::net {
namespace {

// What the caller and the lookup's thread share; freed by the last of the
// two to let go, so a caller that stopped waiting leaves nothing behind and
// a thread that answers late touches nothing freed.
struct Pending {
  Pending(std::string h, std::string s, const addrinfo& in) : host(std::move(h)), service(s) {
    hints.ai_flags = in.ai_flags;
    hints.ai_family = in.ai_family;
    hints.ai_socktype = in.ai_socktype;
    hints.ai_protocol = in.ai_protocol;
  }
  ~Pending() {
    if (result != nullptr) ::freeaddrinfo(result);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  const std::string host, service;
  addrinfo hints{};
  SelfPipe answered;  // woken once the answer is in

  std::mutex mutex;  // guards the answer
  bool done = false;
  int code = 0;
  addrinfo* result = nullptr;
};

int SystemLookup(const std::string& host, const std::string& service, const addrinfo& hints,
                 addrinfo** result) {
  return ::getaddrinfo(host.c_str(), service.c_str(), &hints, result);
}

}  // namespace

NameResolver::NameResolver(Lookup lookup)
    : lookup_(lookup ? std::move(lookup) : Lookup(SystemLookup)) {}

int NameResolver::Resolve(const std::string& host, const std::string& service,
                          const addrinfo& hints, std::chrono::steady_clock::time_point deadline,
                          int cancelFd, AddrInfoList* out) const {
  auto pending = std::make_shared<Pending>(host, service, hints);
  if (const int error = pending->answered.Open(); error != 0) return error;

  try {
    std::thread([pending, lookup = lookup_] {
      addrinfo* result = nullptr;
      int code = lookup(pending->host, pending->service, pending->hints, &result);
      if (code == EAI_SYSTEM) {
        code = errno != 0 ? errno : EIO;
      } else if (code != 0) {
        code = code < 0 ? code : -code;  // the resolver's codes are kept negative
      }
      {
        std::lock_guard lock(pending->mutex);
        pending->done = true;
        pending->code = code;
        pending->result = result;
      }
      pending->answered.Wake();
    }).detach();
  } catch (const std::system_error& e) {
    return e.code().value() != 0 ? e.code().value() : EAGAIN;
  }

  for (;;) {
    pollfd wait[2] = {{pending->answered.ReadFd(), POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const int ready = ::poll(wait, 2, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    // Ctrl+C wins over an answer that came at the same moment.
    if (cancelFd >= 0 && wait[1].revents != 0) return ECANCELED;
    if (ready == 0) return ETIMEDOUT;
    std::lock_guard lock(pending->mutex);
    if (!pending->done) continue;
    if (pending->code != 0) return pending->code;
    *out = AddrInfoList(pending->result, ::freeaddrinfo);
    pending->result = nullptr;
    return 0;
  }
}

}  // namespace qel::net
