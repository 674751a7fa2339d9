/*
 * Edits the COM port number, the device each number maps to, and the line parameters, starting
 * from the settings in use and the profile. The constructor builds the controls, reads the profile
 * into line_, portIndex_ and two device maps, and shows them. Exchange copies the controls back
 * into those fields and runs both on a port change and on OK. A port change emits PortChosen at
 * once and switches the device field to the new number; only accept writes the profile and builds
 * result_. The settings string uses the "baud,parity,data,stop" form that ReadStored reads and
 * Compose writes.
 */
#include "gui/dialogs/comm_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <climits>
#include <cstdio>

#include "core/app/port_settings.h"
#include "core/app/profile.h"
#include "core/app/profile_keys.h"
#include "core/app/strings.h"
#include "core/net/net_address.h"
#include "core/serial/qel_comm.h"
#include "core/serial/serial_port_enumerator.h"
#include "gui/app/prompter.h"
#include "gui/app/qt_text.h"
#include "gui/dialogs/context_help.h"
#include "gui/dialogs/radio_group.h"

namespace qel {
namespace {

// Indexed by the parity choice 0..2 (None, Odd, Even); Compose uses index 0 for any other value.
constexpr char kParityLetters[] = {'N', 'O', 'E'};

// The character at `pos`, or 0 past the end.
char At(std::string_view s, size_t pos) {
  // Returning '\0' past the end lets ReadStored probe fixed offsets of a short string; '\0'
  // matches no case and so selects the defaults.
  return pos < s.size() ? s[pos] : '\0';
}

// The baud rate before the first comma: its leading digits (none gives 0),
// or the rate of a two-digit abbreviation the port layer knows ("96").
// -1 when the digits run past what the port layer accepts.
long long StoredBaud(std::string_view field) {
  // Leading blanks and tabs are skipped, so " 9600" reads as 9600; anything after the digits is
  // ignored.
  size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  long long value = 0;
  size_t digits = 0;
  for (; i + digits < field.size(); ++digits) {
    const char c = field[i + digits];
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    // The check after each digit stops the accumulation before a long digit run can overflow, and
    // keeps the value within int for the cast in ReadStored.
    if (value > INT_MAX) return -1;
  }
  // Exactly two digits are offered to ParsePortSettings. If it yields a baud, that rate replaces
  // the plain value; otherwise the two digits stand as read, and a small value like 12 later
  // rounds to index 0.
  if (digits == 2) {
    PortSettings parsed;
    if (ParsePortSettings(field.substr(i, 2), &parsed) && parsed.baud) return *parsed.baud;
  }
  return value;
}

}  // namespace

CCommSettingsDialog::LineChoice CCommSettingsDialog::ReadStored(std::string_view s) {
  LineChoice c;
  const size_t k = s.find(',');
  // With no comma, k is npos and substr takes the whole string, so a bare "19200" still gives a
  // rate, with the defaults for the rest.
  const long long baud = StoredBaud(s.substr(0, k));
  const int last = static_cast<int>(kBaudRates.size()) - 1;
  if (baud < 0) {
    c.baudIndex = last;  // beyond any rate a port takes: the fastest entry
  } else if (baud <= kBaudRates.front()) {
    // Zero (no digits) and any rate up to 300 select the first entry.
    c.baudIndex = 0;
  } else if (baud > kBaudRates.back()) {
    // A rate above 115200, such as 230400, gets the index just past the list; ShowFields appends
    // it there as an extra entry.
    c.baudIndex = last + 1;
    c.extraBaud = static_cast<int>(baud);
  } else {
    // Index 0 is ruled out above, and baud is at most the last rate here, so the loop stays in
    // range and rounds up: 5000 stops at 9600, index 5.
    c.baudIndex = 1;
    while (kBaudRates[static_cast<size_t>(c.baudIndex)] < baud) ++c.baudIndex;
  }
  if (k == std::string_view::npos) return c;
  // Fields are read at fixed offsets. For "9600,E,7,2", k is 4, so offsets 5, 7 and 9 give parity
  // 2, dataBits 0 and stopBits 1.
  switch (At(s, k + 1)) {
    case 'O':
    case 'o':
      c.parity = 1;
      break;
    case 'E':
    case 'e':
      c.parity = 2;
      break;
    default:
      c.parity = 0;
      break;
  }
  // Only '7' selects 7 data bits and only '2' selects two stop bits; any other character, even a
  // missing one, gives 8 and 1.
  c.dataBits = At(s, k + 3) == '7' ? 0 : 1;
  c.stopBits = At(s, k + 5) == '2' ? 1 : 0;
  return c;
}

std::string CCommSettingsDialog::Compose(int baud, int parity, int dataBits, int stopBits) {
  char text[48];
  // Compose(9600, 2, 1, 0) gives "9600,E,8,1". Any int rate keeps the text well inside the 48-byte
  // buffer.
  std::snprintf(text, sizeof text, "%d,%c,%d,%d", baud,
                kParityLetters[parity >= 0 && parity <= 2 ? parity : 0], dataBits == 0 ? 7 : 8,
                stopBits == 1 ? 2 : 1);
  return text;
}

std::string CCommSettingsDialog::DeviceKey(int port) {
  char key[16];
  const std::string format(keys::kComKeyFormat);
  // Fills the kComKeyFormat pattern with the number; snprintf cuts the key at 15 characters.
  std::snprintf(key, sizeof key, format.c_str(), port);
  return key;
}

CCommSettingsDialog::CCommSettingsDialog(Profile& profile, CommSettings inUse,
                                         std::function<std::string()> deviceInUse, QWidget* parent)
    : QDialog(parent), profile_(profile), deviceInUse_(std::move(deviceInUse)), result_(inUse) {
  setWindowTitle(QStringLiteral("Communication Settings"));
  setObjectName(QStringLiteral("id%1").arg(kResource));
  // Controls come first, because ShowFields and ContextHelp::Install below work on widgets that
  // BuildControls creates.
  BuildControls();

  // Loading.
  line_ = ReadStored(profile.GetProfileStringA(keys::kTermi, keys::kPortSettings, inUse.line));
  // Flow control is taken from the settings in use only; the port and line settings fall back to
  // inUse when the profile lacks the key.
  flowControl_ = inUse.flowControl;
  storedPort_ = profile.GetProfileIntA(keys::kTermi, keys::kComPort, inUse.port);
  portIndex_ = storedPort_ >= 1 && storedPort_ <= kPorts ? storedPort_ - 1 : -1;
  for (int port = 1; port <= kPorts; ++port) {
    storedDevices_[port] = ToQString(profile.GetProfileStringA(keys::kPorts, DeviceKey(port), ""));
  }
  // devices_ receives the edits, while storedDevices_ stays as the profile holds it; DeviceTyped
  // and accept compare the two to detect an edit.
  devices_ = storedDevices_;
  ShowFields();

  // Connected after ShowFields. activated fires only on a user's choice, so setCurrentIndex calls,
  // including the revert in PortChanged, never re-enter PortChanged.
  connect(ports_, &QComboBox::activated, this, [this] { PortChanged(); });
  // Only controls whose object name is "id<number>" get help; the device field and the keep box
  // get none.
  ContextHelp::Install(
      this, kResource,
      {1071, 1070, 1020, 1021, 1022, 1023, 1040, 1041, 1042, 1060, 1061, 1062, 1063});
}

void CCommSettingsDialog::BuildControls() {
  ports_ = new QComboBox(this);
  ports_->setObjectName(QStringLiteral("id%1").arg(kPortListId));
  for (int i = 1; i <= kPorts; ++i) ports_->addItem(QStringLiteral("COM %1").arg(i));

  bauds_ = new QComboBox(this);
  bauds_->setObjectName(QStringLiteral("id%1").arg(kBaudListId));
  for (int rate : kBaudRates) bauds_->addItem(QString::number(rate));

  device_ = new QComboBox(this);
  device_->setObjectName(QStringLiteral("device"));
  device_->setEditable(true);
  device_->setInsertPolicy(QComboBox::NoInsert);
  device_->setMinimumContentsLength(18);
  device_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // The system's ports as `qelterm-cli ports` lists them.
  for (const SerialPortInfo& info : SerialPortEnumerator().Enumerate()) {
    const QString path = ToQString(info.path);
    // The item's data is the bare path; the activated handler below puts only that into the field.
    device_->addItem(path + QStringLiteral("  \u2013  ") + ToQString(info.Describe()), path);
  }
  device_->addItem(QStringLiteral("demo  \u2013  built-in demo board"), QStringLiteral("demo"));
  // The list shows the description; the field takes the path alone.
  connect(device_, &QComboBox::activated, this,
          [this](int index) { device_->setEditText(device_->itemData(index).toString()); });
  device_->setToolTip(
      QStringLiteral("The serial device this COM number stands for, or a serial server: "
                     "rfc2217://HOST:PORT or tcp://HOST:PORT (plain TCP: trusted networks "
                     "only). Empty: the system's default for the number."));
  // This signal also fires on the setEditText calls in LoadDevice and in the activated handler, so
  // the "Port Open uses" line follows every change.
  connect(device_, &QComboBox::editTextChanged, this, [this] { DeviceTyped(); });
  keep_ = new QCheckBox(this);
  keep_->setObjectName(QStringLiteral("keepDevice"));
  connect(keep_, &QCheckBox::clicked, this, [this] {
    // A click while no port is shown records nothing. Once keepSet_ is set for a port, DeviceTyped
    // stops resetting that port's keep choice.
    if (devicePort_ == 0) return;
    keepSet_[devicePort_] = true;
    keeps_[devicePort_] = keep_->isChecked();
  });

  dataBits_ = new CRadioGroup(QStringLiteral("&Data Bits"), {{1020, "7"}, {1021, "8"}}, this, true);
  stopBits_ = new CRadioGroup(QStringLiteral("&Stop Bits"), {{1022, "1"}, {1023, "2"}}, this, true);
  parity_ = new CRadioGroup(QStringLiteral("&Parity"),
                            {{1040, "None"}, {1041, "Odd"}, {1042, "Even"}}, this);
  flow_ =
      new CRadioGroup(QStringLiteral("&Flow Control"),
                      {{1060, "None"}, {1061, "Xon/Xoff"}, {1062, "RTS"}, {1063, "Xon/RTS"}}, this);

  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  auto* portLabel = new QLabel(QStringLiteral("Com &Port"), this);
  portLabel->setBuddy(ports_);
  auto* deviceLabel = new QLabel(QStringLiteral("De&vice"), this);
  deviceLabel->setBuddy(device_);
  auto* baudLabel = new QLabel(QStringLiteral("&Baud Rate"), this);
  baudLabel->setBuddy(bauds_);
  form->addRow(portLabel, ports_);
  form->addRow(deviceLabel, device_);
  auto* hint =
      new QLabel(QStringLiteral("A path, demo, tcp://HOST:PORT or rfc2217://HOST:PORT"), this);
  hint->setObjectName(QStringLiteral("deviceHint"));
  hint->setForegroundRole(QPalette::PlaceholderText);
  form->addRow(QString(), hint);
  form->addRow(QString(), keep_);
  inUse_ = new QLabel(this);
  inUse_->setObjectName(QStringLiteral("deviceInUse"));
  inUse_->setForegroundRole(QPalette::PlaceholderText);
  inUse_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow(QString(), inUse_);
  form->addRow(baudLabel, bauds_);

  auto* groups = new QGridLayout;
  groups->addWidget(dataBits_, 0, 0);
  groups->addWidget(stopBits_, 0, 1);
  groups->addWidget(parity_, 1, 0);
  groups->addWidget(flow_, 1, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("id1"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("id2"));
  connect(buttons, &QDialogButtonBox::accepted, this, &CCommSettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CCommSettingsDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(groups);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CCommSettingsDialog::ShowFields() {
  // extraBaud is positive only when ReadStored put baudIndex just past the list, so the appended
  // item lands at exactly that index.
  if (line_.extraBaud > 0) {
    // A rate beyond the list stays what it is, as one more entry.
    bauds_->addItem(QString::number(line_.extraBaud));
  }
  bauds_->setCurrentIndex(line_.baudIndex);
  parity_->SetValue(line_.parity);
  dataBits_->SetValue(line_.dataBits);
  stopBits_->SetValue(line_.stopBits);
  flow_->SetValue(flowControl_);
  // With portIndex_ at -1 the list has no selection, and LoadDevice(0) disables the device field.
  ports_->setCurrentIndex(portIndex_);
  LoadDevice(portIndex_ >= 0 ? portIndex_ + 1 : 0);
}

void CCommSettingsDialog::LoadDevice(int port) {
  // setEditText below triggers DeviceTyped; with devicePort_ at 0, that call touches no port's
  // keep state. The explicit DeviceTyped at the end then runs for the right port.
  devicePort_ = 0;  // no edit of any port while the field is filled
  device_->setEnabled(port != 0);
  device_->setEditText(port != 0 ? devices_[port] : QString());
  device_->lineEdit()->setPlaceholderText(
      port != 0 ? QStringLiteral("system default for COM %1").arg(port) : QString());
  keep_->setText(port != 0 ? QStringLiteral("&Keep this device for COM %1").arg(port)
                           : QStringLiteral("&Keep this device for the port number"));
  devicePort_ = port;
  DeviceTyped();
}

void CCommSettingsDialog::DeviceTyped() {
  const int port = devicePort_;
  const QString typed = device_->currentText().trimmed();
  // Edited means different from the profile's device, not from earlier edits; typing the stored
  // path back counts as unedited.
  const bool edited = port != 0 && typed != storedDevices_[port];
  // A network device is used for this run only unless the user keeps it;
  // a device path is kept for the number, as the port list has always kept it.
  const std::string text = ToStdString(typed);
  const bool network = net::IsNetworkDevice(text);
  // Until the user clicks the box, the keep choice follows the kind of device: a path is kept, a
  // network address is not.
  if (port != 0 && !keepSet_[port]) keeps_[port] = !network;
  // Usable only for an edited, non-empty device; an unedited, non-empty one shows ticked because
  // it is already stored.
  keep_->setEnabled(edited && !typed.isEmpty());
  keep_->setChecked(!typed.isEmpty() && (!edited || keeps_[port]));
  QString uses;
  if (!edited) {
    // Unedited: the channel names the device its next open would use; an empty callback gives an
    // empty name.
    uses = ToQString(deviceInUse_ ? deviceInUse_() : std::string());
  } else if (typed.isEmpty()) {
    uses = QStringLiteral("the system default for COM %1").arg(port);
  } else {
    uses = typed;
    std::string why;
    net::NetAddress address;
    // An invalid network address is flagged inline as the user types; Exchange refuses it when the
    // port changes or on OK.
    if (network && !net::ParseNetAddress(text, &address, &why)) {
      uses += QStringLiteral(" (not a valid network address: %1)").arg(ToQString(why));
    } else if (!keeps_[port]) {
      uses += QStringLiteral(" (for this run only)");
    }
  }
  inUse_->setText(QStringLiteral("Port Open uses %1").arg(uses));
}

void CCommSettingsDialog::KeepDevice(int port) {
  // Trimmed, so a device that differs only in surrounding blanks compares equal to the stored one
  // in accept.
  if (port != 0) devices_[port] = device_->currentText().trimmed();
}

bool CCommSettingsDialog::Exchange(bool* told) {
  *told = false;
  const QString device = device_->currentText();
  // The untrimmed text is checked, so control characters are refused even at the ends; 0x7f is
  // DEL.
  for (QChar c : device) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
      Prompter::Current().Ask(this,
                              QStringLiteral("The device name must not contain control "
                                             "characters."),
                              Buttons::Ok, Icon::Exclamation);
      device_->setFocus();
      *told = true;
      return false;
    }
  }
  // A serial server's address must be whole: the open would only fail later.
  const std::string text = ToStdString(device.trimmed());
  std::string why;
  net::NetAddress address;
  if (net::IsNetworkDevice(text) && !net::ParseNetAddress(text, &address, &why)) {
    Prompter::Current().Ask(this,
                            QStringLiteral("The device name %1 is not a valid network address: "
                                           "%2 (expected rfc2217://HOST:PORT or tcp://HOST:PORT).")
                                .arg(device.trimmed(), ToQString(why)),
                            Buttons::Ok, Icon::Exclamation);
    device_->setFocus();
    return false;
  }
  // devicePort_ still names the port shown before the change, so the field is saved to that port's
  // entry before PortChanged loads the new one.
  KeepDevice(devicePort_);
  // line_.extraBaud is not refreshed here; accept reads the rate from the combo's text, which
  // covers the appended entry too.
  line_.baudIndex = bauds_->currentIndex();
  line_.parity = parity_->Value();
  line_.dataBits = dataBits_->Value();
  line_.stopBits = stopBits_->Value();
  flowControl_ = flow_->Value();
  portIndex_ = ports_->currentIndex();
  return true;
}

void CCommSettingsDialog::PortChanged() {
  bool told = false;
  // On failure portIndex_ still holds the previous choice, because Exchange returns before
  // assigning it, so the revert below restores the old port.
  if (!Exchange(&told)) {
    // One message: the one naming the fault when there is one.
    if (!told) {
      Prompter::Current().Ask(this, ToQString(LoadString(ids::kUpdateDataFailed)), Buttons::Ok,
                              Icon::None);
    }
    ports_->setCurrentIndex(portIndex_);  // the change is ignored
    return;
  }
  // The frame (and the channel) follow the list at once; only OK stores it.
  emit PortChosen(portIndex_ + 1);
  const bool lineControls = portIndex_ != 4;
  for (int id : kLineControls) {
    // findChild matches the "id<number>" name; an id with no widget of that name is skipped.
    if (auto* w = findChild<QWidget*>(QStringLiteral("id%1").arg(id))) w->setEnabled(lineControls);
  }
  LoadDevice(portIndex_ + 1);
}

void CCommSettingsDialog::accept() {
  bool told = false;
  if (!Exchange(&told)) {
    // One message: the one naming the fault when there is one.
    if (!told) {
      Prompter::Current().Ask(this, ToQString(LoadString(ids::kUpdateDataFailed)), Buttons::Ok,
                              Icon::None);
    }
    return;
  }
  // The rate comes from the combo's text, so an extra rate such as 230400 is written as it is.
  const int baud = bauds_->currentText().toInt();
  const std::string text = Compose(baud, line_.parity, line_.dataBits, line_.stopBits);
  // A number outside the list keeps the stored one.
  const int port = portIndex_ >= 0 ? portIndex_ + 1 : storedPort_;

  // portIndex_ is -1 only when the stored number lay outside 1..kPorts and the user never changed
  // ports; that stored number is then written back.
  Profile& profile = profile_;
  profile.WriteProfileInt(keys::kTermi, keys::kComPort, port);
  profile.WriteProfileStringA(keys::kTermi, keys::kPortSettings, text);
  bool deviceChanged = false;
  std::string runDevice;
  for (const auto& [number, device] : devices_) {
    // Only ports whose field differs from the profile are written or used, whether or not they
    // were visited.
    if (device == storedDevices_[number]) continue;
    // An emptied device is written as empty, returning the number to the system default; a kept
    // device replaces the mapping.
    if (device.isEmpty() || keeps_[number]) {
      profile.WriteProfileStringA(keys::kPorts, DeviceKey(number), ToStdString(device));
    } else if (number == port) {
      // Not kept: the device serves this run, the number's mapping stays.
      runDevice = ToStdString(device);
    } else {
      continue;  // a one-off device of a port not chosen serves nothing
    }
    deviceChanged = deviceChanged || number == port;
  }
  // A device chosen here replaces the one given for this run.
  result_ =
      CommSettings{port, text, flowControl_ >= 0 ? flowControl_ : 0, deviceChanged, runDevice};
  // Write failures surface only through TakeWriteError. The error is shown, but the dialog still
  // closes with result_ holding the new settings.
  const std::string error = profile.TakeWriteError();
  if (!error.empty())
    Prompter::Current().Ask(this, ToQString(error), Buttons::Ok, Icon::Exclamation);
  QDialog::accept();
}

}  // namespace qel
