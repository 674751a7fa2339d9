#pragma once
// qelterm-cli results: the records read back (a table with totals, CSV or
// JSON), a run's JSON report imported, or the spool sent to the server.

namespace qel {
class Profile;
}

namespace qel::cli {

struct CommandLine;

class ResultsCommand {
 public:
  ResultsCommand(const CommandLine& cl, const Profile& profile) : cl_(cl), profile_(profile) {}
  int Run();

 private:
  int Show();
  int Import();
  int Sync();

  const CommandLine& cl_;
  const Profile& profile_;
};

}  // namespace qel::cli
