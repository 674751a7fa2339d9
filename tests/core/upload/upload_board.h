#pragma once
// The upload against the in-process simulated board: a channel in block
// mode on a demo device with the given faults, the transfer and the range
// loop on it, and the board's own pictures to compare the saved files with
// (read back by Pillow, a decoder independent of ours).

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/image/dib_buffer.h"
#include "core/serial/port_backend.h"
#include "core/serial/qel_comm.h"
#include "core/upload/upload_format.h"
#include "core/upload/upload_range.h"
#include "core/upload/upload_transfer.h"
#include "sim/board/demo_device.h"
#include "sim/board/display_windows.h"
#include "tests/core/upload/recording_upload_ui.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wrapped_board.h"

namespace qel::test {

namespace fs = std::filesystem;

// Empty polls take at most 1 ms instead of 10: a silent board costs about
// a second per read, and bytes still end the wait at once.
class ShortPollWaiter : public ReadWaiter {
 public:
  explicit ShortPollWaiter(CQELCOMM& comm) : comm_(comm) {}
  void Wait(int) override { comm_.WaitForReceivedData(1); }

 private:
  CQELCOMM& comm_;
};

inline sim::FaultPlan Faults(const std::vector<std::string>& faults) {
  sim::FaultPlan plan;
  std::string error;
  for (const std::string& f : faults) {
    if (!plan.Add(f, &error)) throw std::runtime_error(error);
  }
  return plan;
}

// A demo board with faults and an optional line rate, registered under a
// name of its own.
inline std::string RegisterBoard(const std::vector<std::string>& faults, int baud = 0) {
  static int serial = 0;
  const std::string name = "upload-board-" + std::to_string(serial++);
  sim::BoardConfig config;
  config.baud = baud;
  RegisterPortBackend(name, [config, plan = Faults(faults)] {
    return std::make_unique<sim::DemoDevice>(config, plan);
  });
  return name;
}

// The channel, open and in block mode, with the transfer and range on it.
// The board behind a gate the test shuts and opens: while it is shut, what
// the program writes is kept back, so the board cannot have answered a
// request before the program waits for its answer.
class BoardGate {
 public:
  void Shut() {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_ = true;
  }
  // Shuts itself at the `count`-th write from now, before that write is
  // passed on, and runs `onShut` there, on the writing thread.
  void ShutAtWrite(int count, std::function<void()> onShut) {
    std::lock_guard<std::mutex> lock(mutex_);
    shutAt_ = count;
    onShut_ = std::move(onShut);
  }
  // Passes on what was kept back; later writes go straight through.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    shut_ = false;
    if (board_ != nullptr && !kept_.empty()) {
      int error = 0;
      board_->Write(kept_.data(), kept_.size(), 1000, &error);
    }
    kept_.clear();
  }

  class Device : public test::WrappedBoard {
   public:
    explicit Device(std::shared_ptr<BoardGate> gate) : gate_(std::move(gate)) {
      std::lock_guard<std::mutex> lock(gate_->mutex_);
      gate_->board_ = &board_;
    }
    ~Device() override {
      std::lock_guard<std::mutex> lock(gate_->mutex_);
      gate_->board_ = nullptr;
    }
    long Write(const uint8_t* data, size_t length, int timeoutMs, int* error) override {
      std::lock_guard<std::mutex> lock(gate_->mutex_);
      if (gate_->shutAt_ > 0 && --gate_->shutAt_ == 0) {
        gate_->shut_ = true;
        if (gate_->onShut_) gate_->onShut_();
      }
      if (!gate_->shut_) return board_.Write(data, length, timeoutMs, error);
      gate_->kept_.insert(gate_->kept_.end(), data, data + length);
      return static_cast<long>(length);
    }

   private:
    std::shared_ptr<BoardGate> gate_;
  };

  // Registers a gated board and returns its device name.
  static std::string Register(const std::shared_ptr<BoardGate>& gate) {
    static int serial = 0;
    const std::string name = "upload-gated-board-" + std::to_string(serial++);
    RegisterPortBackend(name, [gate] { return std::make_unique<Device>(gate); });
    return name;
  }

 private:
  std::mutex mutex_;
  bool shut_ = false;
  std::vector<uint8_t> kept_;
  int shutAt_ = 0;
  std::function<void()> onShut_;
  PortBackend* board_ = nullptr;
};

struct UploadHost {
  explicit UploadHost(const std::vector<std::string>& faults = {}, int baud = 0)
      : UploadHost(Registered{}, RegisterBoard(faults, baud)) {}
  // A board the test registered under its own name.
  struct Registered {};
  UploadHost(Registered, const std::string& device)
      : comm(profile, ui),
        waiter(comm),
        transfer(comm, uploadUi, picture),
        range(comm, uploadUi, transfer) {
    comm.SetReadWaiter(&waiter);
    comm.SetDevice(device);
    comm.SetPortOpen(true);
    // The banner line, then block mode.
    while (comm.ReadBytes(1, true) && comm.ReceiveArea()[0] != '\n') {
    }
    entered = comm.EnterBlockMode() == 0;
  }
  ~UploadHost() {
    comm.SetPortOpen(false);
    comm.SetReadWaiter(nullptr);
  }

  Profile profile;
  ScriptedUi ui;
  CQELCOMM comm;
  ShortPollWaiter waiter;
  RecordingUploadUi uploadUi;
  CDibBuffer picture;
  UploadTransfer transfer;
  UploadRange range;
  bool entered = false;
};

// A folder of its own for one test.

using Rgb = std::array<uint8_t, 3>;

// What window `number` of the board shows at (x, y), as red, green, blue
// after the upload's colour rules.
inline Rgb BoardColour(int number, int x, int y, int scaling, bool invert, bool cursor = false) {
  static const sim::DisplayWindows windows;
  const sim::WindowInfo& w = *windows.Find(static_cast<uint16_t>(number));
  const uint32_t v = windows.Pixel(w, x, y, cursor);
  auto from = [&](const std::vector<uint8_t>& palette) {
    const uint8_t* c = palette.data() + 3 * v;
    return Rgb{UploadFormat::ScaleValue(c[0], scaling), UploadFormat::ScaleValue(c[1], scaling),
               UploadFormat::ScaleValue(c[2], scaling)};
  };
  switch (w.format) {
    case 1: {
      const uint8_t c = (v != 0) == invert ? 255 : 0;
      return {c, c, c};
    }
    case 3:
      return {uint8_t((v & 4) ? 255 : 0), uint8_t((v & 2) ? 255 : 0), uint8_t((v & 1) ? 255 : 0)};
    case 8:
      return {uint8_t(v), uint8_t(v), uint8_t(v)};
    case 24:
      return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    default:
      return from(windows.Palette(w));
  }
}

inline bool PillowPresent() {
  return std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
}

// A picture file as Pillow reads it.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // top line first
  Rgb At(int x, int y) const {
    const size_t i =
        (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

inline Decoded ReadWithPillow(const std::string& path) {
  Decoded d;
  const std::string out = path + ".txt";
  const std::string cmd = "/usr/bin/python3 '" + std::string(QEL_SOURCE_DIR) +
                          "/tests/core/upload/bmp_rgb.py' '" + path + "' > '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return d;
  std::ifstream text(out);
  std::string name;
  text >> name >> d.width >> d.height;
  std::ifstream raw(path + ".rgb", std::ios::binary);
  d.rgb.assign(std::istreambuf_iterator<char>(raw), {});
  return d;
}

// Where the file of window `number` differs from the board's picture
// (empty when it does not).
inline std::string CompareWithBoard(const std::string& path, int number, int scaling, bool invert,
                                    int skipRow = -1) {
  static const sim::DisplayWindows windows;
  const sim::WindowInfo& w = *windows.Find(static_cast<uint16_t>(number));
  const Decoded d = ReadWithPillow(path);
  const int width = sim::DisplayWindows::PixelsPerRow(w);
  std::ostringstream why;
  if (d.width != width || d.height != w.height ||
      d.rgb.size() != static_cast<size_t>(width) * w.height * 3) {
    why << path << ": " << d.width << " x " << d.height << ", the board's window is " << width
        << " x " << w.height;
    return why.str();
  }
  for (int y = 0; y < w.height; ++y) {
    if (y == skipRow) continue;
    for (int x = 0; x < width; ++x) {
      const Rgb want = BoardColour(number, x, y, scaling, invert);
      const Rgb got = d.At(x, y);
      if (want != got) {
        why << path << " (" << x << ", " << y << "): " << int(got[0]) << "," << int(got[1]) << ","
            << int(got[2]) << " instead of " << int(want[0]) << "," << int(want[1]) << ","
            << int(want[2]);
        return why.str();
      }
    }
  }
  return {};
}

}  // namespace qel::test
