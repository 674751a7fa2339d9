/*
 * Table-driven tests of ParsePortSettings: each row gives an input string, whether parsing should
 * succeed, and the baud, parity, data bits and stop bits expected in a fresh PortSettings
 * afterwards. One parameterized test runs every row and compares the return value and all four
 * fields, so a field the string does not set must stay std::nullopt. Accepted rows cover the comma
 * form with any letter case and spaces, omitted or empty fields, two-digit speeds, a device
 * prefix, a trailing handshake letter, and the keyword form. Rejected rows also pin down which
 * fields were filled before the failing one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/app/port_settings.h"

namespace qel {
namespace {

struct Case {
  const char* text;
  bool accepted;
  std::optional<int> baud;
  std::optional<Parity> parity;
  std::optional<int> dataBits;
  std::optional<StopBits> stopBits;
};

// Makes gtest name a failing row by its input string rather than a byte dump of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class PortSettingsParse : public testing::TestWithParam<Case> {};

TEST_P(PortSettingsParse, GivesTheFieldsTheStringSets) {
  const Case& c = GetParam();
  PortSettings s;
  // The PortSettings starts default-constructed, so a row expecting X checks that the parser left
  // that field untouched.
  EXPECT_EQ(ParsePortSettings(c.text, &s), c.accepted);
  EXPECT_EQ(s.baud, c.baud);
  EXPECT_EQ(s.parity, c.parity);
  EXPECT_EQ(s.dataBits, c.dataBits);
  EXPECT_EQ(s.stopBits, c.stopBits);
}

// Short aliases keep each table row on one line.
constexpr auto N = Parity::None;
constexpr auto E = Parity::Even;
constexpr auto O = Parity::Odd;
constexpr auto M = Parity::Mark;
constexpr auto S = Parity::Space;
constexpr auto S1 = StopBits::One;
constexpr auto S15 = StopBits::OneAndHalf;
constexpr auto S2 = StopBits::Two;
// X marks a field the row expects to stay unset.
constexpr std::nullopt_t X = std::nullopt;

// Worked example of the two-digit speeds: "96" becomes 9600, "19" becomes 19200 and "11" becomes
// 110.
INSTANTIATE_TEST_SUITE_P(
    Accepted, PortSettingsParse,
    testing::Values(
        Case{"9600,n,8,1", true, 9600, N, 8, S1}, Case{"115200,E,7,2", true, 115200, E, 7, S2},
        Case{"19200,N,8,1.5", true, 19200, N, 8, S15},
        Case{" 4800 , o , 5 , 2 ", true, 4800, O, 5, S2}, Case{"300,M,6,1", true, 300, M, 6, S1},
        Case{"300,s,6,1", true, 300, S, 6, S1},
        // Fields left out or empty keep the port's values.
        Case{"57600", true, 57600, X, X, X}, Case{"9600,,7", true, 9600, X, 7, X},
        // The two-digit speeds of the mode syntax.
        Case{"96,n,8,1", true, 9600, N, 8, S1}, Case{"19,e,7,1", true, 19200, E, 7, S1},
        Case{"11", true, 110, X, X, X},
        // Device prefix and handshake letter.
        Case{"COM3: 9600,n,8,1", true, 9600, N, 8, S1}, Case{"9600,n,8,1,x", true, 9600, N, 8, S1},
        Case{"9600,n,8,1,P", true, 9600, N, 8, S1},
        // Keyword form.
        Case{"baud=38400 parity=E data=7 stop=2", true, 38400, E, 7, S2},
        Case{"BAUD=1200  Stop=1.5", true, 1200, X, X, S15},
        Case{"com1: baud=9600 parity=n data=8 stop=1 xon=off rts=hs", true, 9600, N, 8, S1}));

// A rejected string leaves the fields read before the fault.
INSTANTIATE_TEST_SUITE_P(
    Rejected, PortSettingsParse,
    testing::Values(
        Case{"", false, X, X, X, X}, Case{"   ", false, X, X, X, X},
        Case{"fast", false, X, X, X, X}, Case{"0,n,8,1", false, X, X, X, X},
        Case{"-9600,n,8,1", false, X, X, X, X}, Case{"99999999999,n,8,1", false, X, X, X, X},
        Case{"9600,x,8,1", false, 9600, X, X, X}, Case{"9600,no,8,1", false, 9600, X, X, X},
        Case{"9600,n,9,1", false, 9600, N, X, X}, Case{"9600,n,4,1", false, 9600, N, X, X},
        Case{"9600,n,8,3", false, 9600, N, 8, X}, Case{"9600,n,8,1.", false, 9600, N, 8, X},
        Case{"9600,n,8,1,q", false, 9600, N, 8, S1}, Case{"9600,n,8,1,x,1", false, 9600, N, 8, S1},
        Case{"96 00,n,8,1", false, X, X, X, X}, Case{"COM:9600", false, X, X, X, X},
        Case{"baud=9600 parity=q", false, 9600, X, X, X},
        Case{"baud=9600 speed=1", false, 9600, X, X, X},
        Case{"baud=9600 xon=maybe", false, 9600, X, X, X},
        Case{"baud= parity=n", false, X, X, X, X}));

}  // namespace
}  // namespace qel
