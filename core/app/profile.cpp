#include "core/app/profile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include "core/app/ascii_text.h"
#include "core/app/atomic_file.h"
#include "core/app/stored_range.h"

namespace qel {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A section header "[name]" (blanks allowed around the name); false for any
// other line.
bool SectionName(std::string_view line, std::string_view* name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return false;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  *name = Trim(line.substr(1, close - 1));
  return true;
}

bool IsComment(std::string_view line) {
  line = Trim(line);
  return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// A "key=value" line: the key and the raw value (blanks around both trimmed).
bool KeyLine(std::string_view line, std::string_view* key, std::string_view* value) {
  if (IsComment(line)) return false;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(line.substr(0, eq));
  *value = Trim(line.substr(eq + 1));
  return !key->empty();
}

// Values keep their outer blanks by being written in double quotes; a value
// in matching double quotes reads without them.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

std::string Quote(std::string_view v) {
  bool needs = !v.empty() && (IsBlank(v.front()) || IsBlank(v.back()) ||
                              (v.size() >= 2 && v.front() == '"' && v.back() == '"'));
  std::string quoted;
  if (needs) quoted += '"';
  quoted += v;
  if (needs) quoted += '"';
  return quoted;
}

// A byte that no settings file holds: NUL and the control characters
// other than the blanks and line ends a text editor writes (tab, CR, LF,
// form feed, vertical tab, and the end-of-file mark of old editors).
bool IsBinaryByte(unsigned char c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1A) ||
         c == 0x7F;
}

// Why `lines` cannot be a settings file, or null when they can: binary
// bytes, or lines that are there and none of them a section or a key (blank
// lines and comments alone are an empty profile).
const char* NotSettingsReason(std::string_view text, const std::vector<std::string>& lines) {
  for (char c : text) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return "it holds binary bytes, not text";
  }
  bool content = false;
  for (const std::string& line : lines) {
    std::string_view name, key, value;
    if (SectionName(line, &name) || KeyLine(line, &key, &value)) return nullptr;
    if (!Trim(line).empty() && !IsComment(line)) content = true;
  }
  return content ? "none of its lines is a [section] or a key=value" : nullptr;
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

Profile::Profile() = default;

Profile::Profile(std::string path) : path_(std::move(path)) {
  Load();
}

std::string Profile::FileStamp() const {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(path_, ec);
  if (ec) return {};
  const auto size = std::filesystem::file_size(path_, ec);
  return std::to_string(time.time_since_epoch().count()) + "/" + std::to_string(ec ? 0 : size);
}

void Profile::Load() {
  lines_.clear();
  crlf_ = bom_ = false;
  stamp_ = FileStamp();
  // Only a regular file of bounded size is read: a device would never end and
  // a FIFO would block the start. Symbolic links are followed.
  std::error_code ec;
  const auto status = std::filesystem::status(path_, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return;  // empty profile
  if (status.type() != std::filesystem::file_type::regular) {
    loadError_ = "The settings file '" + path_ +
                 "' is not a regular file; the default settings are used and it is not written.";
    return;
  }
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    // Writing would replace contents this profile never saw.
    loadError_ = "The settings file '" + path_ +
                 "' cannot be read; the default settings are used and it is not written.";
    return;
  }
  std::string text(kMaxFileSize + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxFileSize) {
    lines_.clear();
    loadError_ = "The settings file '" + path_ +
                 "' is larger than 1 MiB; the default settings are used and it is not written.";
    return;
  }
  std::string_view rest(text);
  if (rest.substr(0, kBom.size()) == kBom) {
    bom_ = true;
    rest.remove_prefix(kBom.size());
  }
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
      crlf_ = true;
      line.remove_suffix(1);
    }
    lines_.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // Another program's file given by mistake: written back, it would lose
  // what it holds.
  if (const char* reason = NotSettingsReason(text, lines_)) {
    lines_.clear();
    crlf_ = bom_ = false;
    loadError_ = "The file '" + path_ + "' is not a settings file (" + reason +
                 "); the default settings are used and it is not written. Settings changed "
                 "in this run are kept nowhere: start with a settings file of your own "
                 "(--profile FILE) to keep them.";
  }
}

std::string Profile::DefaultPath() {
  const char* explicitPath = std::getenv("QELTERM_PROFILE");
  if (explicitPath && *explicitPath) return explicitPath;
#ifdef _WIN32
  const char* appData = std::getenv("APPDATA");
  if (appData && *appData) return std::string(appData) + "\\qelterm\\qelterm.ini";
  return "qelterm.ini";
#else
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Relative XDG paths are invalid by the base-directory rules and ignored.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/qelterm/qelterm.ini";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/qelterm/qelterm.ini";
  return "qelterm.ini";
#endif
}

bool Profile::Lookup(std::string_view section, std::string_view key, std::string* value) const {
  bool inSection = false;
  for (const std::string& line : lines_) {
    std::string_view name;
    if (SectionName(line, &name)) {
      inSection = EqualsNoCase(name, section);
      continue;
    }
    if (!inSection) continue;
    std::string_view k, v;
    if (KeyLine(line, &k, &v) && EqualsNoCase(k, key)) {
      *value = std::string(Unquote(v));
      return true;
    }
  }
  return false;
}

int Profile::GetProfileIntA(std::string_view section, std::string_view key,
                            int defaultValue) const {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (!Lookup(section, key, &text)) return defaultValue;
  }
  if (!InRange(section, key, text)) return defaultValue;
  // Leading blanks, an optional sign, then the leading digits; anything else
  // reads as 0. Values beyond the int range saturate.
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > static_cast<long long>(INT_MAX) + 1) break;
  }
  long long v = negative ? -magnitude : magnitude;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

std::string Profile::GetProfileStringA(std::string_view section, std::string_view key,
                                       std::string_view defaultValue) const {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (!Lookup(section, key, &text)) return std::string(defaultValue);
  }
  if (!InRange(section, key, text)) return std::string(defaultValue);
  return text;
}

namespace {

// A stored value as a message shows it: control characters escaped and long
// values cut, so one bad entry cannot flood a message box or a terminal.
std::string Shown(std::string_view text) {
  constexpr size_t kShownLength = 40;
  std::string shown;
  for (size_t i = 0; i < text.size() && i < kShownLength; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (text.size() > kShownLength) {
    shown += "... (" + std::to_string(text.size()) + " characters)";
  }
  return shown;
}

std::string LowerName(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

}  // namespace

bool Profile::InRange(std::string_view section, std::string_view key,
                      const std::string& text) const {
  const std::string expected = StoredRange::Check(section, key, text);
  if (expected.empty()) return true;
  RangeReporter reporter;
  std::string report;
  {
    std::lock_guard lock(mutex_);
    if (!reported_.insert(LowerName(section) + "/" + LowerName(key) + "=" + text).second) {
      return false;  // named already
    }
    report = "The setting [" + std::string(section) + "] " + std::string(key) + "=" + Shown(text) +
             (path_.empty() ? std::string() : " in '" + path_ + "'") +
             " is out of range: it takes " + expected + ". The default is used instead.";
    if (!reporter_) {
      unreported_.push_back(std::move(report));
      return false;
    }
    reporter = reporter_;
  }
  reporter(report);
  return false;
}

void Profile::CheckStoredValues() const {
  std::vector<std::array<std::string, 3>> entries;
  {
    std::lock_guard lock(mutex_);
    std::string_view section;
    for (const std::string& line : lines_) {
      std::string_view name;
      if (SectionName(line, &name)) {
        section = name;
        continue;
      }
      std::string_view k, v;
      if (section.empty() || !KeyLine(line, &k, &v)) continue;
      // The value a reader gets is the first entry of the key.
      std::string value;
      if (Lookup(section, k, &value))
        entries.push_back({std::string(section), std::string(k), value});
    }
  }
  for (const auto& [section, key, value] : entries) InRange(section, key, value);
}

void Profile::SetRangeReporter(RangeReporter reporter) {
  std::vector<std::string> waiting;
  {
    std::lock_guard lock(mutex_);
    reporter_ = reporter;
    if (reporter_) waiting.swap(unreported_);
  }
  for (const std::string& report : waiting) reporter(report);
}

bool Profile::WriteProfileInt(std::string_view section, std::string_view key, int value) {
  return WriteProfileStringA(section, key, std::to_string(value));
}

bool Profile::WriteProfileStringA(std::string_view section, std::string_view key,
                                  std::string_view value) {
  std::lock_guard lock(mutex_);
  // A line break would split the entry and a name holding the delimiters
  // could not be read back: refuse those instead of corrupting the file.
  std::string_view trimmedSection = Trim(section), trimmedKey = Trim(key);
  if (trimmedSection.empty() || trimmedKey.empty() || trimmedSection != section ||
      trimmedKey != key || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
      key.front() == '[' || key.front() == ';' || key.front() == '#') {
    Fail("Cannot store the setting [" + std::string(section) + "] " + std::string(key) +
         ": the name or value is not valid in the settings file");
    return false;
  }
  // Another program (or a hand edit) changed the file since it was read:
  // take its contents first so the write keeps them, with the values this
  // profile could not save yet put back on top.
  if (!path_.empty() && loadError_.empty() && FileStamp() != stamp_) {
    Load();
    for (const auto& [s, k, v] : unsaved_) Store(s, k, v);
  }
  if (!Store(section, key, value) && unsaved_.empty()) return true;  // nothing to write
  if (Save()) return true;
  unsaved_.push_back({std::string(section), std::string(key), std::string(value)});
  return false;
}

// Sets the value in lines_; false when the stored value was already equal.
bool Profile::Store(std::string_view section, std::string_view key, std::string_view value) {
  std::string newValue = Quote(value);
  bool inSection = false;
  size_t sectionEnd = lines_.size();  // after the last entry of the section
  bool sectionFound = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string_view name;
    if (SectionName(lines_[i], &name)) {
      if (inSection) break;
      inSection = EqualsNoCase(name, section);
      if (inSection) {
        sectionFound = true;
        sectionEnd = i + 1;
      }
      continue;
    }
    if (!inSection) continue;
    std::string_view k, v;
    if (KeyLine(lines_[i], &k, &v)) {
      if (EqualsNoCase(k, key)) {
        if (v == newValue) return false;
        // Keep the key as first spelled and the text before the '='.
        size_t eq = lines_[i].find('=');
        lines_[i] = lines_[i].substr(0, eq + 1) + newValue;
        return true;
      }
      sectionEnd = i + 1;
    } else if (!Trim(lines_[i]).empty()) {
      sectionEnd = i + 1;  // comments stay with the entries they follow
    }
  }
  std::string entry = std::string(key) + "=" + newValue;
  if (sectionFound) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(sectionEnd), entry);
    return true;
  }
  if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
  lines_.push_back(std::string("[").append(section).append("]"));
  lines_.push_back(entry);
  return true;
}

bool Profile::Save() {
  if (path_.empty()) return true;         // memory-only profile
  if (!loadError_.empty()) return false;  // refused at start: the user was told then
  std::string text;
  if (bom_) text += kBom;
  const char* eol = crlf_ ? "\r\n" : "\n";
  for (const std::string& line : lines_) {
    text += line;
    text += eol;
  }
  std::string error;
  if (!ReplaceFileAtomically(path_, text, &error)) {
    Fail(error);
    return false;
  }
  unsaved_.clear();
  stamp_ = FileStamp();
  writeErrorReported_ = false;  // a later failure is news again
  return true;
}

void Profile::Fail(std::string text) {
  if (writeErrorReported_) return;  // the user has been told already
  if (writeError_.empty()) writeError_ = std::move(text);
}

std::string Profile::TakeWriteError() {
  std::lock_guard lock(mutex_);
  if (writeError_.empty()) return {};
  writeErrorReported_ = true;
  return std::exchange(writeError_, {});
}

}  // namespace qel
