#pragma once
// The --help text of qelterm-cli, written from the command table
// (cli/command.h) and the option table (cli/command_options.h): a synopsis,
// the commands, then each section's options with their help, wrapped to 80
// columns. Headings stand at the left margin and end in ':' (the manual page
// is made from them).

#include <string>

namespace qel::cli {

std::string UsageText();

}  // namespace qel::cli
