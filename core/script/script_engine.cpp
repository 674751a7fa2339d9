#include "core/script/script_engine.h"

#include <lua.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/app/board_limits.h"
#include "core/app/port_settings.h"
#include "core/protocol/protocol_error.h"
#include "core/script/script_file.h"
#include "core/serial/open_error.h"
#include "core/serial/qel_comm.h"

namespace qel {
namespace {

// The hook looks at the stop flag after this many instructions; a loop that
// never calls a qel function still ends soon after a cancel.
constexpr int kHookCount = 1000;
// Longest wait the channel is asked for at once (about 11 days).
constexpr double kLongestWaitSeconds = 1e6;
constexpr lua_Integer kMaxWindow = kMaxWindowNumber;
// Before a service operation the line is quiet this long, or the operation
// meets what still comes after the limit.
constexpr std::chrono::milliseconds kSettleQuiet{100};
constexpr std::chrono::milliseconds kSettleLimit{2000};
// After a script, the board's last text is waited for at most this long.
constexpr std::chrono::milliseconds kRestLimit{1000};

std::string OutOfMemoryText(const std::string& path, size_t limit) {
  return path + ": not enough memory: the script reached its limit of " +
         std::to_string(limit >> 20) + " MiB";
}

// A refusal of load's that names where the script called it.
int BinaryRefused(lua_State* L, const char* what) {
  luaL_where(L, 1);
  lua_pushfstring(L, "%s refuses a binary chunk: a script loads Lua text only", what);
  lua_concat(L, 2);
  return 1;
}

bool IsBinaryRefusal(lua_State* L, int index) {
  const char* text = lua_tostring(L, index);
  return text != nullptr && std::strncmp(text, "attempt to load a binary chunk", 30) == 0;
}

}  // namespace

// The C entry points of the qel table. Each one calls the engine's method,
// whose C++ locals are gone when it returns, and only then raises an error
// or stops the script.
struct ScriptCalls {
  static ScriptEngine& E(lua_State* L) {
    return **static_cast<ScriptEngine**>(lua_getextraspace(L));
  }
  static int Halt(lua_State* L) {
    if (lua_isyieldable(L)) return lua_yield(L, 0);
    return luaL_error(L, "the script is stopped");
  }
  static int Finish(lua_State* L, int result) {
    if (result == ScriptEngine::kRaise) return luaL_error(L, "%s", E(L).error_.c_str());
    if (result == ScriptEngine::kHalt) return Halt(L);
    return result;
  }
  static void Hook(lua_State* L, lua_Debug*) {
    if (!E(L).Stopping()) return;
    if (lua_isyieldable(L)) {
      lua_yield(L, 0);  // the last call of the hook
    } else {
      luaL_error(L, "the script is stopped");
    }
  }

  // debug.sethook: the engine's hook stays.
  static int SetHookRefused(lua_State* L) {
    return luaL_error(L,
                      "debug.sethook is not available to scripts: the engine's hook is what lets "
                      "Ctrl+C stop a script");
  }
  // load(chunk [, name [, mode [, env]]]) with the mode "t" whatever was
  // given; the original load is upvalue 1.
  static int LoadText(lua_State* L) {
    const int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    if (n >= 2) {
      lua_pushvalue(L, 2);
    } else {
      lua_pushnil(L);
    }
    lua_pushliteral(L, "t");
    if (n >= 4) lua_pushvalue(L, 4);  // an env given as nil is still given
    lua_call(L, n >= 4 ? 4 : 3, 2);
    if (lua_isnil(L, -2) && IsBinaryRefusal(L, -1)) {
      lua_pop(L, 1);
      return 1 + BinaryRefused(L, "load");
    }
    return 2;
  }
  // loadfile(name [, mode [, env]]) the same way.
  static int LoadFileText(lua_State* L) {
    const int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushliteral(L, "t");
    if (n >= 3) lua_pushvalue(L, 3);
    lua_call(L, n >= 3 ? 3 : 2, 2);
    if (lua_isnil(L, -2) && IsBinaryRefusal(L, -1)) {
      lua_pop(L, 1);
      return 1 + BinaryRefused(L, "loadfile");
    }
    return 2;
  }
  // dofile([name]) as the library's, with text chunks only.
  static int DoFileText(lua_State* L) {
    const char* name = luaL_optstring(L, 1, nullptr);
    lua_settop(L, 1);
    if (luaL_loadfilex(L, name, "t") != LUA_OK) {
      if (IsBinaryRefusal(L, -1)) BinaryRefused(L, "dofile");
      return lua_error(L);
    }
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
  }

  static int Send(lua_State* L) { return Finish(L, E(L).Send(L, false)); }
  static int SendLine(lua_State* L) { return Finish(L, E(L).Send(L, true)); }
  static int Expect(lua_State* L) { return Finish(L, E(L).Expect(L)); }
  static int Read(lua_State* L) { return Finish(L, E(L).Read(L)); }
  static int Sleep(lua_State* L) { return Finish(L, E(L).Sleep(L)); }
  static int SendBreak(lua_State* L) { return Finish(L, E(L).SendBreak(L)); }
  static int Settings(lua_State* L) { return Finish(L, E(L).Settings(L)); }
  static int Log(lua_State* L) { return Finish(L, E(L).Log(L)); }
  static int Exit(lua_State* L) { return Finish(L, E(L).Exit(L)); }
  static int Record(lua_State* L) { return Finish(L, E(L).Record(L)); }
  static int Erase(lua_State* L) { return Finish(L, E(L).Service(L, BoardOperation::Erase)); }
  static int Load(lua_State* L) { return Finish(L, E(L).Service(L, BoardOperation::Load)); }
  static int EraseLoad(lua_State* L) {
    return Finish(L, E(L).Service(L, BoardOperation::EraseLoad));
  }
  static int Reset(lua_State* L) { return Finish(L, E(L).Service(L, BoardOperation::Reset)); }
  static int Upload(lua_State* L) { return Finish(L, E(L).Service(L, std::nullopt)); }
  static int Restart(lua_State* L) { return Finish(L, E(L).Service(L, BoardOperation::Restart)); }
};

ScriptEngine::ScriptEngine(CQELCOMM& comm, ScriptHost& host) : comm_(comm), host_(host) {}

ScriptEngine::~ScriptEngine() = default;

void ScriptEngine::RequestCancel() {
  int expected = kStopNone;
  if (!stop_.compare_exchange_strong(expected, kStopCancel)) stop_.store(kStopCancel);
  comm_.SetAbortRequest(true);
  comm_.InterruptReceivedDataWait();
}

ScriptEngine::Outcome ScriptEngine::Run(const std::string& path,
                                        const std::vector<std::string>& args) {
  Outcome out;
  int expected = kStopExit;
  stop_.compare_exchange_strong(expected, kStopNone);  // a cancel stays
  exitStatus_ = 0;
  fields_.clear();
  // A FIFO would hold the open up until someone writes to it: only a
  // regular file is opened.
  if (const std::string problem = ScriptFileProblem(path); !problem.empty()) {
    out.end = End::Missing;
    out.status = 2;
    out.message = "cannot run script '" + path + "': " + problem;
    return out;
  }
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
  } else {
    out.end = End::Missing;
    out.status = 2;
    out.message = "cannot open script '" + path + "': " + std::strerror(errno);
    return out;
  }

  memoryUsed_ = 0;
  memoryRefused_ = false;
  lua_State* L = lua_newstate(&ScriptEngine::Allocate, this);
  if (L == nullptr) {
    out.end = End::Error;
    out.status = 1;
    out.outOfMemory = true;
    out.message = path + ": not enough memory for the script";
    return out;
  }
  *static_cast<ScriptEngine**>(lua_getextraspace(L)) = this;
  luaL_openlibs(L);
  RestrictLibraries(L);

  static const luaL_Reg kFunctions[] = {
      {"send", &ScriptCalls::Send},
      {"sendline", &ScriptCalls::SendLine},
      {"expect", &ScriptCalls::Expect},
      {"read", &ScriptCalls::Read},
      {"sleep", &ScriptCalls::Sleep},
      {"sendbreak", &ScriptCalls::SendBreak},
      {"settings", &ScriptCalls::Settings},
      {"log", &ScriptCalls::Log},
      {"exit", &ScriptCalls::Exit},
      {"erase", &ScriptCalls::Erase},
      {"load", &ScriptCalls::Load},
      {"erase_load", &ScriptCalls::EraseLoad},
      {"reset", &ScriptCalls::Reset},
      {"upload", &ScriptCalls::Upload},
      {"restart", &ScriptCalls::Restart},
      {"record", &ScriptCalls::Record},
      {nullptr, nullptr},
  };
  lua_newtable(L);
  luaL_setfuncs(L, kFunctions, 0);
  lua_pushnumber(L, kDefaultTimeoutSeconds);
  lua_setfield(L, -2, "timeout");
  lua_pushvalue(L, -1);
  qelRef_ = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_setglobal(L, "qel");

  // os.exit ends the script as qel.exit does, never the program under it.
  lua_getglobal(L, "os");
  lua_pushcfunction(L, &ScriptCalls::Exit);
  lua_setfield(L, -2, "exit");
  lua_pop(L, 1);

  // arg as the standalone interpreter sets it: the script at 0, the
  // arguments from 1, the program before it.
  lua_createtable(L, static_cast<int>(args.size()), 2);
  lua_pushstring(L, "qelterm-cli");
  lua_rawseti(L, -2, -1);
  lua_pushstring(L, path.c_str());
  lua_rawseti(L, -2, 0);
  for (size_t i = 0; i < args.size(); ++i) {
    lua_pushlstring(L, args[i].data(), args[i].size());
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
  lua_setglobal(L, "arg");

  lua_State* co = lua_newthread(L);  // stays on L's stack while it runs
  lua_sethook(co, &ScriptCalls::Hook, LUA_MASKCOUNT, kHookCount);
  const int loaded = luaL_loadfilex(co, path.c_str(), "t");
  if (loaded != LUA_OK) {
    out.end = loaded == LUA_ERRMEM ? End::Error : End::LoadFailed;
    out.status = loaded == LUA_ERRMEM ? 1 : 2;
    const char* text = lua_tostring(co, -1);
    if (loaded == LUA_ERRMEM) {
      out.outOfMemory = true;
      out.message = OutOfMemoryText(path, memoryLimit_);
    } else if (loaded == LUA_ERRFILE) {
      // "cannot read NAME: why", from the library: said by the program.
      out.end = End::Missing;
      out.message = text != nullptr ? text : "cannot read script '" + path + "'";
    } else {
      out.message = text != nullptr ? text : path + ": cannot load the script";
    }
    lua_close(L);
    return out;
  }
  lua_checkstack(co, static_cast<int>(args.size()) + 1);
  for (const std::string& a : args) lua_pushlstring(co, a.data(), a.size());
  int results = 0;
  int status = lua_resume(co, L, static_cast<int>(args.size()), &results);
  // A coroutine.yield at the top of the script yields to nobody: go on.
  while (status == LUA_YIELD && !Stopping()) {
    lua_pop(co, results);
    status = lua_resume(co, L, 0, &results);
  }

  if (stop_.load() == kStopCancel) {
    out.end = End::Cancelled;
    out.status = 3;
  } else if (stop_.load() == kStopExit) {
    out.end = End::Exited;
    out.status = exitStatus_;
  } else if (status == LUA_OK) {
    out.end = End::Finished;
    out.status = 0;
  } else {
    out.end = End::Error;
    out.status = 1;
    const bool text = lua_type(co, -1) == LUA_TSTRING || lua_type(co, -1) == LUA_TNUMBER;
    // The library's "not enough memory" names neither the script nor the
    // limit; a script that caught it and raised it again is told the same.
    if (status == LUA_ERRMEM ||
        (memoryRefused_ && text && std::strcmp(lua_tostring(co, -1), "not enough memory") == 0)) {
      out.outOfMemory = true;
      out.message = OutOfMemoryText(path, memoryLimit_);
    } else if (text) {
      out.message = lua_tostring(co, -1);
    } else {
      out.message = path + ": (error object is a " + std::string(luaL_typename(co, -1)) + " value)";
    }
  }
  out.fields = fields_;
  // What came last is shown too.
  if (takeRest_ && out.end != End::Cancelled) {
    TakeRest();
  } else if (!CancelRequested()) {
    Drain();
  }
  lua_close(L);
  qelRef_ = -1;
  return out;
}

void* ScriptEngine::Allocate(void* self, void* block, size_t oldSize, size_t newSize) {
  ScriptEngine& engine = *static_cast<ScriptEngine*>(self);
  // Without a block, oldSize tells the kind of object, not a size.
  const size_t old = block != nullptr ? oldSize : 0;
  if (newSize == 0) {
    std::free(block);
    engine.memoryUsed_ -= old;
    return nullptr;
  }
  if (newSize > old && engine.memoryUsed_ - old + newSize > engine.memoryLimit_) {
    engine.memoryRefused_ = true;
    return nullptr;  // Lua raises "not enough memory"
  }
  void* grown = std::realloc(block, newSize);
  if (grown == nullptr) return nullptr;
  engine.memoryUsed_ = engine.memoryUsed_ - old + newSize;
  return grown;
}

void ScriptEngine::RestrictLibraries(lua_State* L) {
  // C modules only from the system's folders: an absolute path in
  // package.cpath, never one relative to the current folder ("./?.so").
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "cpath");
  std::string kept;
  if (const char* cpath = lua_tostring(L, -1)) {
    std::string_view rest(cpath);
    while (!rest.empty()) {
      const size_t end = rest.find(';');
      const std::string_view entry = rest.substr(0, end);
      if (!entry.empty() && entry.front() == '/') {
        if (!kept.empty()) kept += ';';
        kept.append(entry);
      }
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  lua_pop(L, 1);
  lua_pushlstring(L, kept.data(), kept.size());
  lua_setfield(L, -2, "cpath");
  lua_pop(L, 1);

  // load, loadfile and dofile take Lua text only, as the script itself.
  lua_getglobal(L, "load");
  lua_pushcclosure(L, &ScriptCalls::LoadText, 1);
  lua_setglobal(L, "load");
  lua_getglobal(L, "loadfile");
  lua_pushcclosure(L, &ScriptCalls::LoadFileText, 1);
  lua_setglobal(L, "loadfile");
  lua_pushcfunction(L, &ScriptCalls::DoFileText);
  lua_setglobal(L, "dofile");

  // The count hook is what stops a script: it stays out of the script's
  // reach.
  lua_getglobal(L, "debug");
  lua_pushcfunction(L, &ScriptCalls::SetHookRefused);
  lua_setfield(L, -2, "sethook");
  lua_pop(L, 1);
}

void ScriptEngine::TakeRest() {
  const auto limit = std::chrono::steady_clock::now() + kRestLimit;
  for (;;) {
    Drain();
    if (CancelRequested() || LineGone() || std::chrono::steady_clock::now() >= limit) return;
    if (comm_.AbortRequested()) comm_.SetAbortRequest(false);
    if (CancelRequested()) return;
    if (!comm_.WaitForReceivedData(static_cast<int>(kSettleQuiet.count()), true)) return;
  }
}

double ScriptEngine::Now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool ScriptEngine::LineGone() {
  if (comm_.IsPortOpen() && !comm_.PortLost()) return false;
  error_ = comm_.DevicePath() + ": " + LineLostCause(comm_.ReadError());
  return true;
}

bool ScriptEngine::Drain() {
  bool any = false;
  int failures = 0;
  // At most one ring's worth per call, so a flood still lets the caller
  // look at what came.
  for (size_t taken = 0; taken < SerialChannel::kRingSize;) {
    const size_t n = std::min(comm_.ReceivedCount(), CQELCOMM::kBufferSize - 1);
    if (n == 0) break;
    if (!comm_.ReadBytes(static_cast<int>(n), false)) {
      // A pending abort request fails the read and is cleared by it.
      if (Stopping() || ++failures > 2) break;
      continue;
    }
    received_.Append(comm_.ReceiveArea(), n);
    host_.ShowReceived(comm_.ReceiveArea(), n);
    taken += n;
    any = true;
  }
  return any;
}

void ScriptEngine::Settle() {
  const auto limit = std::chrono::steady_clock::now() + kSettleLimit;
  for (;;) {
    Drain();
    if (Stopping() || LineGone() || std::chrono::steady_clock::now() >= limit) return;
    if (comm_.AbortRequested()) comm_.SetAbortRequest(false);
    if (Stopping()) return;
    if (!comm_.WaitForReceivedData(static_cast<int>(kSettleQuiet.count()), true)) return;
  }
}

double ScriptEngine::TimeoutArg(lua_State* L, int index) {
  double t = 0;
  if (!lua_isnoneornil(L, index)) {
    if (!lua_isnumber(L, index)) {
      error_ = "bad argument #" + std::to_string(index) + " (a time in seconds expected, got " +
               luaL_typename(L, index) + ")";
      return -1;
    }
    t = lua_tonumber(L, index);
  } else {
    lua_rawgeti(L, LUA_REGISTRYINDEX, qelRef_);
    lua_pushstring(L, "timeout");
    lua_rawget(L, -2);
    const bool number = lua_isnumber(L, -1) != 0;
    t = number ? lua_tonumber(L, -1) : 0;
    lua_pop(L, 2);
    if (!number) {
      error_ = "qel.timeout must be a time in seconds";
      return -1;
    }
  }
  if (std::isnan(t)) {
    error_ = "a time-out must be a number of seconds, not NaN";
    return -1;
  }
  if (!(t >= 0)) {
    error_ = "a time-out must not be negative";
    return -1;
  }
  return std::min(t, kLongestWaitSeconds);
}

int ScriptEngine::WaitUntil(double deadline) {
  const double left = deadline - Now();
  if (left <= 0) return 1;
  // An abort request left by an ended operation would end every wait at
  // once; only a cancel of the script may keep it raised.
  if (comm_.AbortRequested() && !Stopping()) comm_.SetAbortRequest(false);
  if (Stopping()) return kHalt;
  comm_.WaitForReceivedData(static_cast<int>(std::ceil(left * 1000)), true);
  return 0;
}

int ScriptEngine::Send(lua_State* L, bool line) {
  size_t size = 0;
  const char* text = luaL_checklstring(L, 1, &size);
  if (Stopping()) return kHalt;
  // Written from the Lua string itself, in pieces: no copy of a large text,
  // a stop is seen between two pieces (and ends a piece that waits for
  // room), and what the board answers meanwhile is taken in as it comes.
  ProtocolError error = ProtocolError::None;
  const auto write = [this, &error](const char* data, size_t length) {
    for (size_t done = 0; done < length && error == ProtocolError::None;) {
      if (Stopping()) return;
      const size_t piece = std::min(kSendPiece, length - done);
      error = comm_.Channel().Write(reinterpret_cast<const uint8_t*>(data + done), piece);
      done += piece;
      Drain();
    }
  };
  write(text, size);
  if (line && error == ProtocolError::None && !Stopping()) {
    const std::string enter = host_.EnterText();
    write(enter.data(), enter.size());
  }
  if (Stopping()) return kHalt;
  if (error != ProtocolError::None) {
    const std::string_view why = ProtocolErrorText(error);
    error_ = comm_.DevicePath() + ": " +
             (why.empty() ? std::string("sending failed") : std::string(why));
    return kRaise;
  }
  return 0;
}

int ScriptEngine::TryMatch(lua_State* L, int patterns, int count, bool list, double deadline) {
  const std::string_view text = received_.Text();
  // The matcher looks at the stop and the time-out now and then, so a
  // pattern that backtracks hard cannot outlast either.
  const std::function<bool()> stop = [this, deadline] { return Stopping() || Now() >= deadline; };
  for (int i = 0; i < count; ++i) {
    size_t patternSize = 0;
    const char* pattern = lua_tolstring(L, patterns + i, &patternSize);
    const PatternMatch::Result result =
        matcher_.Find(text, std::string_view(pattern, patternSize), stop);
    if (result == PatternMatch::Result::Stopped) return Stopping() ? kHalt : kTimedOut;
    if (result == PatternMatch::Result::Error) {
      error_ = std::string("bad pattern '") + pattern + "': " + matcher_.ErrorText();
      return kRaise;
    }
    if (result == PatternMatch::Result::NotFound) continue;
    int values = 0;
    if (list) {
      lua_pushinteger(L, i + 1);
      ++values;
    }
    if (matcher_.Captures().empty()) {
      lua_pushlstring(L, text.data() + matcher_.Start(), matcher_.End() - matcher_.Start());
      ++values;
    }
    for (const PatternMatch::Capture& capture : matcher_.Captures()) {
      if (capture.position) {
        lua_pushinteger(L, static_cast<lua_Integer>(capture.at + 1));
      } else {
        lua_pushlstring(L, text.data() + capture.at, capture.length);
      }
      ++values;
    }
    received_.Consume(matcher_.End());
    return values;
  }
  return 0;
}

int ScriptEngine::Expect(lua_State* L) {
  const bool list = lua_type(L, 1) == LUA_TTABLE;
  if (!list) luaL_checkstring(L, 1);
  const double timeout = TimeoutArg(L, 2);
  if (timeout < 0) return kRaise;
  lua_settop(L, 2);
  int count = 1;
  if (list) {
    const lua_Integer n = luaL_len(L, 1);
    if (n < 1 || n > kMaxPatterns) {
      error_ = "bad argument #1 to 'expect' (a list of 1 to " + std::to_string(kMaxPatterns) +
               " patterns expected)";
      return kRaise;
    }
    count = static_cast<int>(n);
  }
  // The patterns, then the results: the index, the captures (or the match).
  if (!lua_checkstack(L, count + 1 + PatternMatch::kMaxCaptures + 1)) {
    error_ = "bad argument #1 to 'expect' (no room for the patterns)";
    return kRaise;
  }
  if (list) {
    for (int i = 1; i <= count; ++i) {
      if (lua_geti(L, 1, i) != LUA_TSTRING) {
        error_ = "bad argument #1 to 'expect' (pattern " + std::to_string(i) + " is not a string)";
        return kRaise;
      }
    }
  } else {
    lua_pushvalue(L, 1);
  }
  if (Stopping()) return kHalt;
  bool look = true;  // the text kept so far is looked at once, then after each arrival
  const double deadline = Now() + timeout;
  return AwaitText(L, deadline, [&](bool arrived) {
    if (!arrived && !look) return 0;
    look = false;
    const int found = TryMatch(L, 3, count, list, deadline);
    if (found != kTimedOut) return found;
    lua_pushnil(L);
    lua_pushstring(L, "timeout");
    return 2;
  });
}

int ScriptEngine::Read(lua_State* L) {
  const double timeout = TimeoutArg(L, 1);
  if (timeout < 0) return kRaise;
  if (Stopping()) return kHalt;
  return AwaitText(L, Now() + timeout, [&](bool) {
    if (received_.Size() == 0) return 0;
    const std::string_view text = received_.Text();
    lua_pushlstring(L, text.data(), text.size());
    received_.Clear();
    return 1;
  });
}

int ScriptEngine::AwaitText(lua_State* L, double deadline,
                            const std::function<int(bool arrived)>& found) {
  for (;;) {
    const bool arrived = Drain();
    if (Stopping()) return kHalt;
    if (const int values = found(arrived); values != 0) return values;
    if (LineGone()) return kRaise;
    const int waited = WaitUntil(deadline);
    if (waited == kHalt) return kHalt;
    if (waited == 1) {
      lua_pushnil(L);
      lua_pushstring(L, "timeout");
      return 2;
    }
  }
}

int ScriptEngine::Sleep(lua_State* L) {
  luaL_checknumber(L, 1);
  const double seconds = TimeoutArg(L, 1);
  if (seconds < 0) return kRaise;
  const double deadline = Now() + seconds;
  for (;;) {
    Drain();
    if (Stopping()) return kHalt;
    if (LineGone()) return kRaise;
    const int waited = WaitUntil(deadline);
    if (waited == kHalt) return kHalt;
    if (waited == 1) return 0;
  }
}

int ScriptEngine::SendBreak(lua_State*) {
  if (Stopping()) return kHalt;
  if (!comm_.SendBreak()) {
    error_ = comm_.DevicePath() + ": this device cannot send a break";
    return kRaise;
  }
  return 0;
}

int ScriptEngine::Settings(lua_State* L) {
  size_t size = 0;
  const char* text = luaL_checklstring(L, 1, &size);
  if (Stopping()) return kHalt;
  const std::string settings(text, size);
  PortSettings parsed;
  if (!ParsePortSettings(settings, &parsed)) {
    error_ = "invalid port settings '" + settings + "' (expected for example \"9600,n,8,1\")";
    return kRaise;
  }
  // The port takes new settings while closed; what came before is kept.
  Drain();
  comm_.SetPortOpen(false);
  comm_.SetPortSettings(settings);
  comm_.SetPortOpen(true);
  if (!comm_.IsPortOpen()) {
    error_ = comm_.DevicePath() + ": the port did not open again with settings " + settings;
    if (comm_.OpenError() != 0) error_ += " (" + SystemErrorText(comm_.OpenError()) + ")";
    return kRaise;
  }
  return 0;
}

int ScriptEngine::Log(lua_State* L) {
  const int n = lua_gettop(L);
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (int i = 1; i <= n; ++i) {
    if (i > 1) luaL_addchar(&buffer, '\t');
    luaL_tolstring(L, i, nullptr);
    luaL_addvalue(&buffer);
  }
  luaL_pushresult(&buffer);
  size_t size = 0;
  const char* text = lua_tolstring(L, -1, &size);
  if (Stopping()) return kHalt;
  host_.Log(std::string_view(text, size));
  return 0;
}

int ScriptEngine::Record(lua_State* L) {
  if (lua_type(L, 1) != LUA_TTABLE) {
    error_ =
        "bad argument #1 to 'record' (a table of fields expected, as record{serial = \"...\"})";
    return kRaise;
  }
  // Checked whole before any is kept: a refused call records nothing.
  std::vector<std::pair<std::string, std::string>> taken;
  lua_pushnil(L);
  while (lua_next(L, 1) != 0) {
    // The key is left as it is (lua_next needs it); the value is read from
    // a copy, so a number is not turned into a string in the table.
    if (lua_type(L, -2) != LUA_TSTRING) {
      lua_pop(L, 2);
      error_ = "qel.record: a field's name must be a text of letters, digits and '_'";
      return kRaise;
    }
    size_t nameSize = 0;
    const char* name = lua_tolstring(L, -2, &nameSize);
    const std::string fieldName(name, nameSize);
    bool plain = nameSize >= 1 && nameSize <= kMaxFieldName;
    for (size_t i = 0; plain && i < nameSize; ++i) {
      const unsigned char c = static_cast<unsigned char>(name[i]);
      plain =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }
    const int type = lua_type(L, -1);
    if (!plain) {
      lua_pop(L, 2);
      error_ = "qel.record: the field name '" + fieldName.substr(0, kMaxFieldName + 1) +
               (nameSize > kMaxFieldName + 1 ? "..." : "") + "' is not 1 to " +
               std::to_string(kMaxFieldName) + " letters, digits or '_'";
      return kRaise;
    }
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
      error_ = "qel.record: the field '" + fieldName + "' must be a text or a number, not a " +
               luaL_typename(L, -1);
      lua_pop(L, 2);
      return kRaise;
    }
    lua_pushvalue(L, -1);
    size_t valueSize = 0;
    const char* value = lua_tolstring(L, -1, &valueSize);
    if (valueSize > kMaxFieldValue) {
      lua_pop(L, 3);
      error_ = "qel.record: the field '" + fieldName + "' has " + std::to_string(valueSize) +
               " bytes; at most " + std::to_string(kMaxFieldValue) + " are kept";
      return kRaise;
    }
    taken.emplace_back(fieldName, std::string(value, valueSize));
    lua_pop(L, 2);  // the copy and the value; the key stays for lua_next
  }
  // A table has no order: one call's fields are kept in the order of their
  // names, after those of earlier calls. A name recorded again keeps its
  // place and takes the new value.
  std::sort(taken.begin(), taken.end());
  size_t count = fields_.size();
  for (const auto& [name, value] : taken) {
    const bool known = std::any_of(fields_.begin(), fields_.end(),
                                   [&name](const auto& field) { return field.first == name; });
    if (!known && ++count > kMaxFields) {
      error_ = "qel.record: at most " + std::to_string(kMaxFields) +
               " fields are kept; the field '" + name + "' is one too many";
      return kRaise;
    }
  }
  for (auto& [name, value] : taken) {
    auto at = std::find_if(fields_.begin(), fields_.end(),
                           [&name](const auto& field) { return field.first == name; });
    if (at != fields_.end()) {
      at->second = std::move(value);
    } else {
      fields_.emplace_back(name, std::move(value));
    }
  }
  if (Stopping()) return kHalt;
  return 0;
}

int ScriptEngine::Exit(lua_State* L) {
  int status = 0;
  if (lua_isboolean(L, 1)) {
    status = lua_toboolean(L, 1) ? 0 : 1;
  } else if (!lua_isnoneornil(L, 1)) {
    const lua_Integer code = luaL_checkinteger(L, 1);
    if (code < 0 || code > 255) {
      error_ = "bad argument #1 to 'exit' (an exit status from 0 to 255 expected)";
      return kRaise;
    }
    status = static_cast<int>(code);
  }
  int expected = kStopNone;
  if (stop_.compare_exchange_strong(expected, kStopExit)) exitStatus_ = status;
  return kHalt;
}

namespace {

// The arguments of a service function as Lua gave them. Taking them raises
// a wrong one's error with longjmp, so this holds only plain values: the
// strings stay on the Lua stack until the function returns.
struct ServiceArgs {
  const char* file = nullptr;
  int secure = -1;  // -1: not given
  const char* resetString = nullptr;
  const char* out = nullptr;
  lua_Integer from = -1, to = -1, palette = -1;
};

// The optional whole number `name` of the table at 1, from 0 to `high`;
// false when it is something else.
bool TableField(lua_State* L, const char* name, lua_Integer high, lua_Integer* value) {
  const int type = lua_getfield(L, 1, name);
  if (type != LUA_TNIL) {
    if (!lua_isinteger(L, -1) || lua_tointeger(L, -1) < 0 || lua_tointeger(L, -1) > high) {
      lua_pop(L, 1);
      return false;
    }
    *value = lua_tointeger(L, -1);
  }
  lua_pop(L, 1);
  return true;
}

// load and erase_load: the file and the options table {secure=b}.
void TakeLoadArgs(lua_State* L, ServiceArgs& args) {
  args.file = luaL_checkstring(L, 1);
  if (lua_isnoneornil(L, 2)) return;
  luaL_checktype(L, 2, LUA_TTABLE);
  lua_getfield(L, 2, "secure");
  if (!lua_isnil(L, -1)) {
    if (!lua_isboolean(L, -1)) luaL_error(L, "the option 'secure' must be true or false");
    args.secure = lua_toboolean(L, -1);
  }
  lua_pop(L, 1);
}

// reset: the optional reset string.
void TakeResetArgs(lua_State* L, ServiceArgs& args) {
  args.resetString = luaL_optstring(L, 1, nullptr);
  if (args.resetString != nullptr &&
      (args.resetString[0] == '\0' || std::strlen(args.resetString) > kResetStringMaxLength)) {
    // No std::string here: the error leaves this frame without unwinding it.
    luaL_error(L, "the reset string must have 1 to %d characters",
               static_cast<int>(kResetStringMaxLength));
  }
}

// upload: the optional table {from=N, to=M, out=FILE, palette=P}.
void TakeUploadArgs(lua_State* L, ServiceArgs& args) {
  if (lua_isnoneornil(L, 1)) return;
  luaL_checktype(L, 1, LUA_TTABLE);
  if (!TableField(L, "from", kMaxWindow, &args.from) ||
      !TableField(L, "to", kMaxWindow, &args.to)) {
    luaL_error(L, "the windows 'from' and 'to' must be whole numbers from 0 to %d",
               static_cast<int>(kMaxWindowNumber));
  }
  if (!TableField(L, "palette", 2, &args.palette)) {
    luaL_error(L, "the option 'palette' must be 0, 1 or 2");
  }
  if (args.from >= 0 && args.to >= 0 && args.from > args.to) {
    luaL_error(L, "the window 'from' must not be above 'to'");
  }
  lua_getfield(L, 1, "out");
  if (!lua_isnil(L, -1)) {
    if (lua_type(L, -1) != LUA_TSTRING || lua_rawlen(L, -1) == 0) {
      luaL_error(L, "the option 'out' must be a file name");
    }
    args.out = lua_tostring(L, -1);  // stays on the stack
  }
}

void TakeServiceArgs(lua_State* L, std::optional<BoardOperation> operation, ServiceArgs& args) {
  if (!operation) {
    TakeUploadArgs(L, args);
    return;
  }
  switch (*operation) {
    case BoardOperation::Erase:
      args.file = luaL_optstring(L, 1, nullptr);
      break;
    case BoardOperation::Load:
    case BoardOperation::EraseLoad:
      TakeLoadArgs(L, args);
      break;
    case BoardOperation::Reset:
      TakeResetArgs(L, args);
      break;
    case BoardOperation::Restart:
      break;  // no arguments
  }
}

ScriptServiceRequest ServiceRequest(std::optional<BoardOperation> operation,
                                    const ServiceArgs& args) {
  ScriptServiceRequest request;
  request.operation = operation;
  if (args.file != nullptr) request.file = args.file;
  if (args.secure >= 0) request.secure = args.secure != 0;
  if (args.resetString != nullptr) request.resetString = args.resetString;
  if (args.from >= 0) request.from = static_cast<int>(args.from);
  if (args.to >= 0) request.to = static_cast<int>(args.to);
  if (args.palette >= 0) request.palette = static_cast<int>(args.palette);
  if (args.out != nullptr) request.out = args.out;
  return request;
}

}  // namespace

int ScriptEngine::Service(lua_State* L, std::optional<BoardOperation> operation) {
  // The arguments are taken before any C++ object lives here: a wrong one
  // raises its error at once.
  ServiceArgs args;
  TakeServiceArgs(L, operation, args);
  if (Stopping()) return kHalt;
  ScriptServiceOutcome outcome;
  {
    const ScriptServiceRequest request = ServiceRequest(operation, args);
    // The board's text so far goes to the script, not the operation: taken
    // for the answer to the block-mode request it would fail the operation.
    Settle();
    if (!Stopping()) outcome = host_.RunService(request);
  }
  if (outcome.cancelledByUser) RequestCancel();
  if (Stopping()) return kHalt;
  if (outcome.done) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushnil(L);
  lua_pushstring(L, outcome.message.empty() ? "failed" : outcome.message.c_str());
  return 2;
}

}  // namespace qel
