// TFDownload: the download window, one panel per channel in a grid, and the channel driver that
// walks each channel through its steps over the engine: the channel records, the step machine, the
// port helpers, the log routing and the window's opening of the ports and its close.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "StatusQueue.h"
#include "ZelkEngine.h"

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QTextEdit;
class QTimer;
class QWidget;
class TCGauge;
class TFLog;
class TImage;
class TStatusBar;

// States of a channel's step machine (16 is not used).
enum TChannelState : uint8_t {
  csIdle = 0,
  csBooting = 1,
  csPaused = 2,
  csNandPsi = 3,
  csNandSlb = 4,
  csFls = 5,
  csEep = 6,
  csEepUpdate = 7,
  csDsp = 8,
  csDffs = 9,
  csCust = 10,
  csAddOn = 11,
  csEepUpdateLast = 12,
  csBinDownload = 13,
  csUpload = 14,
  csErase = 15,
  csPortFailed = 17,
  csWaitUnplug = 18,
  csFinishing = 19,
};

enum TChannelEventKind { ceStepDone = 0, ceStepFailed = 1, ceStart = 2, ceStop = 3 };
enum TGaugeMode { gmRunning = 0, gmProgress = 1, gmFailed = 2, gmSuccess = 3 };
// What a channel's state picture shows.
enum TStatePicture { spNone, spProgress, spBoot, spOK, spError };

// One channel: its controls (owned by its panel) and its run.
struct TChannel {
  QFrame* Panel = nullptr;
  TStatusBar* Status = nullptr;
  TCGauge* Gauge = nullptr;
  QLabel* StateIcon = nullptr;
  QGroupBox* LogBox = nullptr;
  QTextEdit* Log = nullptr;
  QTextEdit* DetailLog = nullptr;
  QPushButton* Button = nullptr;
  QLabel* BigNumber = nullptr;
  QLabel* BigNumberShadow = nullptr;
  int32_t Port = 0;
  int32_t Number = 0;
  uint8_t State = csIdle;
  int32_t NextCust = 0;
  int32_t NextAddOn = 0;
  std::string LastStatus;
  bool PortOpen = false;
  bool ClosePortViaEngine = true;
  bool ClearLogsOnFirstMessage = false;
  bool ButtonHadFocus = false;
  ControlSignals LineState{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  uint32_t DisconnectTick = 0;
  double StartTime = 0;  // days since 1899-12-30, local time
  std::string LogFileName;

  // The gauge's mode and the picture shown.
  TGaugeMode GaugeMode = gmRunning;
  TStatePicture Picture = spNone;
  // How deep the channel's handlers are running; a press arriving meanwhile waits for them and acts
  // once the outermost has ended.
  int Busy = 0;
  bool PressDeferred = false;
  // The run got as far as an engine job (the boot was accepted).
  bool JobStarted = false;
};

class TFDownload : public QDialog, public TDllStatusSink {
 public:
  explicit TFDownload(QWidget* owner = nullptr);
  ~TFDownload() override;

  // Grid of n channels on the work area: columns, rows and the panel size.
  void ComputeGrid(int n, int& columns, int& rows, int& width, int& height) const;
  QFrame* CreateChannelPanel(TChannel& channel, int width, int left, int top, int height);
  void SetDetailsHeight(int height);

  // The first activation (runs once; later calls do nothing).
  void FormActivate();
  void OpenPorts();
  void FormCloseQuery();
  void FormClose();
  void SetPolling(bool on);

  // The engine's statuses, on the GUI thread.
  void OnDllStatus(const TDllStatus& status) override;

  // The step machine and what it calls.
  void ChannelEvent(TChannelEventKind kind, int channel, const std::string& text);
  void ChannelButtonClick(int channel);
  bool OpenChannelPort(TChannel& channel);
  bool CloseChannelPort(TChannel& channel);
  void PrimeComPort(int port);
  bool ClosePrimedPort();
  void SetGaugeMode(TChannel& channel, TGaugeMode mode);
  void SetChannelStatus(TChannel& channel, const std::string& text);
  void BeginStep(TChannel& channel, const std::string& text, uint8_t state);
  void FinishSteps(TChannel& channel);
  void ChannelSucceeded(TChannel& channel);
  void ChannelFailed(TChannel& channel, const std::string& statusText, const std::string& reason);
  std::string FirstBootFile() const;
  void WaitForDisconnect(TChannel& channel);

  // The COM-to-USB switch of one channel at the opening of the ports; modemPort is the phone's USB
  // modem port found before (already: it was there before anything was sent).
  void SwitchToUsb(TChannel& channel, int& modemPort, bool already, bool& focused);
  // AT mode and the AT dialogue of the switch.
  std::string ATTransaction(int channel, const std::string& command);
  std::string WaitATReply();
  void ATReplyHook(int channel, const std::string& text);
  void TATrxTimer();
  bool BeginATMode(int channel, bool quiet);
  bool EndATMode(int channel, bool quiet);
  void BeginATMode1Click();
  void EnterATCommand1Click();
  void EndATMode1Click();
  // The auto modes.
  void TimerAutoModeTimer();
  void UsbAutoTimer();
  bool OpenChannelOnPort(int channel, int port);
  bool ChannelsWaiting() const;
  void PhoneDisconnected(int channel);
  // Whether the ports are closed between runs: not in the COM auto mode, which polls them.
  bool SafeCloseApplies() const;
  // Lets messages run with 10 ms pauses until done() holds, maxMs have passed (when not negative) or,
  // with endOnClosing, the window is closing.
  void PumpMessages(const std::function<bool()>& done, int maxMs, bool endOnClosing);
  // With AutoLog, appends the finished run to the channel's own log file; a file that cannot be
  // written says so in the channel's log.
  virtual void AppendChannelLogFile(TChannel& channel, const std::string& resultText);

  // The reports over the settings and this window's channels (null as the free functions give it).
  std::unique_ptr<QTextEdit> MakeSetupReport(int n, bool header);
  std::unique_ptr<QTextEdit> MakeErrorReport(int n);
  void AddFileInfo(QTextEdit* edit, const std::string& path, const std::string& label);
  // "Make Error Report": channel n's error report to the clipboard as plain text, then prompt 3;
  // false (and nothing done) when the channel does not exist.
  bool CopyErrorReport(int n);

  // Log routing and channel operations.
  void LogInfo(TChannel& channel, const std::string& text);
  void LogError(TChannel& channel, const std::string& text);
  void LogDetail(TChannel& channel, const std::string& text);
  void ClearChannelLogs(TChannel& channel);
  void ResetChannel(TChannel& channel);
  void ResetAllChannels();
  void RestoreChannelButton(TChannel& channel, bool setCaption);
  bool ChannelExists(int n) const;
  void ShowPicture(TChannel& channel, TStatePicture picture);

  void Button1Click();        // "Close"
  void BReturnSetupClick();   // "<< &Setup"

  // Keys, menus, the details panel and the layout.
  // The form sees every key of its controls first: F1..F12 press a channel's button, Ctrl+D toggles
  // the details. True when the key is consumed.
  bool FormKeyDown(QKeyEvent* event);
  void ToggleDetails();
  void FormResize();
  void Splitter1Moved();
  void TimerResizeTimer();
  void PopupMenu1Popup();
  void CopyAllClick();       // "Copy" of a channel log
  void Copy1Click();         // "Copy Selected"
  void DetailedLog1Click();  // "Show Detailed Log"
  void Copy2Click();         // "Copy" of the details
  void Hide1Click();         // "Toggle Visibility"
  void BShowLogClick();      // "Show &Log"
  void BHelpClick();
  // "Make Error Report" of a channel log, for the log the menu was opened on.
  void CopyErrorReport1Click(QTextEdit* log);
  // The channel log the popup menu was opened on (or whose shortcut was pressed), null when none.
  QTextEdit* PopupLog() const;
  // Its channel number, 0 when none.
  int PopupChannel() const;
  // The next (previous) channel after (before) the start value whose port is open, walking round
  // once; 1 when none is open.
  int NextOpenChannel(int start) const;
  int PrevOpenChannel(int start) const;

  // Channels[n] for n = 1..ChannelCount; slot 0 stays empty.
  std::vector<std::unique_ptr<TChannel>> Channels;
  int ChannelCount = 0;
  char StatusBuffer[ZELK_STATUS_BUFFER_SIZE] = {};
  int32_t LastDllResult = DL_OK;
  ControlSignals BootSignals{}, DoneSignals{}, OpenSignals{};
  bool AutoUsbMode = false;
  int RawComHandle = -1;

  std::vector<QFrame*> PanelGrid;
  int GridColumns = 0, GridRows = 1;
  int PanelWidth = 0, PanelHeight = 0;
  int SavedDetailsHeight = 156;
  bool ExitOnClose = true;
  std::string ButtonPrefix;
  bool Closing = false;
  bool ATReplyReady = false;
  std::function<void(int channel, const std::string& text)> ATReplyHandler;
  std::string ATReplyText;
  QTimer* TATrx;
  // Channels in state 18 waiting for their phone to be unplugged, each at most once.
  std::vector<int> UsbWaitList;

  QWidget* PChannels;
  QPushButton* Button1;
  QFrame* Splitter1;
  QWidget* PDownloadMenu;
  QGroupBox* GBMenu;
  QTextEdit* RMenu;
  QFrame* Panel1;
  TImage* Image11;
  QLabel* LVersion;
  QPushButton* BShowLog;
  QPushButton* BReturnSetup;
  QLabel *IOK, *IError, *IBoot, *IProgress;
  QMenu* PopupMenu1;
  QAction* CopyErrorReport1;
  QAction* CopyAll1;
  QAction* Copy1;
  QAction* DetailedLog1;
  QMenu* PopupMenu2;
  QAction* Hide1;
  QAction* Copy2;
  QAction* Help1;
  QTimer* TimerResize;
  QAction* BeginATMode1;
  QAction* EnterATCommand1;
  QAction* EndATMode1;
  QTimer* TimerAutoMode;
  bool Activated = false;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 public:
  // Every way of closing (the close box, "Close", "<< &Setup") ends here, past the close query.
  void done(int result) override;

 private:
  // The bodies of OnDllStatus and ChannelEvent, run with the channel marked busy.
  void HandleDllStatus(TChannel& channel, const TDllStatus& status);
  void ChannelStep(TChannelEventKind kind, TChannel& channel, const std::string& text);
  bool RunStep(TChannel& channel, uint8_t state);
  void RunFirstStep(TChannel& channel, uint8_t first, uint8_t last);
  void StartChannel(TChannel& channel);
  void StopChannel(TChannel& channel);
  void ApplyDoneSignals(TChannel& channel);
  void RunAgainLater(TChannel& channel);
  QWidget* BoxParent();
  std::string StatusText() const { return StatusBuffer; }
  bool CloseQueried = false;
  // The auto mode's tick, chosen at the first activation.
  enum { atNone, atCom, atUsb } AutoTick = atNone;
  void StartAutoMode();
  void SetUpATMenu();
  // Keys, menus and the splitter: set up at the end of the constructor.
  void BindKeysAndMenus();
  void AttachLogMenu(TChannel& channel);
  QTextEdit* MenuLog = nullptr;
  // A splitter drag: where it started, the details' height then and the most they may take.
  int DragStartY = -1, DragStartHeight = 0, DragMaxHeight = 0;
};

// The open download window, or null.
extern TFDownload* FDownload;
// The open log window, or null, and the channel it shows (-1: none).
extern TFLog* LogView;
extern int LogViewChannel;

// Spreads the total over count values, keeping their proportions only as far as the total allows:
// each gets total / count (at least the minimum), the remainder goes out in shares with carried
// fractions, and the last takes the exact rest. No value ever goes below the minimum, even when the
// values then add up to more than the total. False (nothing changed) with no values or values that
// already add up.
bool SpreadSizes(int* values, int count, int total, int minimum);

// Now as a date-time: days since 1899-12-30 in local time, with the time of day as the fraction.
double NowDateTime();
