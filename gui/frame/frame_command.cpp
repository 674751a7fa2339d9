/*
 * Stores command factories in a function-local static list, built on first use so statics
 * elsewhere can register in any order.
 */
#include "gui/frame/frame_command.h"

namespace qel {
namespace {

std::vector<FrameCommand::Entry>& Registry() {
  static std::vector<FrameCommand::Entry> entries;
  return entries;
}

}  // namespace

FrameCommand::FrameCommand(int id, Factory factory) {
  if (factory) Registry().push_back({id, std::move(factory)});
}

const std::vector<FrameCommand::Entry>& FrameCommand::All() {
  return Registry();
}

}  // namespace qel
