#pragma once
// A pseudo-terminal pair for whatever plays the far end of a serial line:
// the simulated board's server, the tests and the benchmarks. The program
// under test opens the slave side by its path as if it were a serial port;
// the owner reads and writes the master side.
//
// POSIX only. Every descriptor is close-on-exec, so programs started by a
// test do not inherit them.

#include <string>

namespace qel::sim {

class PseudoTerminal {
 public:
  struct Options {
    // The line passes every byte unchanged (cfmakeraw) from the start, so
    // nothing is echoed or translated before the program under test has set
    // the line up itself.
    bool raw = true;
    // Hold a slave descriptor of our own: the master then never sees a
    // hang-up while the program under test closes and opens the slave, and
    // the owner can read the line settings back with tcgetattr.
    bool keepSlave = true;
    bool nonBlockingMaster = false;
    bool nonBlockingSlave = false;
  };

  PseudoTerminal() = default;
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Creates the pair. Returns false with *error naming the call that failed
  // (and what the system said); the object is then closed.
  bool Open(const Options& options, std::string* error);
  bool Open(std::string* error) { return Open(Options{}, error); }

  bool IsOpen() const { return master_ >= 0; }
  int Master() const { return master_; }
  // -1 unless Options::keepSlave.
  int Slave() const { return slave_; }
  // The slave device, e.g. /dev/pts/3; empty before Open.
  const std::string& SlavePath() const { return slavePath_; }

  void CloseMaster();
  void CloseSlave();
  void Close();

  // Sets the line of a terminal descriptor (either side) to raw mode.
  static bool MakeRaw(int fd);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace qel::sim
