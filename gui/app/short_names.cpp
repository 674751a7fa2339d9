#include "gui/app/short_names.h"

#include <QFontMetrics>

namespace qel {

QString ShortenLongNames(const QString& text, int max) {
  if (max < 3) max = 3;
  QString out;
  qsizetype start = 0;
  const qsizetype size = text.size();
  while (start < size) {
    // A run of blanks (kept as it is), then a run of other characters.
    qsizetype end = start;
    while (end < size && text.at(end).isSpace()) ++end;
    out += QStringView(text).mid(start, end - start);
    start = end;
    while (end < size && !text.at(end).isSpace()) ++end;
    const QStringView run = QStringView(text).mid(start, end - start);
    if (run.size() <= max) {
      out += run;
    } else {
      // The end of a path names the file: it keeps the larger half.
      const qsizetype kept = max - 1;
      const qsizetype head = kept / 2;
      const qsizetype tail = kept - head;
      QStringView first = run.left(head);
      QStringView last = run.right(tail);
      // No surrogate pair is cut in two.
      if (!first.isEmpty() && first.back().isHighSurrogate()) first.chop(1);
      if (!last.isEmpty() && last.front().isLowSurrogate()) last = last.mid(1);
      out += first;
      out += QChar(0x2026);
      out += last;
    }
    start = end;
  }
  return out;
}

QString EscapeControls(const QString& text, bool keepLineBreaks) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u < 0x20 || (u >= 0x7f && u < 0xa0)) && !(keepLineBreaks && u == u'\n')) {
      out += QStringLiteral("\\x%1").arg(static_cast<int>(u), 2, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

QString BreakToWidth(const QString& text, const QFontMetrics& metrics, int width) {
  if (width <= 0) return text;
  const auto breaksAfter = [](QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('_') ||
           c == QLatin1Char(':') || c == QLatin1Char('.') || c == QLatin1Char(',') || c.isSpace();
  };
  QString out;
  QString line;
  qsizetype lastBreak = -1;  // in `line`: the end of its last break character
  for (const QChar c : text) {
    if (c == QLatin1Char('\n')) {
      out += line + c;
      line.clear();
      lastBreak = -1;
      continue;
    }
    line += c;
    while (line.size() > 1 && metrics.horizontalAdvance(line) > width) {
      // Too wide: the line ends at its last break, else before this one.
      const qsizetype end = lastBreak > 0 ? lastBreak : line.size() - 1;
      out += line.left(end) + QLatin1Char('\n');
      line = line.mid(end);
      lastBreak = -1;
      for (qsizetype i = 0; i + 1 < line.size(); ++i) {
        if (breaksAfter(line.at(i))) lastBreak = i + 1;
      }
    }
    if (breaksAfter(c)) lastBreak = line.size();
  }
  return out + line;
}

}  // namespace qel
