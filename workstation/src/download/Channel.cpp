// The channel driver of the download window: the engine's statuses, the step machine that walks a
// channel from its start through one engine job per step to its end, and the port helpers.
#include <QApplication>
#include <QPushButton>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include "BootHeaders.h"
#include "Download.h"
#include "EngineApi.h"
#include "Gauge.h"
#include "Info.h"
#include "Seams.h"
#include "StrUtils.h"
#include "Utils.h"
#include "os/PrimePort.h"

namespace {

bool HasAction(const ControlSignals& s) { return s.DtrAction != SIGNAL_NONE || s.RtsAction != SIGNAL_NONE; }

// Keeps a channel marked busy while one of its handlers runs.
class TBusy {
 public:
  explicit TBusy(TChannel& c) : C(c) { ++C.Busy; }
  ~TBusy() { --C.Busy; }
  TBusy(const TBusy&) = delete;
  TBusy& operator=(const TBusy&) = delete;

 private:
  TChannel& C;
};

// Runs one of the channel's handlers with the channel marked busy. A press that arrived meanwhile
// (inside a box the handler showed) acts once the outermost of the channel's handlers has ended:
// it waits for that end itself, so the box's event loop has nothing to turn over while it waits.
template <typename Handler>
void RunBusy(TFDownload& window, TChannel& c, Handler&& handler) {
  {
    TBusy busy(c);
    handler();
  }
  if (c.Busy == 0 && c.PressDeferred) {
    c.PressDeferred = false;
    window.ChannelButtonClick(c.Number);
  }
}

}  // namespace

void TFDownload::OnDllStatus(const TDllStatus& s) {
  if (!ChannelExists(s.Channel)) return;
  TChannel& c = *Channels[static_cast<size_t>(s.Channel)];
  RunBusy(*this, c, [&] { HandleDllStatus(c, s); });
}

void TFDownload::HandleDllStatus(TChannel& c, const TDllStatus& s) {
  switch (s.Code) {
    case DL_STATUS_DONE:
      ChannelEvent(ceStepDone, s.Channel, s.Text);
      if (c.LastStatus == "Success")
        AddRichLine(c.Log, "\nPlease reboot the module if you want to run in application mode.");
      break;
    case DL_STATUS_FAILED: ChannelEvent(ceStepFailed, s.Channel, s.Text); break;
    case DL_STATUS_PROGRESS:
      SetGaugeMode(c, gmProgress);
      c.Gauge->SetProgress(StrToIntDef(s.Text, 0));
      break;
    case DL_STATUS_MESSAGE: LogInfo(c, s.Text); break;
    case DL_STATUS_DETAIL: LogDetail(c, s.Text); break;
    case DL_STATUS_AT_DATA:
      if (ATReplyHandler)
        ATReplyHandler(s.Channel, s.Text);
      else
        LogInfo(c, s.Text);
      break;
    default: LogInfo(c, "Unknown status from Download DLL: " + IntToStr(s.Code)); break;
  }
}

void TFDownload::ChannelButtonClick(int n) {
  if (!ChannelExists(n)) return;
  TChannel& c = *Channels[static_cast<size_t>(n)];
  // A press that arrives while one of the channel's handlers runs (inside a box it shows) waits
  // until that handler has ended (RunBusy); only the press that completes a finishing run goes
  // through. Presses that arrive together act once.
  if (c.Busy > 0 && c.State != csFinishing) {
    c.PressDeferred = true;
    return;
  }
  ChannelEvent(c.Button->text() == "Stop" ? ceStop : ceStart, n, "");
}

void TFDownload::ChannelEvent(TChannelEventKind kind, int n, const std::string& text) {
  if (!ChannelExists(n)) return;
  TChannel& c = *Channels[static_cast<size_t>(n)];
  RunBusy(*this, c, [&] { ChannelStep(kind, c, text); });
}

void TFDownload::ChannelStep(TChannelEventKind kind, TChannel& c, const std::string& text) {
  // 1.
  if (kind == ceStop && c.State != csIdle && c.State != csPortFailed) {
    StopChannel(c);
    return;
  }
  // 2.
  switch (c.State) {
    case csIdle:
      c.NextCust = 0;
      c.NextAddOn = 0;
      if (kind == ceStart) StartChannel(c);
      return;
    case csBooting:
      if (kind == ceStepFailed) {
        ChannelFailed(c, "Boot Failed", text);
        return;
      }
      if (Info->PauseAfterBoot) {
        c.Button->setText("Resume");
        c.State = csPaused;
        return;
      }
      ShowPicture(c, spProgress);
      RunFirstStep(c, csNandPsi, csErase);
      return;
    case csPaused:
      ShowPicture(c, spProgress);
      RunFirstStep(c, csNandPsi, csErase);
      return;
    case csFinishing:
      c.Button->setEnabled(true);
      if (c.ButtonHadFocus) c.Button->setFocus();
      c.State = csIdle;
      ChannelSucceeded(c);
      return;
    default: break;
  }
  if (c.State < csNandPsi || c.State > csErase) return;  // 16, 17, 18
  static const char* const FailTexts[] = {
      "Failed (NAND PSI)", "Failed (NAND SLB)", "Failed (FLS)",   "Failed (EEP)",   "Failed (EEP update)",
      "Failed (DSP)",      "",                  "Failed (Cust.)", "Failed (Addon)", "Failed (EEP update)",
      "Failed (Bin)",      "Failed (upload)",   "Failed (Erase)"};
  if (kind == ceStepFailed) {
    std::string failText = FailTexts[c.State - csNandPsi];
    if (c.State == csDffs) failText = Info->DFFS_sections == 4 ? "Failed (DFAT)" : "Failed (DFFS)";
    ChannelFailed(c, failText, text);
    return;
  }
  switch (c.State) {
    case csCust:
      ++c.NextCust;
      RunFirstStep(c, csCust, csEepUpdateLast);
      return;
    case csAddOn:
      ++c.NextAddOn;
      RunFirstStep(c, csAddOn, csEepUpdateLast);
      return;
    case csEepUpdateLast:
    case csBinDownload:
    case csUpload:
    case csErase: FinishSteps(c); return;
    default: RunFirstStep(c, static_cast<uint8_t>(c.State + 1), csEepUpdateLast); return;
  }
}

void TFDownload::RunFirstStep(TChannel& c, uint8_t first, uint8_t last) {
  for (uint8_t s = first; s <= last; ++s)
    if (RunStep(c, s)) return;
  FinishSteps(c);
}

bool TFDownload::RunStep(TChannel& c, uint8_t state) {
  const TInfo& i = *Info;
  const bool fileMode = i.NormalMode;
  TEngineApi& api = EngineApi();
  const uint32_t ch = static_cast<uint32_t>(c.Number);
  int32_t result = DL_OK;
  switch (state) {
    case csNandPsi:
      if (!fileMode || !i.DownloadNAND || !FileExists(i.NANDFile1)) return false;
      BeginStep(c, "Downloading NAND PSI", state);
      result = api.download_fls_file(ch, i.NANDFile1.c_str(), StatusBuffer);
      break;
    case csNandSlb:
      if (!fileMode || !i.DownloadNAND || !FileExists(i.NANDFile2)) return false;
      BeginStep(c, "Downloading NAND SLB", state);
      result = api.download_fls_file(ch, i.NANDFile2.c_str(), StatusBuffer);
      break;
    case csFls:
      if (!fileMode || !i.DownloadFLS) return false;
      BeginStep(c, "Downloading FLS", state);
      result = api.download_fls_file(ch, i.FLS.c_str(), StatusBuffer);
      break;
    case csEep:
      if (!fileMode || !i.DownloadEEP || !i.DL_EEP) return false;
      BeginStep(c, "Downloading EEPROM", state);
      result = api.download_eep_file(ch, i.EEP.c_str(), i.PhoneStartMode ? 1 : 0, StatusBuffer);
      break;
    case csEepUpdate:
    case csEepUpdateLast:
      if (!fileMode || !i.DownloadEEP || !i.UpdateEEP || i.DEPLast != (state == csEepUpdateLast)) return false;
      BeginStep(c, "Updating EEPROM", state);
      result = api.update_static_eeprom(ch, i.EEPUpdateDEP.c_str(), i.EEPUpdatePrefix.c_str(), i.EEPUpdateRef.c_str(),
                                        StatusBuffer);
      break;
    case csDsp:
      if (!fileMode || !i.DownloadDSP) return false;
      BeginStep(c, "Downloading DSP", state);
      result = api.download_cust_file(ch, i.DSP.c_str(), StatusBuffer);
      break;
    case csDffs:
      if (!fileMode || !i.DownloadDFFS || i.DFFS_sections == 0) return false;
      BeginStep(c, i.DFFS_sections == 4 ? "Downloading DFAT" : "Downloading DFFS", state);
      result = api.download_dffs_file(ch, i.D_FFS.c_str(), static_cast<uint8_t>(i.DFFS_sections), StatusBuffer);
      break;
    case csCust:
      if (!fileMode || !i.DownloadCust || c.NextCust >= i.CUST.Count()) return false;
      BeginStep(c, "Downloading Customization", state);
      result = api.download_cust_file(ch, i.CUST[c.NextCust].c_str(), StatusBuffer);
      break;
    case csAddOn:
      if (!fileMode || !i.DownloadAddOns || c.NextAddOn >= i.ADDONS.Count()) return false;
      BeginStep(c, "Downloading AddOns", state);
      result = api.download_cust_file(ch, i.ADDONS[c.NextAddOn].c_str(), StatusBuffer);
      break;
    case csBinDownload:
      if (fileMode || i.ActivePage != 0) return false;
      BeginStep(c, "Downloading Binary", state);
      result = api.download_bin_image(ch, static_cast<uint32_t>(i.BinStart), static_cast<uint32_t>(i.BinLength),
                                      static_cast<uint32_t>(i.BinOffset), i.Bin.c_str(), nullptr, StatusBuffer);
      break;
    case csUpload: {
      if (fileMode || i.ActivePage != 1) return false;
      BeginStep(c, "Uploading", state);
      const std::string name = i.NumberOfPorts < 2 ? i.UploadFile : i.UploadFile + IntToStr(c.Number);
      result = api.upload_bin_image(ch, static_cast<uint32_t>(i.UploadStart), static_cast<uint32_t>(i.UploadLength),
                                    name.c_str(), 0, StatusBuffer);
      break;
    }
    case csErase:
      if (fileMode || i.ActivePage != 2) return false;
      BeginStep(c, "Erasing", state);
      result = api.erase_image(ch, static_cast<uint32_t>(i.EraseStart), static_cast<uint32_t>(i.EraseLength), 0,
                               StatusBuffer);
      break;
    default: return false;
  }
  LastDllResult = result;
  if (result != DL_OK) ChannelEvent(ceStepFailed, c.Number, StatusText());
  return true;
}

void TFDownload::StartChannel(TChannel& c) {
  TEngineApi& api = EngineApi();
  // 1. The run's own start time, also for a run that ends before its boot.
  c.StartTime = NowDateTime();
  c.JobStarted = false;
  ShowPicture(c, spProgress);
  if (Info->ActionDSR != 2) SetGaugeMode(c, gmRunning);
  SetChannelStatus(c, "Please wait...");
  // 2.
  if (!c.PortOpen && !OpenChannelPort(c)) {
    ChannelFailed(c, "Can't open port", StatusText());
    return;
  }
  // 3.
  c.State = csBooting;
  // 4.
  if (Info->ActionDSR == 2) {
    c.ClearLogsOnFirstMessage = true;
  } else {
    ClearChannelLogs(c);
    c.ClearLogsOnFirstMessage = false;
  }
  // 5.
  std::string bootFile;
  if (Info->NormalMode) {
    bootFile = FirstBootFile();
    if (bootFile.empty() || !FileExists(bootFile)) {
      SetGaugeMode(c, gmFailed);
      SetChannelStatus(c, "Setup error. Can't boot");
      c.State = csIdle;
      return;
    }
  }
  // 6.
  c.Button->setText("Stop");
  StatusBuffer[0] = 0;
  // 7.
  if (Info->NormalMode) {
    LastDllResult = api.boot_target(static_cast<uint32_t>(c.Number), bootFile.c_str(), &BootSignals, StatusBuffer);
  } else {
    int row = Info->Project;
    if (row < 0 || row >= BuiltInBootHeaderCount) {
      ShowMessage("Error in project index. Using index 0", BoxParent());
      row = 0;
    }
    LastDllResult = api.boot_bin_target(static_cast<uint32_t>(c.Number),
                                        BuiltInBootHeaders()[static_cast<size_t>(row)].data(), &BootSignals,
                                        StatusBuffer);
  }
  // 8.
  if (LastDllResult != DL_OK) {
    ChannelFailed(c, "Boot Failed", StatusText());
    return;
  }
  c.JobStarted = true;
  SetChannelStatus(c, "Booting...");
  ShowPicture(c, spBoot);
  c.State = csBooting;
}

void TFDownload::StopChannel(TChannel& c) {
  TEngineApi& api = EngineApi();
  // 1. No status of the aborted job reaches the channel after this.
  StatusBuffer[0] = 0;
  api.abort_process(static_cast<uint32_t>(c.Number), StatusBuffer);
  const std::string abortText = StatusText();
  TStatusHandOver::Instance().DropChannel(c.Number);
  // 2.
  ResetChannel(c);
  // 3.
  if (!abortText.empty()) LogInfo(c, abortText);
  // 4.
  if (c.PortOpen && Info->USBHandling == 0) ApplyDoneSignals(c);
  // 5.
  if (Info->USBHandling == 1) {
    WaitForDisconnect(c);
  } else {
    SetChannelStatus(c, "Ready");
    if (SafeCloseApplies()) {
      QThread::msleep(100);
      CloseChannelPort(c);
    }
  }
}

std::string TFDownload::FirstBootFile() const {
  const TInfo& i = *Info;
  auto usable = [](const std::string& f) { return !f.empty() && FileExists(f); };
  if (i.DownloadNAND) {
    if (usable(i.NANDFile1)) return i.NANDFile1;
    if (usable(i.NANDFile2)) return i.NANDFile2;
  }
  if (i.DownloadFLS && usable(i.FLS)) return i.FLS;
  if (i.DownloadEEP) {
    const std::string& eep = i.UpdateEEP ? i.EEPUpdateRef : i.EEP;
    if (usable(eep)) return eep;
  }
  if (i.DownloadDSP && usable(i.DSP)) return i.DSP;
  if (i.DownloadDFFS && usable(i.D_FFS)) return i.D_FFS;
  if (i.DownloadCust && i.CUST.Count() > 0 && usable(i.CUST[0])) return i.CUST[0];
  if (i.DownloadAddOns && i.ADDONS.Count() > 0 && usable(i.ADDONS[0])) return i.ADDONS[0];
  return "";
}

void TFDownload::FinishSteps(TChannel& c) {
  TEngineApi& api = EngineApi();
  // 1.
  ShowPicture(c, spOK);
  RestoreChannelButton(c, !AutoUsbMode);
  SetGaugeMode(c, gmSuccess);
  SetChannelStatus(c, "Success");
  c.State = csIdle;
  // 2.
  if (!c.PortOpen) return;
  // 3.
  c.ButtonHadFocus = c.Button->hasFocus();
  // 4. The result is not looked at: the job's end comes back as a status.
  if (Info->ResetAfterDl) {
    SetChannelStatus(c, "Resetting target...");
    c.Button->setEnabled(false);
    c.State = csFinishing;
    api.force_target_reset(static_cast<uint32_t>(c.Number), Info->ResetMode, Info->Resetp1, Info->Resetp2,
                           Info->Resetp3, StatusBuffer);
  } else {
    SetChannelStatus(c, "Done");
    c.State = csFinishing;
    api.end_of_process(static_cast<uint32_t>(c.Number), StatusBuffer);
  }
}

void TFDownload::ApplyDoneSignals(TChannel& c) {
  if (c.PortOpen && HasAction(DoneSignals))
    EngineApi().set_get_control_signal(static_cast<uint32_t>(c.Number), &DoneSignals, StatusBuffer);
}

void TFDownload::RunAgainLater(TChannel& c) {
  const int n = c.Number;
  // From the event loop, once this run's handling is over: a start that fails at once cannot
  // recurse into the next one.
  QTimer::singleShot(0, this, [this, n] {
    if (Closing || !ChannelExists(n)) return;
    if (Channels[static_cast<size_t>(n)]->Button->isEnabled()) ChannelButtonClick(n);
  });
}

void TFDownload::ChannelSucceeded(TChannel& c) {
  // 1.
  SetChannelStatus(c, "Success");
  // 3. first: the file takes this run's log and start time before anything can start the next.
  AppendChannelLogFile(c, "Success\n");
  // 2.
  if (!c.PortOpen) return;
  if (Info->USBHandling == 0) ApplyDoneSignals(c);
  if (Info->USBHandling == 1) {
    WaitForDisconnect(c);
  } else if (Info->ActionDSR == 2) {
    if (c.Button->isEnabled() && !Closing) RunAgainLater(c);
  } else if (SafeCloseApplies()) {
    QThread::msleep(100);
    CloseChannelPort(c);
  }
}

void TFDownload::ChannelFailed(TChannel& c, const std::string& statusText, const std::string& reason) {
  // 1.
  ShowPicture(c, spError);
  RestoreChannelButton(c, !AutoUsbMode);
  c.State = csIdle;
  // 2.
  if (c.GaugeMode == gmProgress) LogInfo(c, "Stopped at " + IntToStr(c.Gauge->Progress()) + "%");
  // 3.
  SetGaugeMode(c, gmFailed);
  SetChannelStatus(c, statusText);
  if (!reason.empty()) LogError(c, reason);
  // 4.
  if (c.PortOpen && Info->USBHandling == 0) ApplyDoneSignals(c);
  // 6. first: the file takes this run before anything can start the next.
  AppendChannelLogFile(c, statusText + "\n");
  // 5. In continuous mode a run that never got an engine job (its port did not open, its boot was
  // refused) is not started again: it would fail the same way at once, for ever.
  if (Info->USBHandling == 1) {
    WaitForDisconnect(c);
  } else if (Info->ActionDSR == 2) {
    if (c.JobStarted && c.Button->isEnabled() && !Closing) RunAgainLater(c);
  } else if (SafeCloseApplies()) {
    QThread::msleep(100);
    CloseChannelPort(c);
  }
}

void TFDownload::SetGaugeMode(TChannel& c, TGaugeMode mode) {
  c.GaugeMode = mode;
  TCGauge* g = c.Gauge;
  switch (mode) {
    case gmRunning:
      g->SetShowText(false);
      g->SetForeColor(clNavy);
      g->SetProgress(0);
      g->SetBorderStyle(TCGauge::bsNone);
      break;
    case gmProgress:
      g->SetShowText(true);
      g->SetForeColor(clNavy);
      g->SetBorderStyle(TCGauge::bsSingle);
      break;
    case gmFailed:
      g->SetShowText(false);
      g->SetForeColor(clRed);
      g->SetProgress(100);
      g->SetBorderStyle(TCGauge::bsNone);
      break;
    case gmSuccess:
      g->SetShowText(false);
      g->SetForeColor(clGreen);
      g->SetProgress(100);
      g->SetBorderStyle(TCGauge::bsNone);
      break;
  }
}

void TFDownload::SetChannelStatus(TChannel& c, const std::string& text) {
  c.Status->SetText(text);
  c.LastStatus = text;
  // Shown at once, without running other events: a press or a status handled in here would act
  // on a channel half-way through a change of state.
  c.Status->repaint();
}

void TFDownload::BeginStep(TChannel& c, const std::string& text, uint8_t state) {
  c.State = state;
  c.Button->setText("Stop");
  SetGaugeMode(c, gmRunning);
  SetChannelStatus(c, text);
  StatusBuffer[0] = 0;
  BeginATMode1->setEnabled(false);
  EnterATCommand1->setEnabled(false);
  EndATMode1->setEnabled(false);
}

bool TFDownload::OpenChannelPort(TChannel& c) {
  // 1. Only a COM port is primed: with the native USB driver the number is a USB port's.
  if (Info->USBHandling != 1) {
    PrimeComPort(c.Port);
    ClosePrimedPort();
  }
  // 2.
  if (c.PortOpen) return true;
  // 3.
  const std::string name = (Info->USBHandling == 1 ? "\\\\.\\USB" : "\\\\.\\COM") + IntToStr(c.Port);
  // 4.
  int32_t result = DL_ERROR;
  try {
    result = EngineApi().open_comm_port(static_cast<uint32_t>(c.Number), name.c_str(), name.c_str(),
                                        static_cast<uint32_t>(Info->Speed), StatusBuffer);
  } catch (...) {
    result = DL_ERROR;
  }
  if (result != DL_OK) {
    c.PortOpen = false;
    return false;
  }
  // 5.
  c.PortOpen = true;
  if (HasAction(OpenSignals))
    EngineApi().set_get_control_signal(static_cast<uint32_t>(c.Number), &OpenSignals, StatusBuffer);
  return true;
}

bool TFDownload::CloseChannelPort(TChannel& c) {
  if (!c.PortOpen) return true;
  if (c.ClosePortViaEngine) {
    int32_t result = DL_ERROR;
    try {
      result = EngineApi().close_comm_port(static_cast<uint32_t>(c.Number), StatusBuffer);
    } catch (...) {
      result = DL_ERROR;
    }
    if (result != DL_OK) return false;
  }
  c.PortOpen = false;
  return true;
}

void TFDownload::PrimeComPort(int port) {
  if (RawComHandle >= 0) ClosePrimedPort();
  RawComHandle = PrimeSerialPort("COM" + IntToStr(port));
}

bool TFDownload::ClosePrimedPort() {
  if (RawComHandle < 0) return true;
  if (!CloseSerialPort(RawComHandle)) return false;
  RawComHandle = -1;
  return true;
}
