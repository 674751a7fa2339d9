#pragma once
// The board of the protocol fuzz targets: a port back-end whose ports play
// the script of CurrentBoard() (the board's side of the line, from the
// fuzzer's bytes). Registered once, with the channel's trace going nowhere.

#include <memory>
#include <string_view>

#include "core/app/trace.h"
#include "core/serial/port_backend.h"
#include "tests/core/protocol/protocol_fake_port.h"

namespace qel::fuzz {

inline std::shared_ptr<testing::BoardState>& CurrentBoard() {
  static std::shared_ptr<testing::BoardState> board;
  return board;
}

// The device name to open the scripted board with.
inline const char* DeviceName() {
  static const bool registered = [] {
    RegisterPortBackend("fake-fuzz-board",
                        [] { return std::make_unique<testing::ScriptedPort>(CurrentBoard()); });
    SetTraceSink([](std::string_view) {});
    return true;
  }();
  (void)registered;
  return "fake-fuzz-board";
}

}  // namespace qel::fuzz
