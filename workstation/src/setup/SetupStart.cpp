// TFSetup, the main window: Start, its checks of the fields, and the run of the download window;
// the program-format warning.
#include "Setup.h"

#include <QListWidget>

#include "Download.h"
#include "Fields.h"
#include "HotPanels.h"
#include "StrUtils.h"
#include "Usbmap.h"
#include "Utils.h"
#include "os/ReplaceFile.h"

namespace {
const char* const NotSelectedText = "Nothing selected to download.";
}  // namespace

bool HasForeignPrgFormat(const std::string& path) {
  std::string head;
  uint64_t size = 0;
  if (!ReadFileHead(path, 2, head, size)) return false;
  // A file too short to hold the first word cannot be a program file: warn, the operator decides.
  if (head.size() < 2) return true;
  const unsigned word = static_cast<unsigned char>(head[0]) | (static_cast<unsigned char>(head[1]) << 8);
  return LegacyEngine ? word == 1000 : word != 1000;
}

bool ConfirmPrgFormat(const std::string& path, QWidget* parent) {
  if (!HasForeignPrgFormat(path)) return false;
  std::string text = "The file:\n" + path;
  text += LegacyEngine
              ? "\nseems to be using a new PrgFormat, and will most likely not work (using a newer Kestrion "
                "version may help).\n\nDo you want to continue anyway?"
              : "\nseems to be using an old PrgFormat, and will most likely not work.\n\nDo you want to continue anyway?";
  return !AskYesNo("WARNING", text, parent, miQuestion);
}

// Start

void TFSetup::ShowError(const std::string& text) {
  TMessageRequest r;
  r.Caption = "Error";
  r.Text = text;
  r.Buttons = mbOK;
  r.Icon = miWarning;
  MessageBox(this, r);
}

bool TFSetup::CheckFileField(QComboBox* combo, int section, bool emptyAllowed, const std::string& message) {
  std::string text = Trim(ComboText(combo));
  if (FileExists(text) || (text.empty() && emptyAllowed)) return ConfirmPrgFormat(text, this);
  ShowError(message);
  if (!Info->readonlyMMI) {
    DownloadPanels->SetPanelOn(section, true);
    if (combo->isEnabled()) combo->setFocus();
  }
  return true;
}

void TFSetup::BDownloadClick() {
  StoreToInfo();
  TInfo& i = *Info;
  const bool readOnly = i.readonlyMMI;

  if (i.USBHandling != 0 && i.ActionDSR == 2) {
    ShowError(
        "Auto start with no time out is only for COM ports.\n\nEither use a COM driver or change auto start in "
        "settings\n(Ctrl+T and select \"Autostart\" tab)");
    CommPanels->SetPanelOn(0, true);
    if (CBUSBHandling->isEnabled()) CBUSBHandling->setFocus();
    return;
  }
  if (i.FirstPort <= 0 && i.USBHandling != 1) {
    ShowError("Invalid COM port specified");
    CommPanels->SetPanelOn(0, true);
    CBCom->setFocus();
    return;
  }
  if (i.NormalMode) {
    bool selected = false;
    if (DownloadPanels->IsChecked(0)) {
      if (CheckFileField(CBFLS, 0, false, "Please specify a valid FLS file.")) return;
      selected = true;
    }
    if (DownloadPanels->IsChecked(1)) {
      if (!i.DL_EEP && !i.UpdateEEP) {
        ShowError("Please select Download and/or update EEPROM.");
        if (!readOnly) DownloadPanels->SetPanelOn(1, true);
        return;
      }
      if (i.UpdateEEP) {
        if (!FileExists(i.EEPUpdateRef)) {
          ShowError("Please specify a valid EEPROM reference file.");
          if (!readOnly) {
            DownloadPanels->SetPanelOn(1, true);
            SelectEepPage(1);
          }
          return;
        }
        if (ConfirmPrgFormat(i.EEPUpdateRef, this)) return;
        selected = true;
      }
      if (i.DL_EEP) {
        if (LowerCase(ExtractFileExt(Trim(ComboText(CBEEP)))) != ".eep") {
          ShowError("EEPROM file name must have an \".eep\" extension.");
          if (!readOnly) {
            DownloadPanels->SetPanelOn(1, true);
            SelectEepPage(0);
            CBEEP->setFocus();
          }
          return;
        }
        selected = true;
      }
    }
    if (DownloadPanels->IsChecked(2) && LCust->count() > 0) selected = true;
    if (!selected) {
      ShowError(NotSelectedText);
      return;
    }
  } else if (ActiveBinaryPage < 0) {
    // No action page: a run would end "Success" without a single step.
    ShowError(NotSelectedText);
    return;
  }

  if (i.USBHandling == 2 && i.NumberOfPorts > 1) {
    ShowMessage("Multichannel download is not currently supported when using USB Driver X.\nUsing 1 channel.", this);
    i.NumberOfPorts = 1;
  }
  if (i.ActionDSR == 1 && i.USBHandling == 1 && i.NumberOfPorts > 1 && i.USBList.Count() < i.NumberOfPorts) {
    if (AskYesNo(ApplicationTitle,
                 "Do you want to run the USB Map wizard to ensure that the USB ports map to the same physical port "
                 "everytime?\nIf you answer \"No\" the port order may seem random.",
                 this, miQuestion)) {
      USBMapWizard1Click();
      return;
    }
  }

  // Hidden, not disabled: the modal run blocks this window anyway, and a disabled window would
  // disable every window made under it.
  hide();
  bool exitOnClose = false;
  {
    TFDownload download(this);
    RunModal(download);
    exitOnClose = download.ExitOnClose;
  }
  if (exitOnClose)
    close();
  else
    show();
}

void TFSetup::USBMapWizard1Click() {
  TFUSBMap wizard(this);
  // Only a confirmed map replaces the old one, and then whole: channel k serves its k-th socket.
  if (RunModal(wizard) == QDialog::Accepted) Info->USBList = *wizard.DetectedDevices;
}
