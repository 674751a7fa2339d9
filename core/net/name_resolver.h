#pragma once
// Host name lookup with a limit. getaddrinfo() cannot be interrupted and may
// wait for a name server far longer than a connection may take, so the
// lookup runs on a short-lived thread of its own while the caller waits for
// its answer, the deadline or the cancel descriptor, whichever comes first.
// A lookup that is given up keeps running on its own; what it shares with
// the caller lives as long as either needs it, and its answer is freed by
// whoever holds it last.
//
// POSIX only (the network back-ends of other platforms do not resolve).

#include <netdb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qel::net {

// A resolver's answer, freed with freeaddrinfo().
using AddrInfoList = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

class NameResolver {
 public:
  // The lookup itself, with getaddrinfo()'s contract (its result is freed
  // with freeaddrinfo()); tests give one that takes its time.
  using Lookup = std::function<int(const std::string& host, const std::string& service,
                                   const addrinfo& hints, addrinfo** result)>;

  // Without a lookup: getaddrinfo().
  explicit NameResolver(Lookup lookup = {});

  // Resolves `host` and `service`. Returns 0 with *out holding the
  // addresses; the resolver's failure as its negative EAI_ code (errno for
  // EAI_SYSTEM); ETIMEDOUT when `deadline` passes first; ECANCELED when
  // `cancelFd` (if not -1) becomes readable first; or the errno of a pipe
  // or thread that could not be made.
  int Resolve(const std::string& host, const std::string& service, const addrinfo& hints,
              std::chrono::steady_clock::time_point deadline, int cancelFd,
              AddrInfoList* out) const;

 private:
  Lookup lookup_;
};

}  // namespace qel::net
