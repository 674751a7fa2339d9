/*
 * Makes record ids and converts between time points and the stored UTC text. Ids are either random
 * (NewRecordId) or a hash of the given text (StableRecordId). ParseTimePoint checks a date with
 * optional time, fraction and zone at fixed character positions. ParseTime runs that moment back
 * through UtcText, so parsed times match the stored form.
 */
#include "core/results/result_record.h"

#include <cstdio>
#include <ctime>
#include <random>

#include "core/app/sha256.h"

namespace qel::results {

std::string NewRecordId() {
  static thread_local std::random_device device;
  std::string id;
  id.reserve(32);
  for (int i = 0; i < 4; ++i) {
    char part[9];
    // Each call yields 32 random bits printed as 8 hex digits (part holds 8 plus the terminator);
    // four of them make the 32-character id.
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
    id += part;
  }
  return id;
}

std::string StableRecordId(const std::string& text) {
  // Keeps the first 32 of SHA-256's 64 hex digits.
  return Sha256::Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()).substr(0, 32);
}

std::string UtcText(std::chrono::system_clock::time_point time) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // ms % 1000 below supplies the fraction, so 1500 ms since the epoch prints
  // 1970-01-01T00:00:01.500Z.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so a leap day ends the year, in 400-year eras of 146097 days; 719468
  // makes 1970-01-01 day 0: there y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool Digits(const std::string& text, size_t at, size_t count, int* out) {
  // Fails if the digits would run past the end; *out is written only on success.
  if (at + count > text.size()) return false;
  int value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  *out = value;
  return true;
}

}  // namespace

bool ParseTime(const std::string& text, std::string* out) {
  std::chrono::system_clock::time_point time;
  if (!ParseTimePoint(text, &time)) return false;
  *out = UtcText(time);
  return true;
}

bool ParseTimePoint(const std::string& text, std::chrono::system_clock::time_point* out) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  if (!Digits(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' || text[7] != '-' ||
      !Digits(text, 5, 2, &month) || !Digits(text, 8, 2, &day)) {
    return false;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Each day is checked against the month's longest length, with 29 for February.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  size_t at = 10;
  int64_t offsetMinutes = 0;
  if (at < text.size()) {
    if (text[at] != 'T' && text[at] != 't' && text[at] != ' ') return false;
    if (!Digits(text, at + 1, 2, &hour) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !Digits(text, at + 4, 2, &minute)) {
      return false;
    }
    at += 6;
    if (at < text.size() && text[at] == ':') {
      if (!Digits(text, at + 1, 2, &second)) return false;
      at += 3;
      if (at < text.size() && text[at] == '.') {
        ++at;
        int scale = 100;
        const size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
          // Digits after the point weigh 100, 10 and 1 ms, then 0, so .5 gives 500 ms and .1234
          // gives 123.
          ms += (text[at] - '0') * scale;
          scale /= 10;
          ++at;
        }
        if (at == first) return false;
      }
    }
    if (hour > 23 || minute > 59 || second > 60) return false;
    if (at < text.size()) {
      if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
      } else if (text[at] == '+' || text[at] == '-') {
        int oh = 0, om = 0;
        if (!Digits(text, at + 1, 2, &oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !Digits(text, at + 4, 2, &om) || oh > 23 || om > 59) {
          return false;
        }
        // The offset is subtracted below, so 10:00+02:00 becomes 08:00 UTC.
        offsetMinutes = (text[at] == '+' ? 1 : -1) * (oh * 60 + om);
        at += 6;
      }
    }
    if (at != text.size()) return false;
  }
  // A date alone stands for midnight UTC, since hour, minute, second and offset stay 0.
  const int64_t seconds =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offsetMinutes * 60;
  *out = std::chrono::system_clock::time_point(std::chrono::milliseconds(seconds * 1000 + ms));
  return true;
}

}  // namespace qel::results
