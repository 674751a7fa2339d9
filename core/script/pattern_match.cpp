/*
 * Find first checks whether the pattern has any special character and, if not, finds it as a plain
 * substring. Otherwise it tries a Matcher at each start offset, or only at the first when the
 * pattern begins with '^'. Matcher::Match walks the pattern, recursing for captures and
 * quantifiers, and records captures in capture_, with level_ as their count. A bad pattern or a
 * stop is thrown from deep in the recursion as PatternError or Stopped and caught in Find, which
 * then clears the captures. Reset must come before each attempt, since Match leaves level_ and
 * depth_ changed.
 */
#include "core/script/pattern_match.h"

#include <cctype>
#include <cstring>

namespace qel {
namespace {

constexpr char kEscape = '%';
constexpr char kSpecials[] = "^$*+?.([%-";
constexpr int kMaxDepth = 200;
// Both markers are negative, so neither can be taken for a real capture length: kUnfinished is an
// opened capture not yet closed, and kPosition is a "()" position capture.
constexpr ptrdiff_t kUnfinished = -1;
constexpr ptrdiff_t kPosition = -2;

// Thrown inside the matcher only and caught by Find: a bad pattern, or a
// stop asked for by the caller.
struct PatternError {
  std::string text;
};
struct Stopped {};

int Uchar(char c) {
  return static_cast<unsigned char>(c);
}

// A lowercase class letter picks a ctype test, and its uppercase form negates it, so %D matches
// any non-digit; any other character after '%' matches itself, so "%." matches '.'.
bool MatchClass(int c, int cl) {
  bool res = false;
  switch (std::tolower(cl)) {
    case 'a':
      res = std::isalpha(c) != 0;
      break;
    case 'c':
      res = std::iscntrl(c) != 0;
      break;
    case 'd':
      res = std::isdigit(c) != 0;
      break;
    case 'g':
      res = std::isgraph(c) != 0;
      break;
    case 'l':
      res = std::islower(c) != 0;
      break;
    case 'p':
      res = std::ispunct(c) != 0;
      break;
    case 's':
      res = std::isspace(c) != 0;
      break;
    case 'u':
      res = std::isupper(c) != 0;
      break;
    case 'w':
      res = std::isalnum(c) != 0;
      break;
    case 'x':
      res = std::isxdigit(c) != 0;
      break;
    default:
      return cl == c;
  }
  return std::isupper(cl) != 0 ? !res : res;
}

// `p` at the set's '[', `ec` at its closing ']'.
bool MatchBracketClass(int c, const char* p, const char* ec) {
  // sig is what a member hit returns; a leading '^' flips it, so a hit then means no match.
  bool sig = true;
  if (*(p + 1) == '^') {
    sig = false;
    ++p;
  }
  while (++p < ec) {
    if (*p == kEscape) {
      ++p;
      if (MatchClass(c, Uchar(*p))) return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      p += 2;
      if (Uchar(*(p - 2)) <= c && c <= Uchar(*p)) return sig;
    } else if (Uchar(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

// The state of one attempt. The pattern ends with a NUL (p_end points at
// it), so looking one character ahead never leaves it.
class Matcher {
 public:
  Matcher(const char* src, const char* srcEnd, const char* pEnd, const std::function<bool()>& stop)
      : srcInit_(src), srcEnd_(srcEnd), pEnd_(pEnd), stop_(stop) {}

  void Reset() {
    level_ = 0;
    depth_ = kMaxDepth;
  }

  const char* Match(const char* s, const char* p);

  // capture_[0, level_) holds the captures opened so far, closed or not.
  int level_ = 0;
  struct {
    const char* init;
    ptrdiff_t len;
  } capture_[PatternMatch::kMaxCaptures] = {};

 private:
  void Step() {
    // Steps count across all calls of one attempt; every kStepsPerLook-th step asks stop_, and
    // Stopped unwinds the whole recursion to Find.
    if (++steps_ < PatternMatch::kStepsPerLook) return;
    steps_ = 0;
    if (stop_ && stop_()) throw Stopped{};
  }
  int CheckCapture(int l) {
    // Turns the digit into a 0-based index: '1' gives 0, while '0' gives -1 and is refused, as is
    // a capture not opened or still open.
    l -= '1';
    if (l < 0 || l >= level_ || capture_[l].len == kUnfinished) {
      throw PatternError{"invalid capture index %" + std::to_string(l + 1)};
    }
    return l;
  }
  int CaptureToClose() {
    // Closes the innermost capture still open, so in "(a(b)c)" the first ')' closes the second
    // capture.
    for (int level = level_ - 1; level >= 0; --level) {
      if (capture_[level].len == kUnfinished) return level;
    }
    throw PatternError{"invalid pattern capture"};
  }
  // Returns a pointer just past one element: two characters for "%x", through the ']' for a set,
  // one otherwise. The do-while takes a ']' right after '[' or "[^" as a member, so "[]]" matches
  // ']'.
  const char* ClassEnd(const char* p) {
    switch (*p++) {
      case kEscape:
        if (p == pEnd_) throw PatternError{"malformed pattern (ends with '%')"};
        return p + 1;
      case '[':
        if (*p == '^') ++p;
        do {  // up to the closing ']'
          if (p == pEnd_) throw PatternError{"malformed pattern (missing ']')"};
          if (*(p++) == kEscape && p < pEnd_) ++p;  // an escape such as '%]'
        } while (*p != ']');
        return p + 1;
      default:
        return p;
    }
  }
  bool SingleMatch(const char* s, const char* p, const char* ep) const {
    // At the end of the text nothing matches, which is what stops every quantifier there.
    if (s >= srcEnd_) return false;
    const int c = Uchar(*s);
    switch (*p) {
      case '.':
        return true;
      case kEscape:
        return MatchClass(c, Uchar(*(p + 1)));
      case '[':
        return MatchBracketClass(c, p, ep - 1);
      default:
        return Uchar(*p) == c;
    }
  }
  const char* MatchBalance(const char* s, const char* p) {
    if (p >= pEnd_ - 1) throw PatternError{"malformed pattern (missing arguments to '%b')"};
    if (s >= srcEnd_ || *s != *p) return nullptr;
    const char b = *p, e = *(p + 1);
    int cont = 1;
    // Each opening character adds one and each closing one removes one; the result is just past
    // the close that brings the count to zero, so %b() on "(a(b))x" returns the 'x'.
    while (++s < srcEnd_) {
      Step();
      if (*s == e) {
        if (--cont == 0) return s + 1;
      } else if (*s == b) {
        ++cont;
      }
    }
    return nullptr;
  }
  const char* MaxExpand(const char* s, const char* p, const char* ep) {
    // Greedy: counts the longest run of the element, then gives back one character at a time until
    // the rest of the pattern matches.
    ptrdiff_t i = 0;
    while (SingleMatch(s + i, p, ep)) ++i;
    for (; i >= 0; --i) {
      if (const char* res = Match(s + i, ep + 1)) return res;
    }
    return nullptr;
  }
  const char* MinExpand(const char* s, const char* p, const char* ep) {
    // Lazy: tries the rest of the pattern first and takes one more character only when that fails.
    for (;;) {
      if (const char* res = Match(s, ep + 1)) return res;
      if (!SingleMatch(s, p, ep)) return nullptr;
      ++s;
    }
  }
  const char* StartCapture(const char* s, const char* p, ptrdiff_t what) {
    if (level_ >= PatternMatch::kMaxCaptures) throw PatternError{"too many captures"};
    capture_[level_].init = s;
    capture_[level_].len = what;
    ++level_;
    const char* res = Match(s, p);
    // Undoing the count on failure lets backtracking try another path with the captures as they
    // were.
    if (res == nullptr) --level_;
    return res;
  }
  const char* EndCapture(const char* s, const char* p) {
    const int l = CaptureToClose();
    capture_[l].len = s - capture_[l].init;
    const char* res = Match(s, p);
    // Reopened on failure, so another path can close it at a different place.
    if (res == nullptr) capture_[l].len = kUnfinished;
    return res;
  }
  const char* MatchCapture(const char* s, int l) {
    l = CheckCapture(l);
    const size_t len = static_cast<size_t>(capture_[l].len);
    // Checks the room left before memcmp, so it never reads past srcEnd_.
    if (static_cast<size_t>(srcEnd_ - s) >= len && std::memcmp(capture_[l].init, s, len) == 0) {
      return s + len;
    }
    return nullptr;
  }

  const char* srcInit_;
  const char* srcEnd_;
  const char* pEnd_;
  const std::function<bool()>& stop_;
  int depth_ = kMaxDepth;
  unsigned steps_ = 0;
};

const char* Matcher::Match(const char* s, const char* p) {
  Step();
  // Each nested Match takes one from depth_, and the return gives it back; more than 200 nested
  // calls throw.
  if (depth_-- == 0) throw PatternError{"pattern too complex"};
  for (;;) {  // each pass of the loop is a tail call of the recursive form
    if (p == pEnd_) break;
    bool again = false;
    switch (*p) {
      case '(':
        // "()" is a position capture and skips both characters; a lone '(' opens a capture still
        // unfinished.
        s = *(p + 1) == ')' ? StartCapture(s, p + 2, kPosition)
                            : StartCapture(s, p + 1, kUnfinished);
        break;
      case ')':
        s = EndCapture(s, p + 1);
        break;
      case '$':
        // '$' anchors only as the last pattern character; anywhere else it falls through to match
        // itself.
        if (p + 1 == pEnd_) {
          s = s == srcEnd_ ? s : nullptr;
          break;
        }
        [[fallthrough]];
      default:
        if (*p == kEscape) {
          const char next = *(p + 1);
          if (next == 'b') {
            s = MatchBalance(s, p + 2);
            if (s != nullptr) {
              // Skips '%', 'b' and the two delimiters.
              p += 4;
              again = true;
            }
            break;
          }
          if (next == 'f') {
            p += 2;
            if (*p != '[') throw PatternError{"missing '[' after '%f' in pattern"};
            const char* ep = ClassEnd(p);
            // Outside the text the character counts as '\0', so %f[%w] matches at the start of
            // "ab": '\0' is not in the set and 'a' is.
            const char previous = s == srcInit_ ? '\0' : *(s - 1);
            const char current = s < srcEnd_ ? *s : '\0';
            if (!MatchBracketClass(Uchar(previous), p, ep - 1) &&
                MatchBracketClass(Uchar(current), p, ep - 1)) {
              p = ep;
              again = true;
            } else {
              s = nullptr;
            }
            break;
          }
          if (next >= '0' && next <= '9') {
            s = MatchCapture(s, Uchar(next));
            if (s != nullptr) {
              p += 2;
              again = true;
            }
            break;
          }
        }
        const char* ep = ClassEnd(p);
        if (!SingleMatch(s, p, ep)) {
          // The element missed, but '*', '?' and '-' allow zero matches, so the element is
          // skipped; any other suffix fails.
          if (*ep == '*' || *ep == '?' || *ep == '-') {
            p = ep + 1;
            again = true;
          } else {
            s = nullptr;
          }
          break;
        }
        switch (*ep) {
          case '?':
            if (const char* res = Match(s + 1, ep + 1)) {
              s = res;
            } else {
              p = ep + 1;
              again = true;
            }
            break;
          case '+':
            // '+' has already matched one character here, so expansion goes on from s + 1.
            s = MaxExpand(s + 1, p, ep);
            break;
          case '*':
            s = MaxExpand(s, p, ep);
            break;
          case '-':
            s = MinExpand(s, p, ep);
            break;
          default:
            // No quantifier: one character is taken and the loop goes on with the next element.
            ++s;
            p = ep;
            again = true;
        }
        break;
    }
    if (!again) break;
    Step();
  }
  ++depth_;
  return s;
}

bool NoSpecials(std::string_view pattern) {
  return pattern.find_first_of(std::string_view(kSpecials)) == std::string_view::npos;
}

}  // namespace

PatternMatch::Result PatternMatch::Find(std::string_view text, std::string_view pattern,
                                        const std::function<bool()>& stop) {
  captures_.clear();
  error_.clear();
  if (NoSpecials(pattern)) {
    const size_t at = text.find(pattern);
    if (at == std::string_view::npos) return Result::NotFound;
    start_ = at;
    end_ = at + pattern.size();
    return Result::Found;
  }
  const char* pattern0 = pattern.data();
  const char* pEnd = pattern0 + pattern.size();
  // A leading '^' is dropped from the pattern and limits the attempts to offset 0.
  const bool anchor = *pattern0 == '^';
  if (anchor) ++pattern0;
  const char* src = text.data();
  const char* srcEnd = src + text.size();
  Matcher m(src, srcEnd, pEnd, stop);
  try {
    const char* s1 = src;
    // Offsets from 0 through text.size() are tried, so "%d*$" on "ab" matches the empty text at
    // offset 2.
    do {
      m.Reset();
      if (const char* res = m.Match(s1, pattern0)) {
        start_ = static_cast<size_t>(s1 - src);
        end_ = static_cast<size_t>(res - src);
        for (int l = 0; l < m.level_; ++l) {
          // A capture still open after a full match is an error in the pattern, not a miss.
          if (m.capture_[l].len == kUnfinished) throw PatternError{"unfinished capture"};
          Capture c;
          c.at = static_cast<size_t>(m.capture_[l].init - src);
          // A position capture records only its offset; its length stays 0.
          if (m.capture_[l].len == kPosition) {
            c.position = true;
          } else {
            c.length = static_cast<size_t>(m.capture_[l].len);
          }
          captures_.push_back(c);
        }
        return Result::Found;
      }
    } while (s1++ < srcEnd && !anchor);
  } catch (const PatternError& e) {
    captures_.clear();
    error_ = e.text;
    return Result::Error;
  } catch (const Stopped&) {
    captures_.clear();
    return Result::Stopped;
  }
  return Result::NotFound;
}

}  // namespace qel
