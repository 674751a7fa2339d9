// The stoppable pattern matcher of qel.expect against Lua's own string.find:
// the same match, captures and error for each case, and a stop that ends a
// pattern that backtracks hard.

#include "core/script/pattern_match.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

namespace qel {
namespace {

// What string.find(text, pattern) gives: "nil", "error: TEXT", or
// "START END CAPTURE..." with strings quoted and positions bare.
std::string LuaFind(const std::string& text, const std::string& pattern) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_getglobal(L, "string");
  lua_getfield(L, -1, "find");
  lua_pushlstring(L, text.data(), text.size());
  lua_pushlstring(L, pattern.data(), pattern.size());
  std::string out;
  if (lua_pcall(L, 2, LUA_MULTRET, 0) != LUA_OK) {
    std::string why = lua_tostring(L, -1);
    // "bad argument #2 to 'find' (malformed ...)" or a plain error text.
    if (const size_t open = why.find(" ('find' "); open != std::string::npos) why.erase(0, open);
    out = "error: " + why;
  } else if (lua_isnil(L, 2)) {
    out = "nil";
  } else {
    for (int i = 2; i <= lua_gettop(L); ++i) {
      if (i > 2) out += ' ';
      if (lua_type(L, i) == LUA_TNUMBER) {
        out += std::to_string(lua_tointeger(L, i));
      } else {
        out += '"' + std::string(lua_tostring(L, i)) + '"';
      }
    }
  }
  lua_close(L);
  return out;
}

std::string OurFind(const std::string& text, const std::string& pattern) {
  PatternMatch m;
  switch (m.Find(text, pattern, {})) {
    case PatternMatch::Result::NotFound:
      return "nil";
    case PatternMatch::Result::Error:
      return "error: " + m.ErrorText();
    case PatternMatch::Result::Stopped:
      return "stopped";
    case PatternMatch::Result::Found:
      break;
  }
  std::string out = std::to_string(m.Start() + 1) + ' ' + std::to_string(m.End());
  for (const PatternMatch::Capture& c : m.Captures()) {
    out += ' ';
    out += c.position ? std::to_string(c.at + 1) : '"' + text.substr(c.at, c.length) + '"';
  }
  return out;
}

TEST(PatternMatch, FindsWhatStringFindFinds) {
  struct Case {
    std::string text, pattern;
  } cases[] = {
      {"hello world", "world"},
      {"hello world", "o w"},
      {"hello", "xyz"},
      {"", ""},
      {"abc", ""},
      {"user admin\r\n", "user (%a+)"},
      {"ping 42\r\n", "ping (%d+)"},
      {"key: value\nnext: more\nDONE", "(%w+): (.-)\n(.-)DONE"},
      {"aaa", "a-b"},
      {"aaab", "a-b"},
      {"aaab", "^a*"},
      {"xaaab", "^a*"},
      {"aaab", "a+"},
      {"ab", "a?b"},
      {"b", "a?b"},
      {"end", "d$"},
      {"a$b", "a$b"},
      {"f(a(b)c)d", "%b()"},
      {"THE (quick) fox", "%f[%a]%a+"},
      {"x = 10, y = 20", "(%a+) = (%d+)"},
      {"hello", "()ll()"},
      {"abcabc", "(abc)%1"},
      {"a.b", "a%.b"},
      {"[x]", "[%]x]+"},
      {"Value9", "[^%d]+"},
      {"abc-def", "[a-c]+"},
      {"tab\there", "%s"},
      {"UPPER lower", "%u+"},
      {"UPPER lower", "%L+"},
      {"0x1F", "%x+$"},
      {"abc", "("},
      {"abc", "%"},
      {"abc", "[a"},
      {"abc", "(()"},
      {"abc", "%1"},
      {"abc", "a)"},
      {"abc", "%f"},
      {"abc", "%b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.text + "' ~ '" + c.pattern + "'");
    const std::string want = LuaFind(c.text, c.pattern);
    const std::string got = OurFind(c.text, c.pattern);
    if (want.rfind("error: ", 0) == 0) {
      // Lua adds where the error happened; the reason is the same.
      ASSERT_EQ(got.rfind("error: ", 0), 0u) << got;
      EXPECT_NE(want.find(got.substr(7)), std::string::npos) << want << " / " << got;
    } else {
      EXPECT_EQ(got, want);
    }
  }
}

TEST(PatternMatch, AStopEndsAPatternThatBacktracksHard) {
  // Thousands of lines against a pattern that tries every way to split
  // them: far too long to finish, so only the stop ends it.
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line" + std::to_string(i) + ": some text here\n";
  for (const std::string& pattern :
       {std::string("(%w+): (.-)\n(.-)DONE"), std::string(".-.-.-.-.-.-Z")}) {
    SCOPED_TRACE(pattern);
    int looks = 0;
    PatternMatch m;
    const auto result = m.Find(text, pattern, [&looks] { return ++looks == 3; });
    EXPECT_EQ(result, PatternMatch::Result::Stopped);
    EXPECT_EQ(looks, 3);
  }
}

}  // namespace
}  // namespace qel
