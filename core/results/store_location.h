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

// Why `location` cannot hold the records of a run that loads
// `downloadFile` (empty: none), checked before any board is touched: a
// FIFO, a device, a folder, the download file itself, a file in a folder
// that does not exist. Nullopt when it can (a server's URI is checked when
// it is opened).
std::optional<std::string> CheckStorePath(const std::string& location,
                                          const std::string& downloadFile);

}  // namespace qel::results
