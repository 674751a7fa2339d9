#pragma once
// Which store a run writes to and how it is named in messages: a SQLite
// file path, or a "postgresql://" (or "postgres://") connection URI whose
// password is never repeated.

#include <optional>
#include <string>

namespace qel::results {

bool IsPostgresUri(const std::string& location);
// The location with a URI's password replaced by "***" (the user's name and
// everything else kept), for every message, report and output.
std::string MaskedLocation(const std::string& location);
// The default store: $XDG_DATA_HOME/qelterm/results.sqlite, else
// ~/.local/share/qelterm/results.sqlite (on Windows
// %LOCALAPPDATA%\qelterm\results.sqlite).
std::string DefaultStorePath();
// The local spool of records waiting for a server: one SQLite file per
// server (named by the hash of its masked URI) in the same data folder.
std::string SpoolPath(const std::string& uri);

// Why a run cannot write its records to `location`, checked before any
// board is touched; nothing for a server's URI and for a store it may use.
// A SQLite file is written like any file the user names: an existing one
// must be a regular file and not the download file; a new one needs a
// folder that exists (only the default store's folder is made).
std::optional<std::string> CheckStorePath(const std::string& location,
                                          const std::string& downloadFile);

}  // namespace qel::results
