// Port Open on a network port: the open runs beside a live window, Cancel
// ends it at once, and an open that works or fails behaves as before.
#ifndef _WIN32

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/profile.h"
#include "core/net/net_options.h"
#include "gui/flash/busy_window.h"
#include "gui/frame/command_table.h"
#include "gui/frame/main_frame.h"
#include "gui/frame/port_opener.h"
#include "gui/terminal/termi_edit.h"
#include "tests/gui/gui_test_support.h"

namespace qel {
namespace {

using test::App;

// A server on 127.0.0.1 and a port of its own: accepts every connection and
// sends each the greeting, if it has one; without one it never says a word.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string greeting = {}) : greeting_(std::move(greeting)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    // Shutting the listening socket down ends the accept in progress.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    for (int c : clients_) ::close(c);
  }
  bool Ok() const { return port_ != 0; }
  int Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }

 private:
  void Serve() {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (!greeting_.empty()) {
        (void)!::send(client, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
      }
      clients_.push_back(client);
      accepted_.fetch_add(1);
    }
  }

  std::string greeting_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<int> clients_;  // the server thread's until it is joined
  std::atomic<int> accepted_{0};
};

class PortOpenTest : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
  void TearDown() override { net::SetConnectTimeoutMs(net::kDefaultConnectTimeoutMs); }

  std::unique_ptr<CMainFrame> MakeShownFrame(const std::string& device) {
    FrameOptions options;
    options.device = device;
    auto frame = std::make_unique<CMainFrame>(profile_, options);
    EXPECT_TRUE(frame->Create());
    frame->ShowWithCommand();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    return frame;
  }
  static QAction* ById(CMainFrame& frame, int id) {
    return frame.findChild<QAction*>(QStringLiteral("id%1").arg(id));
  }
  static QMenu* PortMenu(CMainFrame& frame) {
    for (QAction* a : frame.menuBar()->actions()) {
      if (a->text() == QStringLiteral("&Port")) return a->menu();
    }
    return nullptr;
  }

  Profile profile_;
  test::ScriptedPrompter prompter_;
};

// Counts the paint events of a widget.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

// A server that takes the connection and never answers the Telnet
// negotiation would hold the open until the connect limit (here a minute).
// Meanwhile the window serves its events: a timer keeps firing, the Port
// menu opens with the port commands disabled, the window repaints when
// resized, and the busy window names the server. Its Cancel button, Escape
// or closing the main window end the attempt at once, the port closed and
// no box shown.
TEST_F(PortOpenTest, ASilentServerKeepsTheWindowLiveAndCancelEndsTheOpen) {
  enum class How { CancelButton, Escape, CloseWindow };
  const struct {
    How how;
    const char* name;
  } cases[] = {{How::CancelButton, "Cancel button"},
               {How::Escape, "Escape"},
               {How::CloseWindow, "closing the window"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    ASSERT_TRUE(server.Ok());
    net::SetConnectTimeoutMs(60000);
    const std::string device = "rfc2217://127.0.0.1:" + std::to_string(server.Port());
    auto frame = MakeShownFrame(device);
    prompter_.boxes.clear();

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    bool acted = false;
    QElapsedTimer sinceCancel;
    // Should a check below fail before the cancel, the open still ends.
    QTimer::singleShot(30000, frame.get(), [&] { frame->Opener()->Cancel(); });
    QTimer::singleShot(0, frame.get(), [&] {
      ASSERT_TRUE(frame->Opener()->Opening());
      QEL_WAIT_UNTIL_MS(server.Accepted() > 0, 10000);
      QEL_WAIT_UNTIL(frame->Opener()->BusyWindow() != nullptr);
      CBusyWindow* busy = frame->Opener()->BusyWindow();
      EXPECT_TRUE(busy->Text().contains(QString::fromStdString(device)))
          << busy->Text().toStdString();

      const int before = ticks;
      QEL_WAIT_UNTIL(ticks > before + 5);

      QMenu* menu = PortMenu(*frame);
      ASSERT_NE(menu, nullptr);
      menu->popup(frame->mapToGlobal(QPoint(10, 10)));
      QEL_WAIT_UNTIL(menu->isVisible());
      EXPECT_FALSE(ById(*frame, cmd::kPortOpen)->isEnabled());
      EXPECT_FALSE(ById(*frame, cmd::kPortClose)->isEnabled());
      EXPECT_FALSE(ById(*frame, cmd::kPortSettings)->isEnabled());
      EXPECT_FALSE(ById(*frame, cmd::kFlashErase)->isEnabled());
      menu->hide();

      PaintCounter counter;
      frame->TermiEdit()->viewport()->installEventFilter(&counter);
      const QSize size = frame->size() + QSize(40, 30);
      frame->resize(size);
      QEL_WAIT_EQ(frame->size(), size);
      QEL_WAIT_UNTIL(counter.paints > 0);
      frame->TermiEdit()->viewport()->removeEventFilter(&counter);

      ASSERT_TRUE(frame->Opener()->Opening());
      sinceCancel.start();
      switch (c.how) {
        case How::CancelButton:
          QTest::mouseClick(busy->CancelButton(), Qt::LeftButton);
          break;
        case How::Escape:
          QTest::keyClick(busy, Qt::Key_Escape);
          break;
        case How::CloseWindow:
          frame->close();
          break;
      }
      acted = true;
    });

    ById(*frame, cmd::kPortOpen)->trigger();
    ASSERT_TRUE(acted);
    EXPECT_LT(sinceCancel.elapsed(), 10000) << "the open did not end with the cancel";
    EXPECT_FALSE(frame->Opener()->Opening());
    EXPECT_EQ(frame->Opener()->BusyWindow(), nullptr);
    EXPECT_FALSE(frame->Comm().IsPortOpen());
    EXPECT_TRUE(prompter_.boxes.empty()) << prompter_.boxes.front().text.toStdString();
    if (c.how == How::CloseWindow) {
      QEL_WAIT_UNTIL(!frame->isVisible());
      continue;
    }
    const QString message = frame->Pane(0)->text();
    EXPECT_TRUE(message.contains(QString::fromStdString(device))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("cancelled"))) << message.toStdString();
    frame->UpdateCommandUi();
    EXPECT_TRUE(ById(*frame, cmd::kPortOpen)->isEnabled());
    EXPECT_FALSE(ById(*frame, cmd::kPortClose)->isEnabled());
  }
}

// An open that works still opens (a raw TCP server whose greeting reaches
// the terminal), and one the server refuses is named in one box, after the
// open, with the system's reason.
TEST_F(PortOpenTest, AServerThatAnswersOpensAndARefusalIsNamedOnce) {
  LoopbackServer server("hello from the server\r\n");
  ASSERT_TRUE(server.Ok());
  const std::string device = "tcp://127.0.0.1:" + std::to_string(server.Port());
  auto frame = MakeShownFrame(device);
  ById(*frame, cmd::kPortOpen)->trigger();
  ASSERT_TRUE(frame->Comm().IsPortOpen());
  EXPECT_TRUE(prompter_.boxes.empty());
  EXPECT_FALSE(ById(*frame, cmd::kPortOpen)->isEnabled());
  EXPECT_TRUE(ById(*frame, cmd::kPortClose)->isEnabled());
  QEL_WAIT_UNTIL(
      frame->TermiEdit()->toPlainText().contains(QStringLiteral("hello from the server")));
  ById(*frame, cmd::kPortClose)->trigger();
  EXPECT_FALSE(frame->Comm().IsPortOpen());

  // A port nobody listens on any more.
  int refused = 0;
  {
    LoopbackServer gone;
    ASSERT_TRUE(gone.Ok());
    refused = gone.Port();
  }
  const std::string nobody = "tcp://127.0.0.1:" + std::to_string(refused);
  auto second = MakeShownFrame(nobody);
  ById(*second, cmd::kPortOpen)->trigger();
  EXPECT_FALSE(second->Comm().IsPortOpen());
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  const std::string text = prompter_.boxes.front().text.toStdString();
  EXPECT_NE(text.find(nobody), std::string::npos) << text;
  EXPECT_NE(text.find("refused"), std::string::npos) << text;
  EXPECT_TRUE(ById(*second, cmd::kPortOpen)->isEnabled());
}

}  // namespace
}  // namespace qel

#endif  // _WIN32
