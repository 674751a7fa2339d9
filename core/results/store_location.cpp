/*
 * Decides where records are kept and how that place is shown in messages. It finds the per-user
 * data folder from environment variables on each platform and builds the default SQLite path
 * inside it. For a PostgreSQL URI it makes a copy with the password replaced by "***", and it
 * names the server's spool file from that masked copy's hash. CheckStorePath examines a file path
 * before a run; a URI passes through unchecked and is examined when it is opened.
 */
#include "core/results/store_location.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/app/sha256.h"

namespace qel::results {
namespace {

// On Windows: LOCALAPPDATA, then USERPROFILE's AppData\Local, then a relative folder. Elsewhere:
// XDG_DATA_HOME only when it is absolute (a relative value is ignored, as the XDG rules require),
// then HOME, then the current folder.
std::string DataFolder() {
#ifdef _WIN32
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && *local != '\0') {
    return std::string(local) + "\\qelterm";
  }
  if (const char* profile = std::getenv("USERPROFILE"); profile != nullptr && *profile != '\0') {
    return std::string(profile) + "\\AppData\\Local\\qelterm";
  }
  return "qelterm";
#else
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::string(data) + "/qelterm";
  }
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.local/share/qelterm";
#endif
}

std::string Separator() {
#ifdef _WIN32
  return "\\";
#else
  return "/";
#endif
}

}  // namespace

bool IsPostgresUri(const std::string& location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::string MaskedLocation(const std::string& location) {
  if (!IsPostgresUri(location)) return location;
  // The "://" is always present, because IsPostgresUri has matched one of the two prefixes.
  const size_t start = location.find("://") + 3;
  // The authority ends at the first '/', '?' or '#'; its user information
  // ends at the last '@' in it.
  size_t end = location.find_first_of("/?#", start);
  if (end == std::string::npos) end = location.size();
  std::string masked = location;
  // Searching back from the authority's end finds the authority's last '@', so an '@' in the path
  // is ignored and a password holding '@' is masked whole. For example, "user:p@ss@host" becomes
  // "user:***@host", while "user@host:5432" is left unchanged because its colon comes after the
  // '@'.
  const size_t at = location.rfind('@', end == 0 ? 0 : end - 1);
  if (at != std::string::npos && at >= start) {
    const size_t colon = location.find(':', start);
    if (colon != std::string::npos && colon < at) {
      masked = location.substr(0, colon + 1) + "***" + location.substr(at);
    }
  }
  // A password given as a parameter ("?password=...") is masked too.
  for (size_t p = masked.find("password="); p != std::string::npos;
       p = masked.find("password=", p + 1)) {
    // Only a parameter name counts, meaning one that follows '?' or '&'; "xpassword=" is left as
    // it is.
    if (p > 0 && masked[p - 1] != '?' && masked[p - 1] != '&') continue;
    const size_t valueStart = p + 9;
    size_t valueEnd = masked.find_first_of("&#", valueStart);
    if (valueEnd == std::string::npos) valueEnd = masked.size();
    // The value runs to the next '&' or '#', so "?password=s&x=1" becomes "?password=***&x=1". The
    // next search starts from p+1 and so moves past the text just replaced.
    masked.replace(valueStart, valueEnd - valueStart, "***");
  }
  return masked;
}

std::string DefaultStorePath() {
  return DataFolder() + Separator() + "results.sqlite";
}

std::string SpoolPath(const std::string& uri) {
  const std::string masked = MaskedLocation(uri);
  // Hashing the masked form keeps the password out of the file name. It also gives URIs that
  // differ only in their password the same spool. The first 12 hex characters name the file.
  const std::string hash =
      Sha256::Hex(reinterpret_cast<const uint8_t*>(masked.data()), masked.size()).substr(0, 12);
  return DataFolder() + Separator() + "spool-" + hash + ".sqlite";
}

std::optional<std::string> CheckStorePath(const std::string& location,
                                          const std::string& downloadFile) {
  if (location.empty() || IsPostgresUri(location)) return std::nullopt;
  namespace fs = std::filesystem;
  const std::string named = "The results store '" + location + "' ";
  std::error_code ec;
  // This is the error_code form, so a path that cannot be examined reads as missing instead of
  // throwing.
  const fs::file_status status = fs::status(location, ec);
  if (fs::exists(status)) {
    if (fs::is_directory(status)) return named + "is a folder, not a file.";
    if (fs::is_fifo(status)) return named + "is a FIFO, not a regular file.";
    if (fs::is_character_file(status) || fs::is_block_file(status)) {
      return named + "is a device, not a regular file.";
    }
    if (!fs::is_regular_file(status)) return named + "is not a regular file.";
    // equivalent follows links, so a link to the download file, or another name for it, is caught.
    // An error while comparing the two does not reject the path.
    if (!downloadFile.empty() && fs::equivalent(location, downloadFile, ec) && !ec) {
      return named + "is the download file itself.";
    }
    return std::nullopt;
  }
  // The default store's folder is made with it; another's must exist.
  if (location == DefaultStorePath()) return std::nullopt;
  const fs::path folder = fs::path(location).parent_path();
  // An empty parent means the current folder, which exists.
  if (!folder.empty() && !fs::is_directory(folder, ec)) {
    return named + "is in the folder '" + folder.string() + "', which does not exist.";
  }
  return std::nullopt;
}

}  // namespace qel::results
