/*
 * Holds each thread's cancel descriptor in a thread-local; a scope saves and restores the previous
 * one, so scopes nest.
 */
#include "core/serial/open_cancel.h"

namespace qel {
namespace {

thread_local int tOpenCancelFd = -1;

}  // namespace

int ThreadOpenCancelFd() {
  return tOpenCancelFd;
}

OpenCancelScope::OpenCancelScope(int fd) : previous_(tOpenCancelFd) {
  tOpenCancelFd = fd;
}

OpenCancelScope::~OpenCancelScope() {
  tOpenCancelFd = previous_;
}

}  // namespace qel
