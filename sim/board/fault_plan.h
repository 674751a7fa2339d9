#pragma once
// Faults the simulated board injects on request, given with --fault.
//
// A fault is written NAME:ARGS. EVERY is a count N (the fault hits events N, 2N, 3N,
// ... of its kind) or ~N (each event is hit with probability 1/N, drawn from
// the seeded generator, so --seed makes a run repeatable).
//
//   drop-ack:EVERY            the acknowledgement is not sent (the request is
//                             still carried out and its reply still sent)
//   reject:EVERY              the request is acknowledged with 0xFF and ignored
//   unknown-ack:EVERY         the request is acknowledged with 0x7F and ignored
//   bad-checksum:EVERY        a frame the board sends has a wrong checksum
//   wrong-reply:EVERY         a reply carries code 0x7E instead of its own
//   wrong-row:EVERY           a row reply carries the next row's number
//   long-reply:EVERY[:EXTRA]  a reply carries EXTRA more payload bytes
//                             (default 16, at most 1024 in all)
//   garbage:COUNT[:EVERY]     COUNT random bytes (1..1024) go out before a
//                             frame; EVERY defaults to 1 (every frame)
//   not-clear:EVERY           a flash status reply says "not clear"
//   program-error:BLOCK:RESULT[:TIMES]
//                             programming block BLOCK (a number, or "finish"
//                             for the end of a secure download) gives RESULT
//                             (-128..127, not 0) the first TIMES times
//                             (default 1; 0 means every time)
//   silence-after:COUNT       after COUNT requests the board answers nothing
//                             more until it is power-cycled
//   fail-row:ROW[:TIMES]      the reply to a request for row ROW carries the
//                             next row's number the first TIMES times
//                             (default 1; 0 means every time)
//   fail-palette[:TIMES]      the palette reply carries code 0x7E the first
//                             TIMES times (default 1; 0 means every time)
//   renumber:WINDOW:AS        the window information of WINDOW is answered
//                             with the window number AS

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace qel::sim {

class FaultPlan {
 public:
  enum class Kind {
    DropAck,
    Reject,
    UnknownAck,
    BadChecksum,
    WrongReply,
    WrongRow,
    LongReply,
    Garbage,
    NotClear,
    ProgramError,
    SilenceAfter,
    FailRow,
    FailPalette,
    Renumber,
  };

  // The block number that stands for the secure-download finish.
  static constexpr int kFinishBlock = -1;

  // The help text listing the fault syntax.
  static const char* Syntax();

  // Parses one fault and adds it. Returns false with *error set (naming the
  // fault) when it is not valid; nothing is added then.
  bool Add(std::string_view fault, std::string* error);
  bool Empty() const { return faults_.empty(); }

  void SetSeed(uint64_t seed) { rng_.seed(seed); }

  // Each call below counts one event of its kind and says whether a fault
  // hits it.
  bool DropAck() { return Hit(Kind::DropAck) != nullptr; }
  bool Reject() { return Hit(Kind::Reject) != nullptr; }
  bool UnknownAck() { return Hit(Kind::UnknownAck) != nullptr; }
  bool BadChecksum() { return Hit(Kind::BadChecksum) != nullptr; }
  bool WrongReply() { return Hit(Kind::WrongReply) != nullptr; }
  bool WrongRow() { return Hit(Kind::WrongRow) != nullptr; }
  bool NotClear() { return Hit(Kind::NotClear) != nullptr; }
  // Extra payload bytes for this reply (0: none).
  size_t LongReply();
  // Garbage bytes to send before this frame (0: none).
  size_t Garbage();
  // The forced program result for this block, if any.
  std::optional<int8_t> ProgramError(int block);
  // Whether this request for `row` fails (fail-row).
  bool FailRow(int row);
  // Whether this palette reply fails (fail-palette).
  bool FailPalette();
  // The number the information of `window` is answered with.
  int Renumber(int window) const;
  // Counts one request; true when the board is to stay silent.
  bool Silenced();
  // A power cycle ends the silence and restarts its count.
  void PowerCycled() { requests_ = 0; }

  uint8_t RandomByte() { return static_cast<uint8_t>(rng_() & 0xFF); }

 private:
  friend struct FaultParsers;  // Add's parsers, one per form of fault

  struct Fault {
    Kind kind;
    int every = 1;  // every Nth event, or 1 in N when random
    bool random = false;
    int amount = 0;  // EXTRA, COUNT, RESULT, or the silence count
    int block = 0;   // program-error's block, fail-row's row, renumber's window
    int times = 0;   // program-error: hits left, 0 = unlimited
    bool limited = false;
    uint64_t events = 0;
  };

  Fault* Hit(Kind kind);

  std::vector<Fault> faults_;
  std::mt19937_64 rng_{1};
  uint64_t requests_ = 0;
};

}  // namespace qel::sim
