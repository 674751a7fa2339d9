#pragma once
// The two 8-bit code pages of the line: ANSI is Windows-1252, OEM is code
// page 437. The board's bytes are decoded from code page 437 straight to
// Unicode; typed or transmitted text goes out as code page 437 (ANSI option
// on) or Windows-1252 (off). A character with no form in the target code page
// maps as the platform's best fit does (a letter to its base letter where one
// exists), else to '?'.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel::cp {

// Code page 437 byte to Unicode (0x00..0x1F and 0x7F are the control codes).
char32_t OemToUnicode(uint8_t byte);
// Windows-1252 byte to Unicode (the five unassigned bytes map to U+0081,
// U+008D, U+008F, U+0090, U+009D as the platform does).
char32_t AnsiToUnicode(uint8_t byte);
// Unicode to code page 437 / Windows-1252, best fit, '?' when there is none.
uint8_t UnicodeToOem(char32_t c);
uint8_t UnicodeToAnsi(char32_t c);
// ANSI to OEM in place, byte for byte (the length does not change).
void AnsiToOem(uint8_t* data, size_t length);

// UTF-8 helpers for the Unicode side.
void AppendUtf8(std::string& out, char32_t c);
// Decodes one character at *pos and advances *pos; a malformed sequence gives
// U+FFFD and advances by one byte. *pos must be below text.size().
char32_t NextUtf8(std::string_view text, size_t* pos);

}  // namespace qel::cp
