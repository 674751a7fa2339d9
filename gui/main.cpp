#include <QStringList>
#include <variant>

#include "gui/app/termi_app.h"

int main(int argc, char** argv) {
  // The command line is read before the window system is needed, so --help
  // and --version work without a display.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  auto parsed = qel::CTermiApp::ParseCommandLine(arguments);
  if (const int* code = std::get_if<int>(&parsed)) return *code;

  qel::CTermiApp app(argc, argv);
  if (!app.InitInstance(std::get<qel::AppOptions>(parsed))) return 1;
  return app.exec();
}
