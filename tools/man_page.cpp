// man_page: writes a manual page (troff, section 1) from a program's --help
// text, so the page and the help never disagree.
//
//   man_page PROGRAM NAME VERSION DATE "one-line summary" OUTPUT [SECTIONS]
//
// PROGRAM is run with --help. Its "Usage:" paragraph becomes SYNOPSIS, each
// line at the left margin that ends in ':' starts a section of that name,
// and the rest keeps its layout. SECTIONS is a file of further sections in
// troff (EXIT STATUS, FILES, ...), added before SEE ALSO; a line "@PROFILE@"
// in it stands for the file profile.sections next to it. SEE ALSO names the
// other programs and the manual, at "@QEL_MANUAL@", which installing
// replaces with the installed path.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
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

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

bool StartsUsage(const std::string& line) {
  return line.rfind("Usage:", 0) == 0 || line.rfind("usage:", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fputs("usage: man_page PROGRAM NAME VERSION DATE SUMMARY OUTPUT [SECTIONS]\n", stderr);
    return 2;
  }
  const std::string program = argv[1], name = argv[2], version = argv[3], date = argv[4],
                    summary = argv[5], output = argv[6];
  std::string sections;
  if (argc == 8) {
    std::string text;
    if (!ReadFile(argv[7], &text)) {
      std::fprintf(stderr, "man_page: cannot read %s\n", argv[7]);
      return 1;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line != "@PROFILE@") {
        sections += line + "\n";
        continue;
      }
      const auto profile = std::filesystem::path(argv[7]).parent_path() / "profile.sections";
      std::string included;
      if (!ReadFile(profile.string(), &included)) {
        std::fprintf(stderr, "man_page: cannot read %s\n", profile.string().c_str());
        return 1;
      }
      sections += included;
    }
  }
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
  page << ".TH " << Upper(Escape(name)) << " 1 \"" << date << "\" \"QELTerm " << version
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
  page << ".fi\n" << sections;
  // The other programs, never the page itself.
  page << ".SH SEE ALSO\n";
  for (const char* other : {"qelterm", "qelterm-cli", "qelsim"}) {
    if (name != other) page << ".BR " << Escape(other) << " (1),\n";
  }
  page << "the user manual in\n.IR @QEL_MANUAL@ .\n";

  std::ofstream out(output, std::ios::binary);
  out << page.str();
  out.close();
  if (!out) {
    std::fprintf(stderr, "man_page: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
