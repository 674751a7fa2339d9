#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "gui/termi_app.h"

namespace {

// Qt aborts with a long plugin message when no window system answers; on a
// desktop without one, say so and name the command-line terminal instead.
bool NoDisplay() {
#if defined(__linux__) || defined(__FreeBSD__)
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  return !set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY");
#else
  return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is read before the window system is needed, so --help
  // and --version work without a display.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  auto parsed = qel::CTermiApp::ParseCommandLine(arguments);
  if (const int* code = std::get_if<int>(&parsed)) return *code;

  if (NoDisplay()) {
    std::fputs(
        "qelterm: no display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
        "Use the terminal on the command line instead, for example:\n"
        "  qelterm-cli --device demo term\n",
        stderr);
    return 1;
  }
  qel::CTermiApp app(argc, argv);
  if (!app.InitInstance(std::get<qel::AppOptions>(parsed))) return 1;
  return app.exec();
}
