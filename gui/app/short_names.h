#pragma once
// Names in messages (a device, a file path) come from the user, the
// profile or the system and may be of any length; one that cannot be
// wrapped would make a message box taller or wider than any screen. Each
// run of characters without a blank longer than kMaxShownName is shown
// shortened in the middle, its start and end kept, so the box still names
// the thing.

#include <QString>

class QFontMetrics;

namespace qel {

inline constexpr int kMaxShownName = 160;
// A name in a menu entry.
inline constexpr int kMaxMenuName = 80;

// `text` with every run of non-blank characters longer than `max` cut in
// the middle to `max` characters (an ellipsis in place of what is left out).
QString ShortenLongNames(const QString& text, int max = kMaxShownName);

// `text` with its control characters (C0, DEL, C1) shown as \xNN, so that a name
// holding an escape sequence or a line break shows what it holds instead of
// garbling the label. Line breaks the program's own text puts between its
// lines are kept when `keepLineBreaks`.
QString EscapeControls(const QString& text, bool keepLineBreaks = false);

// A name as a label shows it: escaped, then shortened.
inline QString ShownName(const QString& name) {
  return ShortenLongNames(EscapeControls(name));
}

// `text` in lines of at most `width` pixels in `metrics`' font, joined
// with '\n': a line ends after the last '/', '-', '_', ':', '.', ',' or
// blank that fits, else where it is full. Word wrapping would leave a device
// path such as /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00
// cut off where a part of it is wider than the label.
QString BreakToWidth(const QString& text, const QFontMetrics& metrics, int width);

}  // namespace qel
