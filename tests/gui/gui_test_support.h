#pragma once
// Shared by the GUI test programs: the application object, a prompter that
// answers instead of showing boxes, and a pseudo-terminal standing in for the
// board's end of the serial line.

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <atomic>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gui/app/prompter.h"
#include "sim/pty/pseudo_terminal.h"

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its caches until the process ends; the leak checker is
// told so, and reports everything else.
extern "C" __attribute__((used)) inline const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

// Qt's QTRY_ and QVERIFY macros report to a QTest run, which a GoogleTest
// program does not have: a wait of theirs that times out fails nothing.
// These wait the same way (Qt's events run meanwhile) and fail the test.
#define QEL_WAIT_UNTIL_MS(condition, ms)                                         \
  ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, ms)) \
      << "waited " << (ms) << " ms for: " #condition
#define QEL_WAIT_UNTIL(condition) QEL_WAIT_UNTIL_MS(condition, 10000)
#define QEL_WAIT_EQ(actual, expected)                                     \
  do {                                                                    \
    (void)QTest::qWaitFor([&] { return (actual) == (expected); }, 10000); \
    ASSERT_EQ(actual, expected);                                          \
  } while (false)

// A QString in a failed check's message, as its text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace qel::test {

// Types `name` into a file dialog as a user does (into its name field:
// selectFile leaves the field alone once it has the focus) and presses
// Enter; `queued`, the Enter comes from the event loop, so that a box the
// dialog shows meets the caller's timer again.
inline void TypeIntoFileDialog(QFileDialog* dialog, const QString& name, bool queued = false) {
  if (auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    field->setText(name);
  } else {
    dialog->selectFile(name);
  }
  QMetaObject::invokeMethod(dialog, "accept", queued ? Qt::QueuedConnection : Qt::AutoConnection);
}

// The one QApplication of a test program (offscreen).
inline QApplication& App() {
  static int argc = 1;
  static char name[] = "gui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Records every box and answers from a script (OK, or Cancel for OK/Cancel
// boxes once the script is empty, unless told otherwise).
class ScriptedPrompter : public Prompter {
 public:
  struct Box {
    QString text;
    Buttons buttons;
    Icon icon;
  };
  ScriptedPrompter() { old_ = Prompter::Install(this); }
  ~ScriptedPrompter() override { Prompter::Install(old_); }

  Answer Ask(QWidget*, const QString& text, Buttons buttons, Icon icon) override {
    boxes.push_back({text, buttons, icon});
    if (onAsk) onAsk(text);
    if (!answers.empty()) {
      Answer a = answers.front();
      answers.pop_front();
      return a;
    }
    return Answer::Ok;
  }
  void Beep(Icon icon) override { beeps.push_back(icon); }

  std::deque<Answer> answers;
  std::vector<Box> boxes;
  // Runs as each box is shown (what the window shows under it).
  std::function<void(const QString&)> onAsk;
  std::vector<Icon> beeps;

 private:
  Prompter* old_ = nullptr;
};

// A pseudo-terminal: the program opens SlavePath() as its serial device, the
// test reads and writes the master side as the board.
class Pty {
 public:
  Pty() {
    // Raw, so the bytes pass unchanged in both directions.
    sim::PseudoTerminal::Options options;
    options.keepSlave = false;
    options.nonBlockingMaster = true;
    std::string error;
    pty_.Open(options, &error);
  }
  bool Ok() const { return pty_.IsOpen(); }
  const std::string& SlavePath() const { return pty_.SlavePath(); }
  int Master() const { return pty_.Master(); }

  // Writes everything (the board sending), unless `stop` is raised first.
  bool Send(std::string_view bytes, const std::atomic<bool>* stop = nullptr) {
    size_t done = 0;
    while (done < bytes.size()) {
      if (stop && stop->load()) return false;
      ssize_t n = ::write(Master(), bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        return false;
      } else {
        pollfd p{Master(), POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
    return true;
  }

  // What the program wrote, collected until `count` bytes came or the line
  // stayed quiet for `quietMs` (the GUI's events are served meanwhile).
  std::string Received(size_t count, int quietMs = 300) {
    std::string out;
    QElapsedTimer quiet;
    quiet.start();
    while (out.size() < count && quiet.elapsed() < quietMs) {
      char buffer[256];
      ssize_t n = ::read(Master(), buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<size_t>(n));
        quiet.restart();
        continue;
      }
      QCoreApplication::processEvents();
      pollfd p{Master(), POLLIN, 0};
      ::poll(&p, 1, 5);
    }
    return out;
  }

 private:
  sim::PseudoTerminal pty_;
};

}  // namespace qel::test
