#include "core/app/strings.h"

#include <algorithm>
#include <array>
#include <utility>

namespace qel {
namespace {

// Sorted by id.
constexpr std::pair<int, std::string_view> kTable[] = {
    {105, "%lu KB"},
    {106, "%lu KB Free on %c:"},
    {107, "Unavailable"},
    {109, "Load Flash Memory"},
    {111, "Settings"},
    {112, "%u.%u%u%u"},
    {32786, "Failed to open file!"},
    {32787, "No file to download!"},
    {32788, "Command format error!"},
    {32818, "Communication Error!"},
    {32819, "UpdateData Failed during dialog termination!"},
    {32820, "Enter QEL-Nx Block mode"},
    {32821, "Leave QEL-Nx Block mode"},
    {32822, "Can't start Block mode"},
    {32823, "QEL: Flash memory not clear"},
    {32824, "Down-Load successful"},
    {32825, "QEL: Programming error"},
    {32826, "Erase successful"},
    {32827, "Error"},
    {32828, "QEL: Address error"},
    {32829, "The Reset String is not valid. Please correct in menue File Options."},
};

}  // namespace

std::string_view LoadString(int id) {
  auto it = std::lower_bound(std::begin(kTable), std::end(kTable), id,
                             [](const auto& entry, int key) { return entry.first < key; });
  if (it == std::end(kTable) || it->first != id) return {};
  return it->second;
}

std::string FailedToOpenText(std::string_view path, std::string_view reason) {
  std::string text(LoadString(ids::kFailedToOpenFile));
  text.append(" ").append(path).append(": ").append(reason);
  return text;
}

}  // namespace qel
