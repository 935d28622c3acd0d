// TFSetup, the main window: its file fields (hints, browse buttons) and its customization and add-on
// lists.
#include "Setup.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolTip>

#include "EngineApi.h"
#include "Fields.h"
#include "HotPanels.h"
#include "IniFile.h"
#include "SetupCommon.h"
#include "Skins.h"
#include "Utils.h"

// Files and lists

void TFSetup::CBFLSChange(QComboBox* sender) {
  std::string path = Trim(ComboText(sender));
  if (sender == CBDFFS) {
    if (LowerCase(ExtractFileExt(path)) == ".dfat") {
      CBDFFS_dyn->setEnabled(false);
      CBDFFS_static->setEnabled(false);
      LDFFSWarning->hide();
    } else {
      CBDFFS_dyn->setEnabled(true);
      CBDFFS_static->setEnabled(true);
    }
  }
  if (!FileExists(path)) {
    sender->setToolTip("");
    return;
  }
  uint32_t checksum = 0;
  int32_t result = EngineApi().dll_get_parameter(DL_GET_PARAM_FILE_CHECKSUM, &checksum, path.c_str());
  std::string hint = path + "\nSize: " + FileSizeText(path) + " bytes\nDate: " + FileDateText(path);
  if (result == DL_OK) hint += "\nChecksum: " + ChecksumText(checksum);
  sender->setToolTip(Q(hint));
}

void TFSetup::RunBrowse(const std::string& title, const std::string& filter, const std::string& ext,
                        const std::string& folder, const std::function<void(const std::string&)>& onConfirm) {
  OpenDialog1->Title = title;
  OpenDialog1->Filter = filter;
  OpenDialog1->FilterIndex = 1;
  OpenDialog1->DefaultExt = ext;
  OpenDialog1->FileName.clear();
  // A folder that is not set keeps the one the dialog had.
  if (!folder.empty()) OpenDialog1->InitialDir = folder;
  if (OpenDialog1->Execute()) onConfirm(OpenDialog1->FileName);
}

namespace {
// What a confirmed browse does with the chosen path: the combo takes it, and with a hint the path is
// also the combo's hint.
std::function<void(const std::string&)> IntoCombo(QComboBox* combo, bool hint) {
  return [combo, hint](const std::string& path) {
    SetComboTextQuiet(combo, path);
    if (hint) combo->setToolTip(Q(path));
  };
}
}  // namespace

void TFSetup::BFLSBrowseClick() {
  RunBrowse("Load Phone Software File", "Phone Software File (*.fls)|*.fls", "fls", FolderOf(ComboText(CBFLS)),
            IntoCombo(CBFLS, true));
}

void TFSetup::Button1Click() {
  std::string folder;
  for (QComboBox* c : {CBEEP, CBFLS, CBDFFS})
    if (!Trim(ComboText(c)).empty()) {
      folder = FolderOf(ComboText(c));
      break;
    }
  RunBrowse("Load EEPROM File", "EEPROM File (*.eep)|*.eep", "eep", folder,
            IntoCombo(CBEEP, false));
}

std::string TFSetup::UpdateFilesFolder() const {
  return !Trim(ComboText(CBFLS)).empty() ? FolderOf(ComboText(CBFLS)) : FolderOf(ComboText(CBDFFS));
}

void TFSetup::BBrowseUpdateDEPClick() {
  RunBrowse("Load Update EEPROM File", "Update EEPROM File (*.dep)|*.dep", "dep", UpdateFilesFolder(),
            IntoCombo(CBEEPUpdateDEP, false));
}

void TFSetup::BBrowseUpdateEEPClick() {
  RunBrowse("Load Reference EEPROM File", "Ref EEPROM File (*.eep)|*.eep", "eep", UpdateFilesFolder(),
            IntoCombo(CBEEPUpdateRef, false));
}

void TFSetup::BBinBrowseClick() {
  RunBrowse("Load Binary File", "Binary File (*.bin)|*.bin", "bin", FolderOf(ComboText(CBBin)), IntoCombo(CBBin, false));
}

void TFSetup::BNAND1Click(QPushButton* sender) {
  RunBrowse("Load NAND Boot Software File", "Boot Software (*.flb)|*.flb", "flb", FolderOf(ComboText(CBFLS)),
            IntoCombo(sender == BNAND1 ? CBNAND1 : CBNAND2, true));
}

void TFSetup::BBrowseDFFSClick() {
  RunBrowse("Load Flash File System", "Flash File System File (*.dffs;*.dfat)|*.dffs;*.dfat", "dffs",
            FolderOf(ComboText(CBDFFS)), [this](const std::string& path) {
              SetComboTextQuiet(CBDFFS, path);
              CBFLSChange(CBDFFS);
            });
}

void TFSetup::Button3Click() {
  RunBrowse("Load DSP Software File", "DSP Software File (*.dsp)|*.dsp", "dsp", FolderOf(ComboText(CBDSPFile)),
            IntoCombo(CBDSPFile, true));
}

void TFSetup::BAddCustClick() {
  RunBrowse("Load Customization File", "Customization File (*.cust)|*.cust|Any File (*.*)|*.*", "cust", "",
            [this](const std::string& path) { AddListEntry(LCust, BRemoveAllCust, path); });
}

void TFSetup::AddListEntry(QListWidget* list, QPushButton* removeAll, const std::string& path) {
  if (!list->findItems(Q(path), Qt::MatchFixedString).isEmpty()) {
    ShowError("That file is already added.");
    return;
  }
  list->addItem(Q(path));
  list->setCurrentRow(list->count() - 1);
  removeAll->setEnabled(true);
}

void TFSetup::ListClick(QListWidget* list, QPushButton* remove, QPushButton* removeAll) {
  remove->setEnabled(list->currentItem() && list->currentItem()->isSelected());
  removeAll->setEnabled(list->count() > 0);
}

void TFSetup::RemoveListEntry(QListWidget* list, QPushButton* remove, QPushButton* removeAll) {
  int row = list->currentRow();
  if (row >= 0) delete list->takeItem(row);
  ListClick(list, remove, removeAll);
}

void TFSetup::ExpandList(QWidget* body, QPushButton* button, bool& expanded) {
  const int step = static_cast<int>(GuiScale * 80);
  body->resize(body->width(), body->height() + (expanded ? -step : step));
  button->setIcon(QPixmap::fromImage(CopyBitmap((expanded ? IDownDefault : IUpDefault)->Picture())));
  button->setToolTip(expanded ? "Expand List" : "Collapse List");
  expanded = !expanded;
  DownloadPanels->ResetHeight();
  DownloadPanels->Arrange();
}

void TFSetup::LCustClick() { ListClick(LCust, BRemoveCust, BRemoveAllCust); }

// Only the list changes: the settings writer drops the keys past the list it writes.
void TFSetup::BRemoveCustClick() { RemoveListEntry(LCust, BRemoveCust, BRemoveAllCust); }

void TFSetup::BRemoveAllCustClick() {
  const int n = LCust->count();
  LCust->clear();
  // An emptied list stays empty even if the program ends before its close writes the settings.
  TIniFile ini(SettingsFile);
  ini.DeleteKey("Files", "CUST");
  for (int k = 1; k <= n; ++k) ini.DeleteKey("Files", "CUST" + IntToStr(k));
  if (!ini.UpdateFile()) ShowError("The settings could not be saved.\n" + ini.LastError());
  BRemoveCust->setEnabled(false);
  BRemoveAllCust->setEnabled(false);
}

void TFSetup::BCustExpandColapseClick() { ExpandList(PCust, BCustExpandColapse, CustListExpanded); }

void TFSetup::PageControlEEPChange() {
  const int h = static_cast<int>(GuiScale * (PageControlEEP->currentIndex() == 1 ? 155 : 110));
  PEEP->resize(PEEP->width(), h);
  PageControlEEP->resize(PageControlEEP->width(), h - 6);
  DownloadPanels->Arrange();
}

void TFSetup::SelectEepPage(int page) {
  if (PageControlEEP->currentIndex() == page) return;
  {
    const QSignalBlocker quiet(PageControlEEP);
    PageControlEEP->setCurrentIndex(page);
  }
  PageControlEEPChange();
}

void TFSetup::CBDFFS_dynClick() {
  QPalette p = LDFFSWarning->palette();
  QFont f = LDFFSWarning->font();
  if (CBDFFS_dyn->isChecked()) {
    LDFFSWarning->setText("WARNING: This will overwrite all user data in the phone");
    p.setColor(QPalette::WindowText, ToQColor(clRed));
    f.setBold(true);
    LDFFSWarning->setVisible(true);
  } else if (!CBDFFS_static->isChecked()) {
    LDFFSWarning->setText("(Nothing will be downloaded if no parts are selected)");
    p.setColor(QPalette::WindowText, ToQColor(clWindowText));
    f.setBold(false);
    LDFFSWarning->setVisible(true);
  } else {
    LDFFSWarning->setVisible(false);
  }
  LDFFSWarning->setPalette(p);
  LDFFSWarning->setFont(f);
}

void TFSetup::BAddAddonClick() {
  std::string filter;
  for (const std::string& e : Info->AddOnExt.Strings()) filter += (filter.empty() ? "" : "|") + e;
  if (filter.empty()) filter = "Any File (*.*)|*.*";
  RunBrowse("Load Add-one File", filter, "*.*", "",
            [this](const std::string& path) { AddListEntry(LAddOnFiles, BRemoveAllAddon, path); });
}

void TFSetup::BRemoveAddonClick() { RemoveListEntry(LAddOnFiles, BRemoveAddon, BRemoveAllAddon); }

void TFSetup::BRemoveAllAddonClick() {
  LAddOnFiles->clear();
  BRemoveAddon->setEnabled(false);
  BRemoveAllAddon->setEnabled(false);
}

void TFSetup::LAddOnFilesClick() { ListClick(LAddOnFiles, BRemoveAddon, BRemoveAllAddon); }

void TFSetup::LAddOnFilesMouseMove(const QPoint& position) {
  QListWidgetItem* item = LAddOnFiles->itemAt(position);
  if (item) {
    const std::string pattern = "*" + ExtractFileExt(S(item->text()));
    for (const std::string& entry : Info->AddOnExt.Strings()) {
      const size_t bar = entry.find('|');
      if (bar == std::string::npos || Trim(entry.substr(bar + 1)) != pattern) continue;
      const QString hint = Q(Trim(entry.substr(0, bar)));
      LAddOnFiles->setToolTip(hint);
      QToolTip::showText(LAddOnFiles->viewport()->mapToGlobal(position), hint, LAddOnFiles);
      return;
    }
  }
  LAddOnFiles->setToolTip("");
}

void TFSetup::BAddOnExpandColapseClick() { ExpandList(PAddOn, BAddOnExpandColapse, AddOnListExpanded); }
