// Host name lookups bounded by a deadline and a cancel descriptor, with
// lookups that answer at once, fail, or take their time.

#include "core/net/name_resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace qel::net {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

addrinfo StreamHints() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  return hints;
}

// A lookup that waits until the test releases it, then answers 127.0.0.1
// (numerically, without any name server). It says when the thread that ran
// it has let go of it.
class HeldLookup {
 public:
  HeldLookup() : state_(std::make_shared<State>()) {}

  NameResolver::Lookup Function() const {
    return [state = state_](const std::string&, const std::string& service, const addrinfo& hints,
                            addrinfo** result) {
      {
        std::unique_lock lock(state->mutex);
        state->started = true;
        state->changed.notify_all();
        // Bounded, so that a fault fails the test instead of hanging it.
        state->changed.wait_for(lock, 30s, [&] { return state->released; });
      }
      addrinfo numeric = hints;
      numeric.ai_flags |= AI_NUMERICHOST;
      return ::getaddrinfo("127.0.0.1", service.c_str(), &numeric, result);
    };
  }
  void Release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }
  // Ready once every copy of the lookup is gone: its thread has ended.
  std::future<void> Gone() { return state_->gone.get_future(); }
  // Drops the test's own reference.
  void Forget() { state_.reset(); }

 private:
  struct State {
    ~State() { gone.set_value(); }
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, released = false;
    std::promise<void> gone;
  };
  std::shared_ptr<State> state_;
};

std::string FirstAddress(const AddrInfoList& list) {
  if (!list || list->ai_family != AF_INET) return "";
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
  ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
}

TEST(NameResolver, AnAnswerOrAFailureOfTheLookupIsPassedOn) {
  AddrInfoList found(nullptr, ::freeaddrinfo);
  addrinfo numeric = StreamHints();
  numeric.ai_flags = AI_NUMERICHOST;
  ASSERT_EQ(NameResolver().Resolve("127.0.0.1", "2000", numeric, Clock::now() + 10s, -1, &found),
            0);
  EXPECT_EQ(FirstAddress(found), "127.0.0.1:2000");

  struct Case {
    int code;
    int error;  // errno at an EAI_SYSTEM failure
    int expected;
  } cases[] = {
      {EAI_NONAME, 0, EAI_NONAME < 0 ? EAI_NONAME : -EAI_NONAME},
      {EAI_AGAIN, 0, EAI_AGAIN < 0 ? EAI_AGAIN : -EAI_AGAIN},
      {EAI_SYSTEM, EMFILE, EMFILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    NameResolver failing([c](const std::string&, const std::string&, const addrinfo&, addrinfo**) {
      errno = c.error;
      return c.code;
    });
    AddrInfoList none(nullptr, ::freeaddrinfo);
    EXPECT_EQ(failing.Resolve("bench", "2000", StreamHints(), Clock::now() + 10s, -1, &none),
              c.expected);
    EXPECT_EQ(none, nullptr);
  }
}

TEST(NameResolver, ASlowLookupEndsAtTheDeadlineOrTheCancelAndAnswersLateHarmlessly) {
  int cancel[2];
  ASSERT_EQ(::pipe(cancel), 0);
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    bool cancelled;
    int expected;
  } cases[] = {
      {"deadline", 200ms, false, ETIMEDOUT},
      {"cancel", 60s, true, ECANCELED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldLookup held;
    std::future<void> gone = held.Gone();
    std::thread canceller;
    if (c.cancelled) {
      // Ctrl+C a moment after the wait began.
      canceller = std::thread([fd = cancel[1]] {
        std::this_thread::sleep_for(100ms);
        const char one = 1;
        EXPECT_EQ(::write(fd, &one, 1), 1);
      });
    }
    {
      NameResolver resolver(held.Function());
      AddrInfoList found(nullptr, ::freeaddrinfo);
      EXPECT_EQ(resolver.Resolve("slow.example", "2000", StreamHints(), Clock::now() + c.limit,
                                 c.cancelled ? cancel[0] : -1, &found),
                c.expected);
      EXPECT_EQ(found, nullptr);
    }
    if (canceller.joinable()) canceller.join();
    // The lookup answers after its caller has gone; its thread frees the
    // answer and ends.
    held.Release();
    held.Forget();
    EXPECT_EQ(gone.wait_for(20s), std::future_status::ready);
  }
  ::close(cancel[0]);
  ::close(cancel[1]);
}

TEST(NameResolver, AnAnswerBeforeTheDeadlineIsTaken) {
  HeldLookup held;
  std::future<void> gone = held.Gone();
  std::thread releaser([&held] {
    std::this_thread::sleep_for(100ms);
    held.Release();
  });
  AddrInfoList found(nullptr, ::freeaddrinfo);
  EXPECT_EQ(NameResolver(held.Function())
                .Resolve("slow.example", "7", StreamHints(), Clock::now() + 60s, -1, &found),
            0);
  EXPECT_EQ(FirstAddress(found), "127.0.0.1:7");
  releaser.join();
  held.Forget();
  EXPECT_EQ(gone.wait_for(20s), std::future_status::ready);
}

}  // namespace
}  // namespace qel::net
