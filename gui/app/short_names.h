#pragma once
// Names in messages (a device, a file path) come from the user, the
// profile or the system and may be of any length; one that cannot be
// wrapped would make a message box taller or wider than any screen. Each
// run of characters without a blank longer than kMaxShownName is shown
// shortened in the middle, its start and end kept, so the box still names
// the thing.

#include <QString>

namespace qel {

inline constexpr int kMaxShownName = 160;

// `text` with every run of non-blank characters longer than `max` cut in
// the middle to `max` characters (an ellipsis in place of what is left out).
QString ShortenLongNames(const QString& text, int max = kMaxShownName);

}  // namespace qel
