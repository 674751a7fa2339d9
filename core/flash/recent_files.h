#pragma once
// The flash bar's list of recent download files, kept in the profile
// ("Files"/"Amount" and "File01".."File15", most recent first), and the
// folder in which the file dialog opens ("FlashBar"/"InitialDir"). The GUI's
// drop-down list shows this model; the CLI reads the current file from it.

#include <string>
#include <string_view>
#include <vector>

namespace qel {

class Profile;

class RecentFiles {
 public:
  static constexpr size_t kMaxEntries = 15;

  explicit RecentFiles(Profile& profile);

  // Reads the list and the initial folder; selects entry 0 when there is one.
  void Load();
  // Puts a path at the top (replacing the first entry that begins with it,
  // ignoring case), keeps at most 15 entries, selects it and saves the list.
  void Add(std::string_view path);
  // The user picked entry `index`: it moves to the top and is selected (the
  // new order is saved with the next Add).
  void Select(int index);
  // The selected entry's text (entry 0 when none is selected); empty for an
  // empty list.
  std::string Current();
  // A file was chosen in the dialog: Add it and remember its folder.
  void Chosen(std::string_view path);

  const std::vector<std::string>& Entries() const { return entries_; }
  int Selected() const { return selected_; }
  const std::string& InitialDir() const { return initialDir_; }

 private:
  void Save();

  Profile& profile_;
  std::vector<std::string> entries_;
  int selected_ = -1;
  std::string initialDir_;
};

}  // namespace qel
