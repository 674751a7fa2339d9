/*
 * Parses fault descriptions of the form NAME:ARG[:ARG...] into Fault records, then answers the
 * simulated board's questions about them as events happen. Add splits a description at its colons,
 * finds the name in the kForms table and lets that form's parser check the arguments and fill the
 * record; only a fully valid fault is stored. Periodic faults, checked through Hit, count every
 * event of their kind and fire every Nth time or at random. The TIMES-limited ones fire on the
 * first matching calls until their count runs out. The counters live in the plan, so most queries
 * change its state, and the order of the board's calls decides which events fire.
 */
#include "sim/board/fault_plan.h"

#include <charconv>

namespace qel::sim {

namespace {

// Splits at every colon and keeps empty parts: "a::b" gives a, an empty part and b. A text with no
// colon gives one part, so parts is never empty and Add may read parts[0].
std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t colon = s.find(':', start);
    // When no colon is left, npos as the length takes the rest of the text.
    parts.push_back(s.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) return parts;
    start = colon + 1;
  }
}

// Accepts only a whole decimal number within lo..hi; a leading plus, spaces, trailing characters
// or an empty text fail, and out is written only on success.
bool ParseInt(std::string_view text, long lo, long hi, int* out) {
  long v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Upper bound for EVERY, TIMES and the silence COUNT, which keeps each value within int.
constexpr long kMaxCount = 1000000000;

}  // namespace

const char* FaultPlan::Syntax() {
  return "  drop-ack:EVERY            drop the acknowledgement\n"
         "  reject:EVERY              acknowledge with 0xFF and ignore the request\n"
         "  unknown-ack:EVERY         acknowledge with 0x7F and ignore the request\n"
         "  bad-checksum:EVERY        send a frame with a wrong checksum\n"
         "  wrong-reply:EVERY         send a reply with code 0x7E\n"
         "  wrong-row:EVERY           send a row reply with the next row's number\n"
         "  long-reply:EVERY[:EXTRA]  add EXTRA payload bytes to a reply (default 16)\n"
         "  garbage:COUNT[:EVERY]     send COUNT random bytes (1..1024) before a frame\n"
         "  not-clear:EVERY           report the flash as not clear\n"
         "  program-error:BLOCK:RESULT[:TIMES]\n"
         "                            programming BLOCK (or \"finish\") gives RESULT\n"
         "                            (-128..127, not 0) the first TIMES times\n"
         "                            (default 1, 0 = always)\n"
         "  silence-after:COUNT       answer nothing after COUNT requests\n"
         "  fail-row:ROW[:TIMES]      answer a request for ROW with the next row's\n"
         "                            number the first TIMES times (default 1, 0 = always)\n"
         "  fail-palette[:TIMES]      answer the palette request with code 0x7E the\n"
         "                            first TIMES times (default 1, 0 = always)\n"
         "  renumber:WINDOW:AS        answer the information of WINDOW as window AS\n"
         "  EVERY is N (events N, 2N, ...) or ~N (at random, 1 in N; see --seed)\n";
}

// The parsers of FaultPlan::Add, one per form of fault. Each gets the fault
// split at its colons (parts[0] is the name), fills `f` and returns what is
// wrong, or an empty text.
struct FaultParsers {
  using Fault = FaultPlan::Fault;
  using Parts = std::vector<std::string_view>;
  using Parser = std::string (*)(const Parts& parts, Fault& f);

  static constexpr const char* kBadEvery = "EVERY must be N or ~N with N from 1";
  static constexpr const char* kBadTimes = "TIMES must be a number from 0";

  // Between lo and hi arguments after the name.
  static bool Arity(const Parts& parts, size_t lo, size_t hi) {
    // parts includes the name, hence the + 1: Arity(parts, 1, 2) accepts two or three parts.
    return parts.size() >= lo + 1 && parts.size() <= hi + 1;
  }
  static bool ParseEvery(std::string_view text, Fault& f) {
    // A leading ~ makes the fault random, with a chance of 1 in N per event instead of firing on
    // multiples of N.
    if (!text.empty() && text[0] == '~') {
      f.random = true;
      text.remove_prefix(1);
    }
    return ParseInt(text, 1, kMaxCount, &f.every);
  }
  // The optional TIMES at parts[index] (default 1, 0 = every time).
  static std::string ParseTimes(const Parts& parts, size_t index, Fault& f) {
    int times = 1;
    // A missing TIMES keeps the default 1. An explicit 0 leaves limited false, so times is never
    // decremented and the fault fires on every match.
    if (parts.size() > index && !ParseInt(parts[index], 0, kMaxCount, &times)) return kBadTimes;
    f.times = times;
    f.limited = times > 0;
    return {};
  }

  // NAME:EVERY
  static std::string Simple(const Parts& parts, Fault& f) {
    if (!Arity(parts, 1, 1)) return "expected " + std::string(parts[0]) + ":EVERY";
    if (!ParseEvery(parts[1], f)) return kBadEvery;
    return {};
  }
  static std::string LongReply(const Parts& parts, Fault& f) {
    // Set before any check so that long-reply:N alone adds 16 bytes.
    f.amount = 16;
    if (!Arity(parts, 1, 2)) return "expected long-reply:EVERY[:EXTRA]";
    if (!ParseEvery(parts[1], f)) return kBadEvery;
    if (parts.size() == 3 && !ParseInt(parts[2], 1, 1024, &f.amount)) {
      return "EXTRA must be 1..1024";
    }
    return {};
  }
  static std::string Garbage(const Parts& parts, Fault& f) {
    // COUNT comes first here, unlike in the other forms, and EVERY is optional.
    if (!Arity(parts, 1, 2)) return "expected garbage:COUNT[:EVERY]";
    if (!ParseInt(parts[1], 1, 1024, &f.amount)) return "COUNT must be 1..1024";
    if (parts.size() == 3 && !ParseEvery(parts[2], f)) return kBadEvery;
    return {};
  }
  static std::string ProgramError(const Parts& parts, Fault& f) {
    if (!Arity(parts, 2, 3)) return "expected program-error:BLOCK:RESULT[:TIMES]";
    // "finish" selects the finish request through kFinishBlock in place of a block number.
    if (parts[1] == "finish") {
      f.block = FaultPlan::kFinishBlock;
    } else if (!ParseInt(parts[1], 0, 65535, &f.block)) {
      return "BLOCK must be 0..65535 or \"finish\"";
    }
    // RESULT 0 is refused, so an injected result always differs from 0.
    if (!ParseInt(parts[2], -128, 127, &f.amount) || f.amount == 0) {
      return "RESULT must be -128..127 and not 0";
    }
    return ParseTimes(parts, 3, f);
  }
  static std::string SilenceAfter(const Parts& parts, Fault& f) {
    if (!Arity(parts, 1, 1)) return "expected silence-after:COUNT";
    // COUNT 0 silences the board from the first request on, since Silenced counts a request before
    // comparing.
    if (!ParseInt(parts[1], 0, kMaxCount, &f.amount)) return "COUNT must be a number from 0";
    return {};
  }
  static std::string FailRow(const Parts& parts, Fault& f) {
    if (!Arity(parts, 1, 2)) return "expected fail-row:ROW[:TIMES]";
    if (!ParseInt(parts[1], 0, 65535, &f.block)) return "ROW must be 0..65535";
    return ParseTimes(parts, 2, f);
  }
  static std::string FailPalette(const Parts& parts, Fault& f) {
    // fail-palette takes either no argument or only TIMES.
    if (!Arity(parts, 0, 1)) return "expected fail-palette[:TIMES]";
    return ParseTimes(parts, 1, f);
  }
  static std::string Renumber(const Parts& parts, Fault& f) {
    if (!Arity(parts, 2, 2)) return "expected renumber:WINDOW:AS";
    if (!ParseInt(parts[1], 0, 65535, &f.block) || !ParseInt(parts[2], 0, 65535, &f.amount)) {
      return "WINDOW and AS must be 0..65535";
    }
    return {};
  }

  struct Form {
    const char* name;
    FaultPlan::Kind kind;
    Parser parse;
  };
  // Add scans this table in order; each name appears once, so at most one form matches.
  static constexpr Form kForms[] = {
      {"drop-ack", FaultPlan::Kind::DropAck, Simple},
      {"reject", FaultPlan::Kind::Reject, Simple},
      {"unknown-ack", FaultPlan::Kind::UnknownAck, Simple},
      {"bad-checksum", FaultPlan::Kind::BadChecksum, Simple},
      {"wrong-reply", FaultPlan::Kind::WrongReply, Simple},
      {"wrong-row", FaultPlan::Kind::WrongRow, Simple},
      {"not-clear", FaultPlan::Kind::NotClear, Simple},
      {"long-reply", FaultPlan::Kind::LongReply, LongReply},
      {"garbage", FaultPlan::Kind::Garbage, Garbage},
      {"program-error", FaultPlan::Kind::ProgramError, ProgramError},
      {"silence-after", FaultPlan::Kind::SilenceAfter, SilenceAfter},
      {"fail-row", FaultPlan::Kind::FailRow, FailRow},
      {"fail-palette", FaultPlan::Kind::FailPalette, FailPalette},
      {"renumber", FaultPlan::Kind::Renumber, Renumber},
  };
};

bool FaultPlan::Add(std::string_view fault, std::string* error) {
  const std::vector<std::string_view> parts = Split(fault);
  // Kept when no form has the name; a known name with bad arguments replaces it with the parser's
  // text. For example, "reject:0" gives: fault "reject:0": EVERY must be N or ~N with N from 1.
  std::string why = "unknown fault (see --help)";
  for (const FaultParsers::Form& form : FaultParsers::kForms) {
    if (parts[0] != form.name) continue;
    // A fresh record for each attempt, so a failed parse leaves the stored faults unchanged.
    Fault f{};
    f.kind = form.kind;
    why = form.parse(parts, f);
    if (why.empty()) {
      faults_.push_back(f);
      return true;
    }
    break;
  }
  *error = "fault \"" + std::string(fault) + "\": " + why;
  return false;
}

// Counts the event on every fault of this kind, even after one has fired, so each fault keeps its
// own period; the earliest added fault that fires is returned. With reject:2 and reject:3, events
// 2 and 4 fire the first, event 3 the second, and at event 6 both fire but the first is returned.
FaultPlan::Fault* FaultPlan::Hit(Kind kind) {
  Fault* hit = nullptr;
  for (Fault& f : faults_) {
    if (f.kind != kind) continue;
    ++f.events;
    // Each random fault of this kind draws one number from the shared rng_ per event, so the draws
    // a fault sees depend on the other random faults and the order of events.
    const bool fires = f.random ? rng_() % static_cast<uint64_t>(f.every) == 0
                                : f.events % static_cast<uint64_t>(f.every) == 0;
    if (fires && hit == nullptr) hit = &f;
  }
  return hit;
}

// 0 means no extra bytes this time; otherwise the EXTRA of the fault that fired.
size_t FaultPlan::LongReply() {
  const Fault* f = Hit(Kind::LongReply);
  return f ? static_cast<size_t>(f->amount) : 0;
}

size_t FaultPlan::Garbage() {
  const Fault* f = Hit(Kind::Garbage);
  return f ? static_cast<size_t>(f->amount) : 0;
}

// Unlike Hit, only the first fault for this block with uses left is consulted and consumed: with
// two faults for block 3, each with TIMES 1, the first call returns the first fault's result and
// the second call the second fault's.
std::optional<int8_t> FaultPlan::ProgramError(int block) {
  for (Fault& f : faults_) {
    if (f.kind != Kind::ProgramError || f.block != block) continue;
    if (f.limited && f.times == 0) continue;
    if (f.limited) --f.times;
    return static_cast<int8_t>(f.amount);
  }
  return std::nullopt;
}

bool FaultPlan::FailRow(int row) {
  for (Fault& f : faults_) {
    if (f.kind != Kind::FailRow || f.block != row) continue;
    if (f.limited && f.times == 0) continue;
    if (f.limited) --f.times;
    return true;
  }
  return false;
}

bool FaultPlan::FailPalette() {
  for (Fault& f : faults_) {
    if (f.kind != Kind::FailPalette) continue;
    if (f.limited && f.times == 0) continue;
    if (f.limited) --f.times;
    return true;
  }
  return false;
}

// Neither counts nor consumes, so every information request for the window is renumbered. The
// first matching fault wins, and a window with none keeps its own number.
int FaultPlan::Renumber(int window) const {
  for (const Fault& f : faults_) {
    if (f.kind == Kind::Renumber && f.block == window) return f.amount;
  }
  return window;
}

bool FaultPlan::Silenced() {
  // Counts this request before comparing, so silence-after:2 lets requests 1 and 2 through and
  // silences the third; every later call also returns true.
  ++requests_;
  for (const Fault& f : faults_) {
    if (f.kind == Kind::SilenceAfter && requests_ > static_cast<uint64_t>(f.amount)) return true;
  }
  return false;
}

}  // namespace qel::sim
