/*
 * Drives the communication settings dialog, built on a created main frame. It checks what the
 * dialog loads from the in-memory profile, and what OK and Cancel write back to the profile, to
 * the frame's settings and to its channel. It also checks what the device field shows, keeps and
 * refuses. Each case writes the profile before making the frame, because the dialog takes its
 * start values through the frame. Radio groups are read as the position of their one checked
 * button.
 */
#include "gui/dialogs/comm_settings_dialog.h"
#include "gui/frame/frame_comm_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "core/app/port_settings.h"
#include "core/serial/qel_comm.h"
#include "core/serial/serial_port_enumerator.h"
#include "tests/gui/dialogs/dialog_fixture.h"

namespace qel {
namespace {

class CommSettingsTest : public test::DialogTest {
 protected:
  // The checked button's position in a radio group given by its ids.
  static int Checked(QWidget* dialog, std::initializer_list<int> ids) {
    // The result stays -1 when no button in the group is checked. A second checked button fails
    // the test, and the later position is returned.
    int index = 0, checked = -1;
    for (int id : ids) {
      if (Control<QRadioButton>(dialog, id)->isChecked()) {
        EXPECT_EQ(checked, -1) << "two buttons checked in the group of " << id;
        checked = index;
      }
      ++index;
    }
    return checked;
  }
  static QComboBox* Ports(QWidget* d) { return Control<QComboBox>(d, 1071); }
  static QComboBox* Bauds(QWidget* d) { return Control<QComboBox>(d, 1070); }
  // Setting the index alone does not emit activated, so the signal is emitted by hand to run the
  // dialog's reaction to a user's choice.
  static void PickPort(QWidget* d, int index) {
    Ports(d)->setCurrentIndex(index);
    emit Ports(d)->activated(index);
  }
};

TEST_F(CommSettingsTest, ListsHoldThePortsAndRatesInOrder) {
  auto frame = MakeFrame();
  FrameCommSettingsDialog dialog(*frame);
  EXPECT_EQ(dialog.windowTitle(), "Communication Settings");
  QStringList ports, rates;
  for (int i = 0; i < Ports(&dialog)->count(); ++i) ports << Ports(&dialog)->itemText(i);
  for (int i = 0; i < Bauds(&dialog)->count(); ++i) rates << Bauds(&dialog)->itemText(i);
  EXPECT_EQ(ports, QStringList({"COM 1", "COM 2", "COM 3", "COM 4", "COM 5", "COM 6", "COM 7"}));
  EXPECT_EQ(rates, QStringList({"300", "600", "1200", "2400", "4800", "9600", "19200", "38400",
                                "57600", "115200"}));
}

// One stored PortSettings string and what the dialog must show and write for it. Parity, dataBits
// and stopBits are positions in their radio groups. As the cases show, parity 0, 1 and 2 are N, O
// and E; data bits 0 and 1 are 7 and 8; stop bits 0 and 1 are 1 and 2.
struct LoadCase {
  const char* stored;
  const char* baud;  // the list's text
  int parity, dataBits, stopBits;
  const char* written;  // by OK without a change
};

TEST_F(CommSettingsTest, StoredStringsLoadByPositionAndOkWritesAValidString) {
  // A rate missing from the list is shown as the next listed rate above it: 110 becomes 300 and
  // 14400 becomes 19200. 1.5 stop bits become 1. Parity is written upper-case whatever case was
  // stored.
  const LoadCase cases[] = {
      {"9600,n,8,1", "9600", 0, 1, 0, "9600,N,8,1"},
      {"300", "300", 0, 1, 0, "300,N,8,1"},
      {"110,N,8,1", "300", 0, 1, 0, "300,N,8,1"},
      {"14400,N,8,1", "19200", 0, 1, 0, "19200,N,8,1"},
      {"19200,N,8,1.5", "19200", 0, 1, 0, "19200,N,8,1"},
      // Strings the port layer refuses are not used: the default stands.
      {"abc", "9600", 0, 1, 0, "9600,N,8,1"},
      {"", "9600", 0, 1, 0, "9600,N,8,1"},
      {"9600,x,8,1", "9600", 0, 1, 0, "9600,N,8,1"},
      {"2147483647,n,8,1", "9600", 0, 1, 0, "9600,N,8,1"},
      {"115200,E,7,2", "115200", 2, 0, 1, "115200,E,7,2"},
      {"57600,o,7,1", "57600", 1, 0, 0, "57600,O,7,1"},
      // Rates above the list stay as one extra entry.
      {"921600,N,8,1", "921600", 0, 1, 0, "921600,N,8,1"},
      {"230400,e,8,2", "230400", 2, 1, 1, "230400,E,8,2"},
      // Short strings give None, 8, 1 for what they leave out.
      {"4800,o,7", "4800", 1, 0, 0, "4800,O,7,1"},
      {"2400,", "2400", 0, 1, 0, "2400,N,8,1"},
      // The port layer's two-digit form of 9600.
      {"96,n,8,1", "9600", 0, 1, 0, "9600,N,8,1"},
      {"99999999999,n,8,1", "9600", 0, 1, 0, "9600,N,8,1"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.stored);
    profile_.WriteProfileStringA("Termi", "PortSettings", c.stored);
    auto frame = MakeFrame();
    FrameCommSettingsDialog dialog(*frame);
    EXPECT_EQ(Bauds(&dialog)->currentText(), c.baud);
    // A rate above 115200 adds one entry to the ten listed rates, so the count is 11 only for
    // those cases.
    EXPECT_EQ(Bauds(&dialog)->count(), QString(c.baud).toInt() > 115200 ? 11 : 10);
    EXPECT_EQ(Checked(&dialog, {1040, 1041, 1042}), c.parity);
    EXPECT_EQ(Checked(&dialog, {1020, 1021}), c.dataBits);
    EXPECT_EQ(Checked(&dialog, {1022, 1023}), c.stopBits);

    // OK is taken without showing the dialog. The written string must then agree in three places:
    // the profile, the frame's settings and the channel.
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(TextOr("Termi", "PortSettings"), c.written);
    EXPECT_EQ(frame->Settings().portSettings, c.written);
    EXPECT_EQ(frame->Comm().GetPortSettings(), c.written);
    // The port layer takes what was written, with the rate shown.
    PortSettings parsed;
    // Parses the written string with the port layer's own parser, to prove the parser accepts it
    // and that it carries the rate the list showed.
    ASSERT_TRUE(ParsePortSettings(c.written, &parsed));
    EXPECT_EQ(parsed.baud.value_or(0), QString(c.baud).toInt());
  }
  // No refused string raised a message box; each one fell back to the defaults without a word.
  EXPECT_TRUE(prompter_.boxes.empty());
}

TEST_F(CommSettingsTest, ChoicesMadeInTheDialogAreWritten) {
  auto frame = MakeFrame();
  FrameCommSettingsDialog dialog(*frame);
  Bauds(&dialog)->setCurrentIndex(9);
  Control<QRadioButton>(&dialog, 1042)->click();  // Even
  Control<QRadioButton>(&dialog, 1020)->click();  // 7
  Control<QRadioButton>(&dialog, 1023)->click();  // 2
  PickPort(&dialog, 2);
  dialog.accept();
  EXPECT_EQ(TextOr("Termi", "PortSettings"), "115200,E,7,2");
  EXPECT_EQ(IntOr("Termi", "ComPort"), 3);
  EXPECT_EQ(frame->Settings().comPort, 3);
  EXPECT_EQ(frame->Comm().GetPortNumber(), 3);
}

// A number outside the list is out of range: COM 1 stands in for it.
TEST_F(CommSettingsTest, StoredPortSelectsItsEntryAndANumberOutsideTheListGivesCom1) {
  const struct {
    int stored;
    int index;
    int written;
  } cases[] = {{1, 0, 1}, {3, 2, 3}, {7, 6, 7}, {0, 0, 1}, {9, 0, 1}, {-4, 0, 1}, {999, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    profile_.WriteProfileInt("Termi", "ComPort", c.stored);
    auto frame = MakeFrame();
    FrameCommSettingsDialog dialog(*frame);
    EXPECT_EQ(Ports(&dialog)->currentIndex(), c.index);
    dialog.accept();
    EXPECT_EQ(IntOr("Termi", "ComPort"), c.written);
  }
}

TEST_F(CommSettingsTest, Com5DisablesTheLineControlsOnlyWhenSelected) {
  profile_.WriteProfileInt("Termi", "ComPort", 5);
  auto frame = MakeFrame();
  FrameCommSettingsDialog dialog(*frame);
  auto lineControlsEnabled = [&dialog](bool expected) {
    // Each id in kLineControls must follow the selected port, checked one by one.
    for (int id : CCommSettingsDialog::kLineControls) {
      EXPECT_EQ(Control(&dialog, id)->isEnabled(), expected) << id;
    }
  };
  // Opening with COM 5 stored leaves them enabled.
  EXPECT_EQ(Ports(&dialog)->currentText(), "COM 5");
  lineControlsEnabled(true);
  // Index 4 is COM 5. The port list and control 1 stay enabled, so another port can still be
  // picked.
  PickPort(&dialog, 4);
  lineControlsEnabled(false);
  EXPECT_TRUE(Ports(&dialog)->isEnabled());
  EXPECT_TRUE(Control(&dialog, 1)->isEnabled());
  PickPort(&dialog, 1);
  lineControlsEnabled(true);
}

TEST_F(CommSettingsTest, CancelAfterAPortChangeKeepsTheProfileButNotTheFrame) {
  profile_.WriteProfileInt("Termi", "ComPort", 2);
  profile_.WriteProfileStringA("Termi", "PortSettings", "9600,n,8,1");
  auto frame = MakeFrame();
  FrameCommSettingsDialog dialog(*frame);
  PickPort(&dialog, 5);
  // The frame, its status pane and the channel follow at once.
  frame->UpdateCommandUi();
  EXPECT_EQ(frame->Pane(1)->text(), "Com 6");
  EXPECT_EQ(frame->Comm().GetPortNumber(), 6);
  Bauds(&dialog)->setCurrentIndex(0);
  // Cancel leaves both profile keys as stored, but the frame keeps COM 6. The baud change is
  // dropped, so the frame's portSettings stays the stored text.
  dialog.reject();
  EXPECT_EQ(IntOr("Termi", "ComPort"), 2);
  EXPECT_EQ(TextOr("Termi", "PortSettings"), "9600,n,8,1");
  EXPECT_EQ(frame->Settings().comPort, 6);
  EXPECT_EQ(frame->Settings().portSettings, "9600,n,8,1");
}

TEST_F(CommSettingsTest, FlowControlLastsForTheRunOnly) {
  auto frame = MakeFrame();
  {
    FrameCommSettingsDialog dialog(*frame);
    EXPECT_EQ(Checked(&dialog, {1060, 1061, 1062, 1063}), 0);
    Control<QRadioButton>(&dialog, 1063)->click();
    dialog.accept();
  }
  EXPECT_EQ(frame->Comm().GetFlowControl(), 3);
  EXPECT_EQ(frame->Settings().flowControl, 3);
  {
    FrameCommSettingsDialog dialog(*frame);
    EXPECT_EQ(Checked(&dialog, {1060, 1061, 1062, 1063}), 3);
    Control<QRadioButton>(&dialog, 1061)->click();
    dialog.reject();  // Cancel keeps the earlier choice
  }
  EXPECT_EQ(frame->Comm().GetFlowControl(), 3);
  frame.reset();
  // A new frame on the same profile stands for a restart. Flow control starts again at the first
  // button because nothing was written to the profile.
  auto restarted = MakeFrame();
  FrameCommSettingsDialog dialog(*restarted);
  EXPECT_EQ(Checked(&dialog, {1060, 1061, 1062, 1063}), 0);
}

// The device list holds the system's ports as `qelterm-cli ports` finds and
// describes them (core's enumerator), then the demo board.
TEST_F(CommSettingsTest, DeviceListHoldsTheSystemsPortsAsThePortsCommandListsThem) {
  auto frame = MakeFrame();
  FrameCommSettingsDialog dialog(*frame);
  QComboBox* device = dialog.DeviceField();
  // The list is compared with a fresh enumeration, entry by entry in the same order, plus one
  // extra entry at the end.
  const std::vector<SerialPortInfo> ports = SerialPortEnumerator().Enumerate();
  ASSERT_EQ(device->count(), static_cast<int>(ports.size()) + 1);
  for (size_t i = 0; i < ports.size(); ++i) {
    const int item = static_cast<int>(i);
    EXPECT_EQ(device->itemData(item).toString().toStdString(), ports[i].path);
    EXPECT_EQ(device->itemText(item).toStdString(),
              ports[i].path + "  \u2013  " + ports[i].Describe());
  }
  EXPECT_EQ(device->itemData(device->count() - 1).toString(), QStringLiteral("demo"));
}

TEST_F(CommSettingsTest, DeviceFieldShowsAndStoresTheMappingOfTheSelectedPort) {
  // The Ports section maps a COM key to a device path. The field shows the mapping of the selected
  // port, which is COM 1 here.
  profile_.WriteProfileStringA("Ports", "COM1", "/dev/ttyUSB0");
  auto frame = MakeFrame();
  FrameCommSettingsDialog dialog(*frame);
  QComboBox* device = dialog.DeviceField();
  EXPECT_EQ(device->currentText(), "/dev/ttyUSB0");
  EXPECT_GE(device->findData(QStringLiteral("demo")), 0);
  // Picking an entry puts its path alone into the field.
  const int demo = device->findData(QStringLiteral("demo"));
  device->setCurrentIndex(demo);
  emit device->activated(demo);
  EXPECT_EQ(device->currentText(), "demo");
  // Another port shows its own (absent) mapping; the edit of COM 1 is kept.
  PickPort(&dialog, 2);
  EXPECT_EQ(device->currentText(), "");
  device->setEditText(QStringLiteral("/dev/ttyACM1"));
  dialog.accept();
  // OK writes each port's edited mapping. COM 1 keeps the earlier pick of demo, COM 3 gets the
  // typed path, and COM 2 was never selected so it stays unwritten.
  EXPECT_EQ(TextOr("Ports", "COM1"), "demo");
  EXPECT_EQ(TextOr("Ports", "COM3"), "/dev/ttyACM1");
  EXPECT_EQ(TextOr("Ports", "COM2"), "<absent>");
  // The channel takes the device of the port that is selected at OK.
  EXPECT_EQ(frame->Comm().DevicePath(), "/dev/ttyACM1");
}

TEST_F(CommSettingsTest, ADeviceChosenHereReplacesTheOneGivenForTheRun) {
  profile_.WriteProfileStringA("Ports", "COM2", "/dev/ttyUSB1");
  profile_.WriteProfileInt("Termi", "ComPort", 2);
  auto frame = MakeFrame();
  // A device set on the channel for this run takes precedence over COM 2's stored mapping, which
  // the field still shows.
  frame->Comm().SetDevice("demo");
  {
    // Without a device change the run's device stays.
    FrameCommSettingsDialog dialog(*frame);
    EXPECT_EQ(dialog.DeviceInUse()->text(), "Port Open uses demo");
    EXPECT_EQ(dialog.DeviceField()->currentText(), "/dev/ttyUSB1");
    dialog.accept();
    EXPECT_EQ(frame->Comm().DevicePath(), "demo");
  }
  FrameCommSettingsDialog dialog(*frame);
  // A typed path replaces the run's device. Because it is a path, it is also stored as COM 2's
  // mapping.
  dialog.DeviceField()->setEditText("/dev/ttyUSB9");
  dialog.accept();
  EXPECT_EQ(frame->Comm().DevicePath(), "/dev/ttyUSB9");
  EXPECT_EQ(TextOr("Ports", "COM2"), "/dev/ttyUSB9");
}

TEST_F(CommSettingsTest, ADeviceWithAControlCharacterIsRefusedAndNothingWritten) {
  auto frame = MakeFrame();
  FrameCommSettingsDialog dialog(*frame);
  // A newline in the device name makes accept refuse. The dialog stays open, and neither the port
  // settings nor the mapping is written.
  dialog.DeviceField()->setEditText(QStringLiteral("/dev/tty\nS0"));
  dialog.accept();
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  // One message, the one naming the fault.
  ASSERT_EQ(prompter_.boxes.size(), 1u);
  EXPECT_EQ(prompter_.boxes[0].text, "The device name must not contain control characters.");
  EXPECT_EQ(TextOr("Termi", "PortSettings"), "<absent>");
  EXPECT_EQ(TextOr("Ports", "COM1"), "<absent>");
  // A port change meanwhile is ignored, with the same one message.
  PickPort(&dialog, 3);
  ASSERT_EQ(prompter_.boxes.size(), 2u);
  EXPECT_EQ(prompter_.boxes[1].text, prompter_.boxes[0].text);
  EXPECT_EQ(Ports(&dialog)->currentIndex(), 0);
  EXPECT_EQ(frame->Comm().GetPortNumber(), 1);
}

TEST_F(CommSettingsTest, ASerialServerAddressIsTakenWhenWholeAndRefusedOtherwise) {
  auto frame = MakeFrame();
  {
    FrameCommSettingsDialog dialog(*frame);
    // 70000 is above 65535, so the address is refused. The message names the allowed range and
    // both accepted forms.
    dialog.DeviceField()->setEditText(QStringLiteral("rfc2217://bench:70000"));
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    ASSERT_FALSE(prompter_.boxes.empty());
    EXPECT_EQ(prompter_.boxes[0].text,
              "The device name rfc2217://bench:70000 is not a valid network address: the port "
              "must be a number from 1 to 65535 (expected rfc2217://HOST:PORT or "
              "tcp://HOST:PORT).");
    EXPECT_EQ(TextOr("Ports", "COM1"), "<absent>");
  }
  prompter_.boxes.clear();
  {
    // A typed network device serves this run; the number's mapping stays.
    FrameCommSettingsDialog dialog(*frame);
    dialog.DeviceField()->setEditText(QStringLiteral("rfc2217://bench-3:2001"));
    // The keep box starts cleared for a network address. OK therefore gives the address to the
    // channel and the status pane without storing it.
    EXPECT_FALSE(dialog.KeepDevice()->isChecked());
    dialog.accept();
    EXPECT_TRUE(prompter_.boxes.empty());
    EXPECT_EQ(TextOr("Ports", "COM1"), "<absent>");
    EXPECT_EQ(frame->Comm().DevicePath(), "rfc2217://bench-3:2001");
    EXPECT_EQ(frame->Pane(1)->text(), "rfc2217://bench-3:2001");
  }
  // Kept when the user says so.
  FrameCommSettingsDialog dialog(*frame);
  EXPECT_EQ(dialog.DeviceInUse()->text(), "Port Open uses rfc2217://bench-3:2001");
  dialog.DeviceField()->setEditText(QStringLiteral("tcp://bench-3:2002"));
  dialog.KeepDevice()->click();
  EXPECT_TRUE(dialog.KeepDevice()->isChecked());
  dialog.accept();
  EXPECT_EQ(TextOr("Ports", "COM1"), "tcp://bench-3:2002");
  EXPECT_EQ(frame->Comm().DevicePath(), "tcp://bench-3:2002");
  EXPECT_EQ(frame->Pane(1)->text(), "tcp://bench-3:2002");
}

// The line under the field says what the next Port Open uses, as typed.
TEST_F(CommSettingsTest, PortOpenUsesFollowsWhatIsTyped) {
  profile_.WriteProfileStringA("Ports", "COM1", "/dev/ttyUSB0");
  auto frame = MakeFrame();
  FrameCommSettingsDialog dialog(*frame);
  auto* hint = dialog.findChild<QLabel*>(QStringLiteral("deviceHint"));
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text(), "A path, demo, tcp://HOST:PORT or rfc2217://HOST:PORT");
  // Each typed text updates the Port Open line and the keep box at once, before OK. Paths and demo
  // are kept. Network addresses are marked as for this run only, and a bad port number is named.
  // An empty field falls back to the system default for the selected COM number.
  const struct {
    QString typed;
    QString uses;
    bool keep;  // the keep box's state (a device path is kept by default)
  } cases[] = {
      {"/dev/ttyUSB0", "Port Open uses /dev/ttyUSB0", true},
      {"tcp://bench:4001", "Port Open uses tcp://bench:4001 (for this run only)", false},
      {"tcp://bench:99999",
       "Port Open uses tcp://bench:99999 (not a valid network address: the port must be a "
       "number from 1 to 65535)",
       false},
      {"/dev/ttyACM0", "Port Open uses /dev/ttyACM0", true},
      {"demo", "Port Open uses demo", true},
      {"", "Port Open uses the system default for COM 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    dialog.DeviceField()->setEditText(c.typed);
    EXPECT_EQ(dialog.DeviceInUse()->text(), c.uses);
    EXPECT_EQ(dialog.KeepDevice()->isChecked(), c.keep);
  }
  // Another port: its own device, as the channel names it.
  PickPort(&dialog, 2);
  // COM 3 has no stored mapping, so the line shows the device the channel names for it.
  EXPECT_EQ(dialog.DeviceInUse()->text(), "Port Open uses /dev/ttyS2");
}

}  // namespace
}  // namespace qel
