// The download window between its showing and each channel's start: the opening of the ports with the
// COM-to-USB switch, AT mode and its dialogue, and the two auto modes that start a channel when its
// phone appears.
#include <algorithm>
#include <chrono>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include "Download.h"
#include "EngineApi.h"
#include "Info.h"
#include "Modem.h"
#include "PortList.h"
#include "Seams.h"
#include "StrUtils.h"
#include "Utils.h"

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

uint32_t TickMs() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The hourglass for as long as the opening of the ports runs.
class TWaitCursor {
 public:
  TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// A port number typed by the operator: decimal digits, else 1.
int TypedPort(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty() || t.size() > 9) return 1;
  for (char ch : t)
    if (ch < '0' || ch > '9') return 1;
  return static_cast<int>(std::stol(t));
}

// The outcome of an AT mode change in the channel's log: the engine's reason when it gave one.
void LogATResult(TFDownload& w, TChannel& c, bool ok, const char* reason, const char* done, const char* failed,
                 const char* notDone) {
  if (ok) {
    w.LogInfo(c, done);
  } else if (reason[0]) {
    w.LogInfo(c, failed);
    w.LogInfo(c, reason);
  } else {
    w.LogInfo(c, notDone);
  }
}

}  // namespace

bool TFDownload::SafeCloseApplies() const {
  return Info->SafeClosePort && !(Info->ActionDSR == 1 && Info->USBHandling == 0);
}

void TFDownload::PumpMessages(const std::function<bool()>& done, int maxMs, bool endOnClosing) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (endOnClosing && Closing) return;
    if (done && done()) return;
    if (maxMs >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(maxMs)) return;
    QThread::msleep(10);
  }
}

void TFDownload::OpenPorts() {
  TWaitCursor hourglass;
  // 1.
  ButtonPrefix = Info->USBHandling == 1 ? "Start USB" : "Start COM";
  ResetAllChannels();
  // 2.
  int modemPort = -2;
  if (Info->USBHandling == 2) {
    modemPort = FindUsbModemPort();
    Info->Speed = 115200;
  }
  const bool already = modemPort > 0;
  // 3.
  bool focused = false;
  for (int n = 1; n <= ChannelCount && !Closing; ++n) {
    if (!ChannelExists(n)) continue;
    TChannel& c = *Channels[static_cast<size_t>(n)];
    // Every port the window opens is closed through the engine, the modem port too: the engine
    // refuses a second open of a channel it still holds.
    c.ClosePortViaEngine = true;
    c.PortOpen = false;
    bool opened;
    if (AutoUsbMode) {
      c.Port = 0;
      opened = true;
    } else {
      SetChannelStatus(c, "Setting COM port");
      opened = OpenChannelPort(c);
    }
    // A phone already on its modem port needs no COM port: the switch moves the channel there.
    if (!opened && Info->USBHandling == 2 && already) {
      SwitchToUsb(c, modemPort, already, focused);
      continue;
    }
    if (!opened) {
      SetGaugeMode(c, gmFailed);
      SetChannelStatus(c, (Info->USBHandling == 1 ? "Can't open USB" : "Can't open COM") + IntToStr(c.Port));
      c.State = csPortFailed;
      c.Button->setEnabled(false);
      CloseChannelPort(c);
      continue;
    }
    if (AutoUsbMode) {
      SetChannelStatus(c, "Auto Boot Ready");
      c.Button->setEnabled(false);
      c.Button->setText("Auto Mode");
    } else {
      SetChannelStatus(c, "Ready");
      c.Button->setEnabled(true);
      c.Button->setText(Q(ButtonPrefix + IntToStr(c.Port)));
      if (!focused) {
        c.Button->setFocus();
        focused = true;
      }
    }
    if (Info->USBHandling == 0) ApplyDoneSignals(c);
    if (Info->USBHandling == 2) SwitchToUsb(c, modemPort, already, focused);
  }
  // 4.
  if (Info->USBHandling == 2 || Info->ActionDSR == 2) {
    for (int n = 1; n <= ChannelCount && !Closing; ++n)
      if (ChannelExists(n) && Channels[static_cast<size_t>(n)]->Button->isEnabled()) ChannelButtonClick(n);
  } else if (SafeCloseApplies()) {
    // In the COM auto mode the ports stay open so that DSR can be polled; the first activation
    // says so below the setup report.
    for (int n = 1; n <= ChannelCount; ++n)
      if (ChannelExists(n) && Channels[static_cast<size_t>(n)]->Button->isEnabled())
        CloseChannelPort(*Channels[static_cast<size_t>(n)]);
  }
  // A close that came in the middle has closed the ports already; one opened after it goes too.
  if (Closing) {
    for (int n = 1; n <= ChannelCount; ++n)
      if (ChannelExists(n) && Channels[static_cast<size_t>(n)]->PortOpen) CloseChannelPort(*Channels[static_cast<size_t>(n)]);
  }
}

void TFDownload::SwitchToUsb(TChannel& c, int& modemPort, bool already, bool& focused) {
  const int n = c.Number;
  const TAutoTimes& times = AutoTimes();
  bool switched = false;
  // 1.
  LogInfo(c, "Please wait while setting up phone...");
  if (already) LogInfo(c, "The phone is already in USB mode.");
  c.Button->setEnabled(false);
  // 2.
  bool atMode = false;
  if (!already) atMode = BeginATMode(n, true);
  if (already || atMode) {
    // 3.
    TChargeInfo charge{2, 100};
    if (!already) {
      const std::string reply = ATTransaction(n, "AT+CBC\r");
      LogInfo(c, reply);
      charge = ParseCBC(reply);
    }
    // 4.
    if (charge.State < 0) {
      LogInfo(c, "Error getting target charge level.");
    } else {
      // 5.
      if (!already) WaitATReply();
      // 6.
      if (charge.State == 1 || charge.State == 2 || charge.Level >= 30) {
        std::string portText = "1";
        if (!already) {
          ATTransaction(n, "AT+XUSBFLASH\r");
          PumpMessages(nullptr, times.FlashCommandPauseMs, true);
          ATTransaction(n, "AT+CFUN=16\r");
          PumpMessages(nullptr, times.ResetCommandPauseMs, true);
        }
        c.Button->setEnabled(false);
        if (!already) {
          CloseChannelPort(c);
          // A close meanwhile does not cut the search short.
          for (int i = 0; i < times.SearchTries && modemPort < 1; ++i) {
            PumpMessages(nullptr, times.SearchPauseMs, false);
            modemPort = FindUsbModemPort();
          }
        }
        if (modemPort > 0) {
          LogInfo(c, "Ready.");
        } else if (InputQuery("New Modem COM port", "Enter COM port:", portText, this)) {
          modemPort = TypedPort(portText);
        }
        // Once the window is closing nothing is opened again: no port may outlive it.
        if (modemPort > 0 && !Closing) {
          bool opened;
          if (already && c.PortOpen && c.Port == modemPort) {
            opened = true;
          } else {
            // The port opened before is not the phone's: the boot must go to the modem port.
            if (c.PortOpen) CloseChannelPort(c);
            c.Port = modemPort;
            SetChannelStatus(c, "Setting COM port");
            opened = OpenChannelPort(c);
          }
          if (opened) {
            switched = true;
            SetChannelStatus(c, "Ready");
            c.Button->setText(Q(ButtonPrefix + IntToStr(c.Port)));
            c.Button->setEnabled(true);
            if (!focused) {
              c.Button->setFocus();
              focused = true;
            }
          } else {
            SetGaugeMode(c, gmFailed);
            SetChannelStatus(c, "Can't open COM" + IntToStr(c.Port));
            c.State = csPortFailed;
            c.Button->setEnabled(false);
            CloseChannelPort(c);
          }
        }
      } else {
        LogInfo(c, "Error: Battery level to low to proceed in USB mode");
      }
    }
    // 7.
    if (!already) EndATMode(n, true);
  }
  // 8.
  if (!switched) {
    c.Button->setEnabled(false);
    LogInfo(c, "USB mode not set. Close window and try again");
  }
}

// ---- AT mode ------------------------------------------------------------------------------------

void TFDownload::ATReplyHook(int, const std::string& text) {
  ATReplyText = text;
  ATReplyReady = true;
}

void TFDownload::TATrxTimer() {
  TATrx->stop();
  ATReplyReady = true;
}

std::string TFDownload::ATTransaction(int n, const std::string& command) {
  // 1.
  if (Closing) return "";
  // 2.
  ATReplyReady = false;
  ATReplyText.clear();
  ATReplyHandler = [this](int channel, const std::string& text) { ATReplyHook(channel, text); };
  TATrx->start(AutoTimes().ATReplyMs);
  // 3.
  char buffer[ZELK_STATUS_BUFFER_SIZE] = {};
  const int32_t sent = EngineApi().AT_send(static_cast<uint32_t>(n), reinterpret_cast<const uint8_t*>(command.data()),
                                           static_cast<uint32_t>(command.size()), buffer);
  if (sent == DL_OK) {
    PumpMessages([this] { return ATReplyReady; }, -1, true);
    if (!Closing && Trim(ATReplyText) == Trim(command)) {
      // The phone's echo: the answer is the next reply.
      ATReplyReady = false;
      ATReplyText.clear();
      TATrx->start(AutoTimes().ATReplyMs);
      PumpMessages([this] { return ATReplyReady; }, -1, true);
    }
  }
  // 4.
  TATrx->stop();
  std::string reply = ATReplyText;
  ATReplyText.clear();
  ATReplyHandler = nullptr;
  return reply;
}

std::string TFDownload::WaitATReply() {
  if (!Closing) {
    ATReplyReady = false;
    TATrx->start(AutoTimes().ATReplyMs);
    PumpMessages([this] { return ATReplyReady; }, -1, true);
  }
  return ATReplyText;
}

bool TFDownload::BeginATMode(int n, bool quiet) {
  if (!ChannelExists(n)) return false;
  TChannel& c = *Channels[static_cast<size_t>(n)];
  TEngineApi& api = EngineApi();
  if (c.PortOpen && Info->USBHandling != 1) {
    ControlSignals lines{SIGNAL_SET_1, SIGNAL_SET_1, 0, 0, 0, 0};
    api.set_get_control_signal(static_cast<uint32_t>(n), &lines, StatusBuffer);
  }
  char buffer[ZELK_STATUS_BUFFER_SIZE] = {};
  const bool ok = api.start_AT_mode(static_cast<uint32_t>(n), buffer) == DL_OK;
  if (!quiet) LogATResult(*this, c, ok, buffer, "AT mode enabled.", "AT mode error:", "ERROR: AT mode not entered.");
  return ok;
}

bool TFDownload::EndATMode(int n, bool quiet) {
  if (!ChannelExists(n)) return false;
  TChannel& c = *Channels[static_cast<size_t>(n)];
  char buffer[ZELK_STATUS_BUFFER_SIZE] = {};
  const bool ok = EngineApi().stop_AT_mode(static_cast<uint32_t>(n), buffer) == DL_OK;
  if (!quiet)
    LogATResult(*this, c, ok, buffer, "AT mode stopped.", "AT mode stopped error:", "ERROR: AT mode not stopped.");
  return ok;
}

void TFDownload::SetUpATMenu() {
  connect(BeginATMode1, &QAction::triggered, this, [this] { BeginATMode1Click(); });
  connect(EnterATCommand1, &QAction::triggered, this, [this] { EnterATCommand1Click(); });
  connect(EndATMode1, &QAction::triggered, this, [this] { EndATMode1Click(); });
}

void TFDownload::BeginATMode1Click() { BeginATMode(PopupChannel(), false); }

void TFDownload::EndATMode1Click() { EndATMode(PopupChannel(), false); }

void TFDownload::EnterATCommand1Click() {
  const int n = PopupChannel();
  if (!ChannelExists(n)) return;
  std::string text = LastATCommand;
  if (!InputQuery("AT-Command", "Enter AT command:", text, this)) return;
  LastATCommand = text;
  if (!ChannelExists(n)) return;
  TChannel& c = *Channels[static_cast<size_t>(n)];
  char buffer[ZELK_STATUS_BUFFER_SIZE] = {};
  const std::string line = LastATCommand + "\r";
  const int32_t r = EngineApi().AT_send(static_cast<uint32_t>(n), reinterpret_cast<const uint8_t*>(line.data()),
                                        static_cast<uint32_t>(line.size()), buffer);
  LogInfo(c, r == DL_OK ? "sending command" : "Error sending command");
  if (buffer[0]) LogInfo(c, buffer);
}

// ---- The auto modes -----------------------------------------------------------------------------

void TFDownload::StartAutoMode() {
  if (Info->ActionDSR != 1 || Info->USBHandling == 2) return;
  AutoTick = Info->USBHandling == 1 ? atUsb : atCom;
  TimerAutoMode->setInterval(AutoTick == atUsb ? AutoTimes().UsbTickMs : AutoTimes().ComTickMs);
  connect(TimerAutoMode, &QTimer::timeout, this, [this] {
    if (AutoTick == atUsb)
      UsbAutoTimer();
    else
      TimerAutoModeTimer();
  });
  SetPolling(true);
}

void TFDownload::SetPolling(bool on) {
  if (on)
    TimerAutoMode->start();
  else
    TimerAutoMode->stop();
  GBMenu->setTitle(on ? "Download Details (polling)" : "Download Details");
}

void TFDownload::TimerAutoModeTimer() {
  // 1.
  TimerAutoMode->stop();
  // 2.
  TEngineApi& api = EngineApi();
  for (int n = 1; n <= ChannelCount && !Closing; ++n) {
    if (!ChannelExists(n)) continue;
    TChannel& c = *Channels[static_cast<size_t>(n)];
    if (!c.PortOpen) continue;
    ControlSignals lines{SIGNAL_NONE, SIGNAL_NONE, 0, 0, 0, 0};
    api.set_get_control_signal(static_cast<uint32_t>(n), &lines, StatusBuffer);
    if (lines.DsrState == c.LineState.DsrState) continue;
    c.LineState.DsrState = lines.DsrState;
    const bool stopCaption = c.Button->text() == "Stop";
    if (lines.DsrState == 1) {
      if (!stopCaption) ChannelButtonClick(n);
    } else if (stopCaption) {
      ChannelButtonClick(n);
    } else {
      ResetChannel(c);
      SetChannelStatus(c, "Ready");
    }
  }
  // 3.
  if (!Closing) TimerAutoMode->start();
}

void TFDownload::UsbAutoTimer() {
  // 1.
  TimerAutoMode->stop();
  if (Closing) return;
  const TStringList devices = *ListUsbDevices();
  auto press = [this](int n) {
    Channels[static_cast<size_t>(n)]->Button->setEnabled(true);
    ChannelButtonClick(n);
    // 5.
    if (ChannelsWaiting()) return false;
    SetPolling(false);
    return true;
  };
  if (devices.Count() == 0) {
    // 2.
    while (!UsbWaitList.empty()) {
      const int n = UsbWaitList.back();
      UsbWaitList.pop_back();
      if (n != 0) PhoneDisconnected(n);
    }
  } else {
    // 3.
    for (size_t i = UsbWaitList.size(); i-- > 0;) {
      const int n = UsbWaitList[i];
      if (!ChannelExists(n)) continue;
      bool present = false;
      for (int d = 0; d < devices.Count(); ++d)
        if (devices.Objects(d) == Channels[static_cast<size_t>(n)]->Port) present = true;
      if (present) continue;
      PhoneDisconnected(n);
      UsbWaitList.erase(UsbWaitList.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // 4.
    if (ChannelCount == 1) {
      // USB port numbers are shared with every ACM device of the machine: the phone's own port.
      for (int d = 0; d < devices.Count(); ++d) {
        const int p = devices.Objects(d);
        if (p <= 0 || !ChannelExists(1) || Channels[1]->PortOpen) continue;
        if (OpenChannelOnPort(1, p)) {
          if (press(1)) return;
        }
        break;
      }
    } else if (Info->USBList.Count() < Info->NumberOfPorts) {
      for (int d = 0; d < devices.Count() && !Closing; ++d) {
        const int p = devices.Objects(d);
        if (p < 1 || p > ChannelCount || !ChannelExists(p)) continue;
        TChannel& c = *Channels[static_cast<size_t>(p)];
        if (c.PortOpen || c.Button->text() == "Stop") continue;
        if (OpenChannelOnPort(p, p) && press(p)) return;
      }
    } else {
      for (int d = 0; d < devices.Count() && !Closing; ++d) {
        const int n = Info->USBList.IndexOf(devices[d]) + 1;
        const int p = devices.Objects(d);
        if (n < 1 || n > ChannelCount || !ChannelExists(n) || p <= 0) continue;
        TChannel& c = *Channels[static_cast<size_t>(n)];
        if (c.PortOpen || c.Button->text() == "Stop") continue;
        if (OpenChannelOnPort(n, p) && press(n)) return;
      }
    }
  }
  // 6.
  if (!Closing) TimerAutoMode->start();
}

bool TFDownload::OpenChannelOnPort(int n, int port) {
  if (!ChannelExists(n)) return false;
  TChannel& c = *Channels[static_cast<size_t>(n)];
  if (port > 0) c.Port = port;
  if (c.State == csWaitUnplug) return false;
  return OpenChannelPort(c) && c.PortOpen;
}

bool TFDownload::ChannelsWaiting() const {
  if (Closing || !AutoUsbMode) return false;
  for (int n = 1; n <= ChannelCount; ++n)
    if (ChannelExists(n)) {
      const uint8_t s = Channels[static_cast<size_t>(n)]->State;
      if (s == csIdle || s == csWaitUnplug) return true;
    }
  return false;
}

void TFDownload::WaitForDisconnect(TChannel& c) {
  if (AutoUsbMode) {
    QThread::msleep(static_cast<unsigned long>(AutoTimes().DisconnectPauseMs));
    CloseChannelPort(c);
    SetChannelStatus(c, "Disconnect phone");
    c.DisconnectTick = TickMs();
    c.State = csWaitUnplug;
    c.Button->setEnabled(false);
    if (std::find(UsbWaitList.begin(), UsbWaitList.end(), c.Number) == UsbWaitList.end())
      UsbWaitList.push_back(c.Number);
    if (!Closing) SetPolling(true);
  } else if (Info->ActionDSR == 0 && Info->USBHandling == 1) {
    QThread::msleep(static_cast<unsigned long>(AutoTimes().DisconnectPauseMs));
    CloseChannelPort(c);
  }
}

void TFDownload::PhoneDisconnected(int n) {
  if (!ChannelExists(n)) return;
  TChannel& c = *Channels[static_cast<size_t>(n)];
  if (c.State != csWaitUnplug) return;
  SetChannelStatus(c, "Auto Boot Ready");
  CloseChannelPort(c);
  c.State = csIdle;
  RestoreChannelButton(c, true);
  if (TickMs() - c.DisconnectTick > static_cast<uint32_t>(AutoTimes().KeepLogMs)) {
    ClearChannelLogs(c);
    SetGaugeMode(c, gmRunning);
    ShowPicture(c, spNone);
  }
  LogInfo(c, "Disconnected. Ready for new phone.");
  c.Button->setEnabled(false);
}
