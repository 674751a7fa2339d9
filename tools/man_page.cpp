// man_page: writes a manual page (troff, section 1) from a program's --help
// text, so the page and the help never disagree.
//
//   man_page PROGRAM NAME VERSION "one-line summary" OUTPUT
//
// PROGRAM is run with --help. Its "Usage:" paragraph becomes SYNOPSIS, each
// line at the left margin that ends in ':' starts a section of that name,
// and the rest keeps its layout.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Escape(const std::string& line) {
  std::string out;
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) out = "\\&";
  for (char c : line) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsHeading(const std::string& line) {
  return !line.empty() && line.back() == ':' && !std::isspace(static_cast<unsigned char>(line[0]));
}

bool StartsUsage(const std::string& line) {
  return line.rfind("Usage:", 0) == 0 || line.rfind("usage:", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: man_page PROGRAM NAME VERSION SUMMARY OUTPUT\n", stderr);
    return 2;
  }
  const std::string program = argv[1], name = argv[2], version = argv[3], summary = argv[4];
  FILE* pipe = ::popen(("\"" + program + "\" --help").c_str(), "r");
  if (pipe == nullptr) {
    std::fprintf(stderr, "man_page: cannot run %s\n", program.c_str());
    return 1;
  }
  std::string help;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) help.append(buffer, n);
  if (::pclose(pipe) != 0 || help.empty()) {
    std::fprintf(stderr, "man_page: %s --help failed\n", program.c_str());
    return 1;
  }

  std::vector<std::string> lines;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  std::ostringstream page;
  page << ".TH " << Upper(Escape(name)) << " 1 \"\" \"QELTerm " << version
       << "\" \"User Commands\"\n"
       << ".SH NAME\n"
       << Escape(name) << " \\- " << Escape(summary) << "\n";
  size_t i = 0;
  if (i < lines.size() && StartsUsage(lines[i])) {
    page << ".SH SYNOPSIS\n.nf\n";
    const size_t prefix = lines[i].find(':') + 1;
    std::string first = lines[i].substr(prefix);
    while (!first.empty() && first[0] == ' ') first.erase(0, 1);
    page << Escape(first) << "\n";
    for (++i; i < lines.size() && !lines[i].empty() && lines[i][0] == ' '; ++i) {
      // Continuation lines were indented under the text after "Usage: ".
      const std::string& l = lines[i];
      const size_t cut = std::min(prefix + 1, l.find_first_not_of(' '));
      page << Escape(l.substr(cut)) << "\n";
    }
    page << ".fi\n";
  }
  while (i < lines.size() && lines[i].empty()) ++i;
  page << ".SH DESCRIPTION\n";
  if (i == lines.size() || IsHeading(lines[i])) {
    // No prose before the first section: the summary stands in.
    std::string prose = summary;
    prose[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(prose[0])));
    page << Escape(prose) << ".\n";
  }
  page << ".nf\n";
  for (; i < lines.size(); ++i) {
    if (IsHeading(lines[i])) {
      page << ".fi\n.SH " << Upper(Escape(lines[i].substr(0, lines[i].size() - 1))) << "\n.nf\n";
    } else if (lines[i].empty()) {
      page << "\n";
    } else {
      page << Escape(lines[i]) << "\n";
    }
  }
  page << ".fi\n"
       << ".SH SEE ALSO\n"
       << "qelterm(1), qelterm\\-cli(1), qelsim(1); the user manual in\n"
       << "/usr/share/doc/qelterm/manual/index.html\n";

  std::ofstream out(argv[5], std::ios::binary);
  out << page.str();
  out.close();
  if (!out) {
    std::fprintf(stderr, "man_page: cannot write %s\n", argv[5]);
    return 1;
  }
  return 0;
}
