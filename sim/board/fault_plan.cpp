#include "sim/board/fault_plan.h"

#include <charconv>

namespace qel::sim {

namespace {

std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t colon = s.find(':', start);
    parts.push_back(s.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) return parts;
    start = colon + 1;
  }
}

bool ParseInt(std::string_view text, long lo, long hi, int* out) {
  long v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec != std::errc() || p != end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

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

bool FaultPlan::Add(std::string_view fault, std::string* error) {
  const std::vector<std::string_view> parts = Split(fault);
  const std::string_view name = parts[0];
  const std::string quoted = "fault \"" + std::string(fault) + "\": ";
  auto fail = [&](const std::string& why) {
    *error = quoted + why;
    return false;
  };
  auto parseEvery = [&](std::string_view text, Fault* f) {
    if (!text.empty() && text[0] == '~') {
      f->random = true;
      text.remove_prefix(1);
    }
    return ParseInt(text, 1, kMaxCount, &f->every);
  };
  auto arity = [&](size_t lo, size_t hi) {
    return parts.size() >= lo + 1 && parts.size() <= hi + 1;
  };

  Fault f{};
  static const struct {
    const char* name;
    Kind kind;
  } kSimple[] = {{"drop-ack", Kind::DropAck},       {"reject", Kind::Reject},
                 {"unknown-ack", Kind::UnknownAck}, {"bad-checksum", Kind::BadChecksum},
                 {"wrong-reply", Kind::WrongReply}, {"wrong-row", Kind::WrongRow},
                 {"not-clear", Kind::NotClear}};
  for (const auto& s : kSimple) {
    if (name == s.name) {
      f.kind = s.kind;
      if (!arity(1, 1)) return fail("expected " + std::string(s.name) + ":EVERY");
      if (!parseEvery(parts[1], &f)) return fail("EVERY must be N or ~N with N from 1");
      faults_.push_back(f);
      return true;
    }
  }
  if (name == "long-reply") {
    f.kind = Kind::LongReply;
    f.amount = 16;
    if (!arity(1, 2)) return fail("expected long-reply:EVERY[:EXTRA]");
    if (!parseEvery(parts[1], &f)) return fail("EVERY must be N or ~N with N from 1");
    if (parts.size() == 3 && !ParseInt(parts[2], 1, 1024, &f.amount))
      return fail("EXTRA must be 1..1024");
  } else if (name == "garbage") {
    f.kind = Kind::Garbage;
    if (!arity(1, 2)) return fail("expected garbage:COUNT[:EVERY]");
    if (!ParseInt(parts[1], 1, 1024, &f.amount)) return fail("COUNT must be 1..1024");
    if (parts.size() == 3 && !parseEvery(parts[2], &f))
      return fail("EVERY must be N or ~N with N from 1");
  } else if (name == "program-error") {
    f.kind = Kind::ProgramError;
    if (!arity(2, 3)) return fail("expected program-error:BLOCK:RESULT[:TIMES]");
    if (parts[1] == "finish") {
      f.block = kFinishBlock;
    } else if (!ParseInt(parts[1], 0, 65535, &f.block)) {
      return fail("BLOCK must be 0..65535 or \"finish\"");
    }
    if (!ParseInt(parts[2], -128, 127, &f.amount) || f.amount == 0)
      return fail("RESULT must be -128..127 and not 0");
    int times = 1;
    if (parts.size() == 4 && !ParseInt(parts[3], 0, kMaxCount, &times))
      return fail("TIMES must be a number from 0");
    f.times = times;
    f.limited = times > 0;
  } else if (name == "silence-after") {
    f.kind = Kind::SilenceAfter;
    if (!arity(1, 1)) return fail("expected silence-after:COUNT");
    if (!ParseInt(parts[1], 0, kMaxCount, &f.amount)) return fail("COUNT must be a number from 0");
  } else if (name == "fail-row" || name == "fail-palette") {
    const bool row = name == "fail-row";
    f.kind = row ? Kind::FailRow : Kind::FailPalette;
    const size_t first = row ? 2 : 1;
    if (row ? !arity(1, 2) : !arity(0, 1)) {
      return fail(row ? "expected fail-row:ROW[:TIMES]" : "expected fail-palette[:TIMES]");
    }
    if (row && !ParseInt(parts[1], 0, 65535, &f.block)) return fail("ROW must be 0..65535");
    int times = 1;
    if (parts.size() > first && !ParseInt(parts[first], 0, kMaxCount, &times))
      return fail("TIMES must be a number from 0");
    f.times = times;
    f.limited = times > 0;
  } else if (name == "renumber") {
    f.kind = Kind::Renumber;
    if (!arity(2, 2)) return fail("expected renumber:WINDOW:AS");
    if (!ParseInt(parts[1], 0, 65535, &f.block) || !ParseInt(parts[2], 0, 65535, &f.amount))
      return fail("WINDOW and AS must be 0..65535");
  } else {
    return fail("unknown fault (see --help)");
  }
  faults_.push_back(f);
  return true;
}

FaultPlan::Fault* FaultPlan::Hit(Kind kind) {
  Fault* hit = nullptr;
  for (Fault& f : faults_) {
    if (f.kind != kind) continue;
    ++f.events;
    const bool fires = f.random ? rng_() % static_cast<uint64_t>(f.every) == 0
                                : f.events % static_cast<uint64_t>(f.every) == 0;
    if (fires && hit == nullptr) hit = &f;
  }
  return hit;
}

size_t FaultPlan::LongReply() {
  const Fault* f = Hit(Kind::LongReply);
  return f ? static_cast<size_t>(f->amount) : 0;
}

size_t FaultPlan::Garbage() {
  const Fault* f = Hit(Kind::Garbage);
  return f ? static_cast<size_t>(f->amount) : 0;
}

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

int FaultPlan::Renumber(int window) const {
  for (const Fault& f : faults_) {
    if (f.kind == Kind::Renumber && f.block == window) return f.amount;
  }
  return window;
}

bool FaultPlan::Silenced() {
  ++requests_;
  for (const Fault& f : faults_) {
    if (f.kind == Kind::SilenceAfter && requests_ > static_cast<uint64_t>(f.amount)) return true;
  }
  return false;
}

}  // namespace qel::sim
