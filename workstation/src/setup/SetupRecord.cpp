// TFSetup, the main window: the copy between its controls and the settings record.
#include "Setup.h"

#include <algorithm>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSignalBlocker>

#include "Fields.h"
#include "HotPanels.h"
#include "SetupCommon.h"
#include "Skins.h"

// Copy between the controls and the settings record

void TFSetup::StoreToInfo() {
  TInfo& i = *Info;
  i.NormalMode = IsNormalPage();
  i.ActivePage = ActiveBinaryPage;
  i.ColBG = Skins[UserSkinRow].ColBG;
  i.ColGrad1 = Skins[UserSkinRow].ColGrad1;
  i.ColGrad2 = Skins[UserSkinRow].ColGrad2;
  i.GradIndex = Skins[UserSkinRow].GradIndex;

  // File paths are stored trimmed, as Start checks them: a trailing blank names another file here.
  i.Bin = Trim(ComboText(CBBin));
  PushHistory(CBBin, i.HistoryBIN);
  i.BinStart = ParseNumber(ComboText(CBBinStart));
  i.BinLength = ParseNumber(ComboText(CBBinLength));
  i.BinOffset = ParseNumber(ComboText(CBOffset));
  PushNumberHistory(CBBinStart, i.HistoryBINSTART);
  PushNumberHistory(CBBinLength, i.HistoryBINLENGTH);
  PushNumberHistory(CBOffset, i.HistoryBINOFFSET);

  i.DownloadFLS = DownloadPanels->IsChecked(0);
  i.DownloadEEP = DownloadPanels->IsChecked(1);
  i.DownloadCust = DownloadPanels->IsChecked(2);
  i.DownloadDFFS = i.DownloadAddOns = i.DownloadTools = i.DownloadNAND = i.DownloadDSP = false;

  i.Speed = CBBaud->currentIndex() < 0 ? -1 : StrToIntDef(ComboText(CBBaud), -1);
  if (i.Speed < 1) i.Speed = 921600;

  i.NumberOfPorts = StrToIntDef(S(ENOFChannels->text()), 1);
  i.Project = CBProject->currentIndex();
  i.NumberOfPorts = std::clamp(i.NumberOfPorts, 1, 32);
  SetEditTextQuiet(ENOFChannels, IntToStr(i.NumberOfPorts));

  i.USBHandling = CBUSBHandling->currentIndex();
  i.FirstPort = StrToIntDef(ComboText(CBCom), -1);

  const struct {
    std::string TInfo::*member;
    QComboBox* combo;
    TStringList TInfo::*history;
    bool trim;
  } files[] = {
      {&TInfo::FLS, CBFLS, &TInfo::HistoryFLS, true},
      {&TInfo::DSP, CBDSPFile, &TInfo::HistoryDSP, true},
      {&TInfo::NANDFile1, CBNAND1, &TInfo::HistoryNAND1, true},
      {&TInfo::NANDFile2, CBNAND2, &TInfo::HistoryNAND2, true},
      {&TInfo::EEP, CBEEP, &TInfo::HistoryEEP, true},
      {&TInfo::EEPUpdateDEP, CBEEPUpdateDEP, &TInfo::HistoryEEPUpdateDEP, true},
      {&TInfo::EEPUpdateRef, CBEEPUpdateRef, &TInfo::HistoryEEPUpdateRef, true},
      {&TInfo::EEPUpdatePrefix, CBEEPUpdatePrefix, &TInfo::HistoryEEPUpdatePrefix, false},
  };
  for (const auto& f : files) {
    std::string text = ComboText(f.combo);
    i.*f.member = f.trim ? Trim(text) : text;
    PushHistory(f.combo, i.*f.history);
  }
  i.UpdateEEP = CBEEPUpdate->isChecked();
  i.DL_EEP = CBEEPDownload->isChecked();

  i.D_FFS = Trim(ComboText(CBDFFS));
  PushHistory(CBDFFS, i.HistoryDFFS);
  if (LowerCase(ExtractFileExt(i.D_FFS)) == ".dfat")
    i.DFFS_sections = 4;
  else
    i.DFFS_sections = (CBDFFS_static->isChecked() ? 1 : 0) + 2 * (CBDFFS_dyn->isChecked() ? 1 : 0);

  i.CUST.Clear();
  for (int n = 0; n < LCust->count(); ++n) i.CUST.Add(S(LCust->item(n)->text()));
  i.ADDONS.Clear();
  for (int n = 0; n < LAddOnFiles->count(); ++n) i.ADDONS.Add(S(LAddOnFiles->item(n)->text()));
  i.EraseWholeFLASH = CBEraseWhole->isChecked();
}

void TFSetup::LoadFromInfo(bool withHistory) {
  TInfo& i = *Info;
  Skins[UserSkinRow].ColBG = i.ColBG;
  Skins[UserSkinRow].ColGrad1 = i.ColGrad1;
  Skins[UserSkinRow].ColGrad2 = i.ColGrad2;
  Skins[UserSkinRow].GradIndex = i.GradIndex;

  {
    const QSignalBlocker quiet(PageControl1);
    PageControl1->setCurrentIndex(i.NormalMode ? 0 : 1);
    RBNormalTab->setChecked(i.NormalMode);
    RBBinaryTab->setChecked(!i.NormalMode);
  }
  // The binary page control holds only its Download page: a stored Upload or Erase page shows no
  // page, so that Start cannot turn it into a download.
  SetBinaryPage(i.ActivePage < 0 || i.ActivePage > 2 ? 0 : (i.ActivePage == 0 ? 0 : -1));
  PageControl1Change();
  CommPanels->SetPanelOn(0, true);

  SetComboTextQuiet(CBBin, i.Bin);
  SetNumberCombo(CBBinStart, i.BinStart);
  SetNumberCombo(CBBinLength, i.BinLength);
  SetCheckedQuiet(CBBinDlAuto, i.BinLength == 0);
  CBBinLength->setEnabled(i.BinLength != 0);
  SetNumberCombo(CBOffset, i.BinOffset);

  DownloadPanels->BeginUpdate();
  const bool flags[3] = {i.DownloadFLS, i.DownloadEEP, i.DownloadCust};
  for (int n = 0; n < 3; ++n) {
    DownloadPanels->SetChecked(n, flags[n]);
    DownloadPanels->SetPanelOn(n, flags[n]);
  }
  DownloadPanels->EndUpdate();

  SetCheckedQuiet(CBEraseWhole, i.EraseWholeFLASH);
  SetComboTextQuiet(CBBaud, IntToStr(i.Speed));
  SetEditTextQuiet(ENOFChannels, IntToStr(i.NumberOfPorts));
  // The record brings its own COM port: what the driver switch kept of the field before is dropped,
  // and the switch below keeps the record's port when the record shows the native USB driver.
  SavedComText.clear();
  DriverShown = -1;
  SetComboTextQuiet(CBCom, IntToStr(i.FirstPort));
  CBComChange();  // a failure here changes nothing that matters

  if (i.Project < 0) i.Project = 0;
  {
    const QSignalBlocker quiet(CBProject);
    CBProject->setCurrentIndex(i.Project < CBProject->count() ? i.Project : -1);
  }
  const std::pair<QComboBox*, const std::string*> texts[] = {
      {CBFLS, &i.FLS},   {CBDSPFile, &i.DSP},     {CBEEP, &i.EEP},          {CBDFFS, &i.D_FFS},
      {CBBin, &i.Bin},   {CBNAND1, &i.NANDFile1}, {CBNAND2, &i.NANDFile2},
  };
  for (const auto& [combo, text] : texts) SetComboTextQuiet(combo, *text);
  // A path longer than the field holds would be cut, and stored at the next copy as another path: it
  // is refused with the field's message instead.
  if (Q(i.FLS).size() > CBFLS->lineEdit()->maxLength()) {
    SetComboTextQuiet(CBFLS, "");
    ShowError("Please specify a valid FLS file.");
  }
  SetCheckedQuiet(CBDFFS_static, (i.DFFS_sections & 1) != 0);
  SetCheckedQuiet(CBDFFS_dyn, (i.DFFS_sections & 2) != 0);
  CBDFFS_dynClick();

  LCust->clear();
  for (const std::string& f : i.CUST.Strings()) LCust->addItem(Q(f));
  LAddOnFiles->clear();
  for (const std::string& f : i.ADDONS.Strings()) LAddOnFiles->addItem(Q(f));
  LCustClick();
  LAddOnFilesClick();

  SetComboTextQuiet(CBEEPUpdateDEP, i.EEPUpdateDEP);
  SetComboTextQuiet(CBEEPUpdateRef, i.EEPUpdateRef);
  SetComboTextQuiet(CBEEPUpdatePrefix, i.EEPUpdatePrefix);

  {
    const QSignalBlocker quiet(CBUSBHandling);
    CBUSBHandling->setCurrentIndex(i.USBHandling >= 0 && i.USBHandling < CBUSBHandling->count() ? i.USBHandling : -1);
  }
  UpdateDriverSelection();

  SetCheckedQuiet(CBEEPUpdate, i.UpdateEEP);
  SetCheckedQuiet(CBEEPDownload, i.DL_EEP);
  {
    const QSignalBlocker quiet(PageControlEEP);
    PageControlEEP->setCurrentIndex(i.UpdateEEP ? 1 : 0);
  }
  PageControlEEPChange();

  if (withHistory) {
    const std::pair<QComboBox*, const TStringList*> histories[] = {
        {CBFLS, &i.HistoryFLS},
        {CBDSPFile, &i.HistoryDSP},
        {CBNAND1, &i.HistoryNAND1},
        {CBNAND2, &i.HistoryNAND2},
        {CBEEP, &i.HistoryEEP},
        {CBDFFS, &i.HistoryDFFS},
        {CBBin, &i.HistoryBIN},
        {CBBinStart, &i.HistoryBINSTART},
        {CBBinLength, &i.HistoryBINLENGTH},
        {CBOffset, &i.HistoryBINOFFSET},
        {CBEEPUpdateDEP, &i.HistoryEEPUpdateDEP},
        {CBEEPUpdateRef, &i.HistoryEEPUpdateRef},
        {CBEEPUpdatePrefix, &i.HistoryEEPUpdatePrefix},
    };
    for (const auto& [combo, list] : histories) FillComboFromHistory(combo, *list);
  }
  for (QComboBox* c : {CBFLS, CBEEP, CBDFFS, CBBin, CBDSPFile, CBNAND2, CBNAND1}) CBFLSChange(c);

  SetShowIcons(i.ShowIconsSetup);
  SetBinaryMode(i.EnableBinaryMode || !IsNormalPage());
  SetReadOnlyView(i.readonlyMMI);
}
