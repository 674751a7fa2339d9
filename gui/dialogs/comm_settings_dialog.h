#pragma once
// CCommSettingsDialog: "Communication Settings". Chooses the COM port, the
// device it maps to and the line parameters for the next port open. It takes
// a copy of the settings in use, stores the choice in the profile on OK and
// returns it (Result); the window applies it. It knows no window: a change
// of the port list is told through PortChosen, and the device the next open
// uses is asked of `deviceInUse`.

#include <QDialog>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

class QCheckBox;
class QComboBox;
class QLabel;

namespace qel {

class CRadioGroup;
class Profile;

// The settings of the channel in use, as the dialog starts from them.
struct CommSettings {
  int port = 1;                // COM number
  std::string line;            // line settings, "9600,N,8,1"
  int flowControl = 0;         // 0..3
  bool deviceChanged = false;  // result: the chosen port's device was edited
  // Result: the device the next opens use for this run only (not kept for
  // the port number); empty when the profile's mapping decides.
  std::string runDevice;
};

class CCommSettingsDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kResource = 130;
  static constexpr int kPortListId = 1071;
  static constexpr int kBaudListId = 1070;
  static constexpr int kPorts = 7;
  static constexpr std::array<int, 10> kBaudRates = {300,  600,   1200,  2400,  4800,
                                                     9600, 19200, 38400, 57600, 115200};
  // The twelve line-parameter controls, disabled for "COM 5".
  static constexpr std::array<int, 12> kLineControls = {1070, 1020, 1021, 1022, 1023, 1040,
                                                        1041, 1042, 1060, 1061, 1062, 1063};

  // What a stored settings string selects.
  struct LineChoice {
    int baudIndex = 5;  // into kBaudRates; kBaudRates.size() for the extra rate
    int extraBaud = 0;  // a stored rate above 115200, else 0
    int parity = 0;     // 0 None, 1 Odd, 2 Even
    int dataBits = 1;   // 0 "7", 1 "8"
    int stopBits = 0;   // 0 "1", 1 "2"
  };
  // Reads a stored settings string by position: the baud rate before the
  // first comma (rounded up to the next list entry), then the parity letter,
  // data bits and stop bits at two-character steps. A character that does
  // not fit selects None, 8 or 1.
  static LineChoice ReadStored(std::string_view settings);
  // The settings string of a choice, "%d,%C,%d,%d".
  static std::string Compose(int baud, int parity, int dataBits, int stopBits);

  // Reads the profile; `inUse` is what the channel uses now (the fallback
  // of every absent key). `deviceInUse` names the device the next Port Open
  // uses, as the channel names it at that moment.
  CCommSettingsDialog(Profile& profile, CommSettings inUse,
                      std::function<std::string()> deviceInUse, QWidget* parent = nullptr);

  // What OK stored (the settings in use before OK).
  const CommSettings& Result() const { return result_; }

  // The device field (a path, "demo", or empty for the system's default).
  QComboBox* DeviceField() const { return device_; }
  // The device the next Port Open uses: the channel's while the field
  // holds the port's stored device, else what is typed.
  QLabel* DeviceInUse() const { return inUse_; }
  // Whether a device typed for the port is kept for its number in the
  // profile. Ticked for a device path; a network device is used for this
  // run only unless the user ticks it.
  QCheckBox* KeepDevice() const { return keep_; }

 public slots:
  void accept() override;

 signals:
  // The port list changed to COM `port`; the window follows at once (only
  // OK stores it).
  void PortChosen(int port);

 private:
  void BuildControls();
  void ShowFields();
  // False when a field cannot be taken; *told when a message naming the
  // fault was shown already.
  bool Exchange(bool* told);
  void PortChanged();
  void LoadDevice(int port);
  void KeepDevice(int port);
  // The field changed: the "Port Open uses" line follows it, and the keep
  // box its kind until the user sets the box.
  void DeviceTyped();
  static std::string DeviceKey(int port);

  Profile& profile_;
  std::function<std::string()> deviceInUse_;
  CommSettings result_;
  QComboBox* ports_ = nullptr;
  QComboBox* bauds_ = nullptr;
  QComboBox* device_ = nullptr;
  QLabel* inUse_ = nullptr;
  QCheckBox* keep_ = nullptr;
  CRadioGroup* dataBits_ = nullptr;
  CRadioGroup* stopBits_ = nullptr;
  CRadioGroup* parity_ = nullptr;
  CRadioGroup* flow_ = nullptr;

  // Fields.
  LineChoice line_;
  int flowControl_ = 0;
  int portIndex_ = -1;  // -1: the stored number is not one of the list's
  int storedPort_ = 1;
  int devicePort_ = 0;                    // the port whose device the field shows
  std::map<int, QString> storedDevices_;  // as the profile holds them
  std::map<int, QString> devices_;        // as edited
  std::map<int, bool> keeps_;             // whether an edited device is kept
  std::map<int, bool> keepSet_;           // the user set the keep box
};

}  // namespace qel
