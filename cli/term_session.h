#pragma once
// `qelterm-cli term`: what is typed on stdin goes to the port as typed keys,
// what the board sends comes out on stdout through the display path.
//
// Input is UTF-8. Each character is converted to Windows-1252 (best fit) and
// sent with the channel's text write, which turns it into code page 437 when
// the profile's "Send ANSI Chars" option is on; a carriage return goes out as
// a line feed, as a typed Enter does, and a zero character sends nothing.
// When stdin is a terminal it is put in raw mode (keys go out as typed, no
// local echo; Ctrl+C still interrupts) and restored at the end.
//
// The session ends on Ctrl+C, or at the end of input once the board has been
// quiet for 300 ms (at most 10 s after the end of input), or when the port
// or stdout fails. The port is closed on every way out.

#include <chrono>
#include <string>
#include <string_view>

namespace qel {
class CQELCOMM;
class Profile;
}  // namespace qel

namespace qel::cli {

class TermSession {
 public:
  static constexpr std::chrono::milliseconds kQuiet{300};
  static constexpr std::chrono::milliseconds kDrainLimit{10000};

  TermSession(CQELCOMM& comm, Profile& profile, int inFd, int outFd);
  // Runs the session; returns the exit status (0 ended normally, 1 failed).
  int Run();

  // The bytes typed text goes out as, before the channel's OEM conversion.
  // `carry` holds an incomplete UTF-8 sequence between reads.
  static std::string KeysToAnsi(std::string_view input, std::string* carry);

 private:
  CQELCOMM& comm_;
  Profile& profile_;
  int inFd_;
  int outFd_;
};

}  // namespace qel::cli
