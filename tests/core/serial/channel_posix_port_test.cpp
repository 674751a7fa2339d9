// The termios block the POSIX back-end builds from the line settings and the
// flow-control choice.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <cerrno>

#include "core/serial/posix_port.h"

namespace qel {
namespace {

// One table row: the settings and flow choice passed in, then the expected return code, line
// speed, masked c_cflag and masked c_iflag.
struct TermiosRow {
  const char* name;
  PortSettings settings;
  FlowControl flow;
  // 0 on success, or an errno value such as EINVAL when a setting is refused.
  int result;
  speed_t speed;
  tcflag_t cflag;  // the format and handshake bits expected
  tcflag_t iflag;  // IXON / IXOFF expected
};

void PrintTo(const TermiosRow& r, std::ostream* os) {
  *os << r.name;
}

class PosixPortApply : public testing::TestWithParam<TermiosRow> {};

// Mask of the c_cflag bits the rows compare. CMSPAR is included only where the platform defines
// it, and the mark and space rows exist only then.
constexpr tcflag_t kFormat = CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS
#ifdef CMSPAR
                             | CMSPAR
#endif
    ;

TEST_P(PosixPortApply, BuildsTheRawLine) {
  const TermiosRow& row = GetParam();
  // Start from a cooked line at 2400 baud, 7 data bits, odd parity, two stop
  // bits: what the settings leave out must survive.
  termios tio{};
  // A cooked starting state: raw mode must clear these flags, and the 2400 baud, 7-bit, odd,
  // two-stop format must survive wherever the settings leave a field out.
  tio.c_iflag = ICRNL | IXON | IXANY | ISTRIP;
  tio.c_oflag = OPOST | ONLCR;
  tio.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  tio.c_cflag = CS7 | PARENB | PARODD | CSTOPB;
  tio.c_cc[VMIN] = 1;
  cfsetispeed(&tio, B2400);
  cfsetospeed(&tio, B2400);

  // ApplySettings works on a bare termios block, so no device is opened.
  EXPECT_EQ(PosixPort::ApplySettings(&tio, row.settings, row.flow), row.result);
  // Input and output speeds must match, and both stay at B2400 when the speed is unset or refused.
  EXPECT_EQ(cfgetospeed(&tio), row.speed);
  EXPECT_EQ(cfgetispeed(&tio), row.speed);
  EXPECT_EQ(tio.c_cflag & kFormat, row.cflag);
  // IXANY is in the mask but no row expects it, so the starting IXANY must always be cleared, and
  // the starting IXON is cleared when the flow choice has no XON/XOFF.
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), row.iflag);
  // CLOCAL and CREAD must be set in every row, whatever the flow choice.
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | ISTRIP), 0u);
  // VMIN starts at 1 to prove ApplySettings overwrites it. With VMIN and VTIME both 0, a read
  // returns at once with whatever is there.
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
}

// The starting format, expected wherever the settings give no parity, data bits or stop bits.
constexpr tcflag_t kOdd7Two = CS7 | PARENB | PARODD | CSTOPB;
const PortSettings kNothing{};

// Worked examples: "odd_speed" refuses 12345 with EINVAL and keeps B2400, yet still applies 8N1
// and CRTSCTS. "bad_data_bits" refuses 9 bits but applies 4800 and keeps the odd, 7-bit, two-stop
// format. 1.5 stop bits maps to CSTOPB. XonRts sets both CRTSCTS and IXON|IXOFF.
INSTANTIATE_TEST_SUITE_P(
    Table, PosixPortApply,
    testing::Values(TermiosRow{"9600n81_none",
                               {9600, Parity::None, 8, StopBits::One},
                               FlowControl::None,
                               0,
                               B9600,
                               CS8,
                               0},
                    TermiosRow{"115200e72_xon",
                               {115200, Parity::Even, 7, StopBits::Two},
                               FlowControl::XonXoff,
                               0,
                               B115200,
                               CS7 | PARENB | CSTOPB,
                               IXON | IXOFF},
                    TermiosRow{"19200o5_15_rts",
                               {19200, Parity::Odd, 5, StopBits::OneAndHalf},
                               FlowControl::Rts,
                               0,
                               B19200,
                               CS5 | PARENB | PARODD | CSTOPB | CRTSCTS,
                               0},
                    TermiosRow{"6bits_both",
                               {std::nullopt, std::nullopt, 6, std::nullopt},
                               FlowControl::XonRts,
                               0,
                               B2400,
                               CS6 | PARENB | PARODD | CSTOPB | CRTSCTS,
                               IXON | IXOFF},
#ifdef CMSPAR
                    TermiosRow{"mark",
                               {std::nullopt, Parity::Mark, std::nullopt, std::nullopt},
                               FlowControl::None,
                               0,
                               B2400,
                               CS7 | PARENB | PARODD | CMSPAR | CSTOPB,
                               0},
                    TermiosRow{"space",
                               {std::nullopt, Parity::Space, std::nullopt, std::nullopt},
                               FlowControl::None,
                               0,
                               B2400,
                               CS7 | PARENB | CMSPAR | CSTOPB,
                               0},
#endif
                    TermiosRow{"nothing_given", kNothing, FlowControl::None, 0, B2400, kOdd7Two, 0},
                    // A speed termios cannot express: refused, the rest still applied.
                    TermiosRow{"odd_speed",
                               {12345, Parity::None, 8, StopBits::One},
                               FlowControl::Rts,
                               EINVAL,
                               B2400,
                               CS8 | CRTSCTS,
                               0},
                    TermiosRow{"bad_data_bits",
                               {4800, std::nullopt, 9, std::nullopt},
                               FlowControl::None,
                               EINVAL,
                               B4800,
                               kOdd7Two,
                               0}));

}  // namespace
}  // namespace qel
#endif
