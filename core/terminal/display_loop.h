#pragma once
// The display thread of the receive path. While the port is open and the
// terminal is not paused it drains the channel's receive ring in batches of
// up to 1031 bytes, feeds the keyboard filter, turns each batch into display
// text and appends it to the view and the log.
//
// Idle waits are wake-ups: Stop, pausing or resuming the terminal and Wake
// (the port was opened) end them at once. On an open port the thread sleeps
// on the channel's wake-up for received data with no time limit, so a byte
// arriving ends the wait as soon as the reader has put it in the ring and a
// quiet port wakes nobody. A closed or lost port is not looked at again until
// Wake: whoever opens the port (again) calls it, so a closed port costs no
// wake-ups either.
//
// Thread use: Start, Stop and SetPaused come from the owner's thread; the
// option setters from any thread. The view and the log are called on the
// display thread only.
//
// A caller that takes the board's bytes itself (the command-line terminal
// reads the port on its own thread) never starts the thread and hands the
// bytes to Show: the same display steps, on the caller's thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/terminal/display_path.h"
#include "core/terminal/line_stamper.h"

namespace qel {

class DisplayLoop {
 public:
  DisplayLoop(CQELCOMM& comm, TerminalView& view, LogSink* log = nullptr);
  ~DisplayLoop();
  DisplayLoop(const DisplayLoop&) = delete;
  DisplayLoop& operator=(const DisplayLoop&) = delete;

  // Starts the thread (nothing happens when it runs already).
  void Start();
  // Ends the thread: a batch in progress is finished first. Safe to call
  // more than once.
  void Stop();
  bool Running() const { return running_.load(); }

  // The terminal-paused flag. Pausing returns only after a batch the thread
  // is taking out of the ring has been taken and once the thread is out of
  // the channel's wait for data (which has room for one sleeper: a second
  // one would take the caller's wake-ups), so the caller is then the ring's
  // only reader and the only one waiting for it. The view is never called
  // under that wait, so a view that hands its work to the pausing thread
  // cannot deadlock it.
  void SetPaused(bool paused);
  bool Paused() const { return paused_.load(); }

  // View options, read once per batch.
  void SetBinary(bool on);
  bool Binary() const { return binary_.load(); }
  void SetKeyboardFilter(bool on);
  bool KeyboardFilter() const { return keyboardFilter_.load(); }
  // Each line of the board's text starts with the local time, as the
  // command line's `term --timestamps` shows it ("[HH:MM:SS.mmm] ", see
  // LineStamper); the log receives the stamps too. A backspace never takes
  // a stamp away. Switched on in the middle of a line, the next line is the
  // first stamped.
  void SetTimestamps(bool on);
  bool Timestamps() const { return timestamps_.load(); }

  // Ends an idle wait now (also a wait for data). Must be called after the
  // port was opened: a closed port's wait has no time limit.
  void Wake();

  // Shows bytes the caller took itself, in batches of the loop's size (the
  // filter, the display text, the log and the view). Only while the
  // thread is not running, or is paused (the caller is then the ring's
  // only reader, and the thread leaves the display steps alone).
  void Show(const uint8_t* bytes, size_t length);

  // The last key-code text (empty until the first key report).
  std::string KeyCodeText() const;
  // Batches taken so far (for waiting on the loop in tests and the CLI).
  uint64_t Batches() const { return batches_.load(); }

 private:
  void Run();
  // Takes and shows one batch; false when there was nothing to take.
  bool Pass();
  // The display steps of one batch of at most kDisplayBatch bytes.
  void ShowBatch(const uint8_t* batch, size_t n);
  // Puts the timestamps into the plan when they are on (display thread).
  void StampLines();
  // Sleeps until Wake or Stop.
  void IdleWait();
  // Sleeps on the channel's wake-up for received data, unless paused or
  // stopping.
  void WaitForData();

  CQELCOMM& comm_;
  TerminalView& view_;
  LogSink* log_;

  std::thread thread_;
  std::atomic<bool> keepGoing_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> binary_{false};
  std::atomic<bool> keyboardFilter_{true};
  std::atomic<bool> timestamps_{false};
  std::atomic<uint64_t> batches_{0};

  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool wakeRequested_ = false;

  // Held while a batch is taken out of the ring.
  std::mutex batchMutex_;

  // Set while the thread sleeps in the channel's wait for data; a pause
  // waits for it to go down.
  std::mutex dataWaitMutex_;
  std::condition_variable dataWaitLeft_;
  bool inDataWait_ = false;

  // Display-thread state, kept between batches so no pass allocates once
  // the buffers have grown to their working size.
  uint8_t batch_[kDisplayBatch + 1] = {};
  KeyReportFilter filter_;
  std::string text_;
  AppendPlan plan_;
  // Timestamps: the stamper, the stamped text (swapped with the plan's),
  // whether the shown text ended a line and the board's characters on the
  // line since (what a backspace may take).
  LineStamper stamper_;
  std::string stamped_;
  bool stamping_ = false;
  bool atLineStart_ = true;
  size_t lineChars_ = 0;

  mutable std::mutex keyCodeMutex_;
  std::string keyCode_;
};

}  // namespace qel
