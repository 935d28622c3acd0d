// TFSetup, the main window: the binary page's number fields, the COM port field (its list, its check,
// its colour) and the choice of the communication driver.
#include "Setup.h"

#include <cstdio>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include "Fields.h"
#include "PortList.h"
#include "SetupCommon.h"
#include "Utils.h"

void TPortCombo::showPopup() {
  if (OnDropDown) OnDropDown();
  Dropped = true;
  QComboBox::showPopup();
}

void TPortCombo::hidePopup() {
  QComboBox::hidePopup();
  Dropped = false;
}

// Numbers, project and ports

namespace {
std::string NumberHint(int32_t number) {
  char text[64];
  std::snprintf(text, sizeof text, "Dec: %u\nHex: 0x%.8X", static_cast<uint32_t>(number), static_cast<uint32_t>(number));
  return text;
}
}  // namespace

void TFSetup::SetNumberCombo(QComboBox* combo, int32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%.8X", static_cast<uint32_t>(number));
  SetComboTextQuiet(combo, text);
  combo->setToolTip(Q(NumberHint(number)));
}

void TFSetup::CBBinStartChange(QComboBox* sender) { sender->setToolTip(Q(NumberHint(ParseNumber(ComboText(sender))))); }

void TFSetup::CBBinDlAutoClick() {
  if (CBBinDlAuto->isChecked()) {
    SetComboTextQuiet(CBBinLength, "0x00000000");
    CBBinLength->setEnabled(false);
  } else {
    CBBinLength->setEnabled(true);
  }
}

namespace {
void SetBaseColour(QWidget* w, TColor colour) {
  QPalette p = w->palette();
  p.setColor(QPalette::Base, ToQColor(colour));
  w->setPalette(p);
  if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->lineEdit()) combo->lineEdit()->setPalette(p);
}
}  // namespace

void TFSetup::CBComDropDown() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ComPortList = GetComPortList(true, true);
  const QSignalBlocker quiet(CBCom);
  QString text = CBCom->currentText();
  CBCom->clear();
  for (const std::string& entry : ComPortList->Strings()) CBCom->addItem(Q(entry));
  CBCom->setEditText(text);
  FitComboDropWidth(CBCom);
  SetBaseColour(CBCom, clWindow);
  QApplication::restoreOverrideCursor();
}

void TFSetup::CBComClick() {
  int index = CBCom->currentIndex();
  if (index < 0 || CBCom->DroppedDown()) return;
  // Qt keeps the list's current entry while the operator types over it, and an entry chosen before
  // is a bare number already: only an entry whose own text the field shows becomes its number.
  const std::string entry = S(CBCom->itemText(index));
  if (ComboText(CBCom) != entry || entry.find_first_not_of("0123456789") == std::string::npos) return;
  const QSignalBlocker quiet(CBCom);
  CBCom->setItemText(index, Q(IntToStr(PortNumberOf(entry))));
  CBCom->setCurrentIndex(index);
}

void TFSetup::CBComChange() {
  const int n = LeadingInt(ComboText(CBCom));
  if (!CBCom->isEnabled() || CBCom->DroppedDown()) {
    SetBaseColour(CBCom, clWindow);
    CBCom->update();
    return;
  }
  if (n > 0) {
    if (!ComPortList) ComPortList = GetComPortList(true, true);
    for (int k = ComPortList ? ComPortList->Count() - 1 : -1; k >= 0; --k) {
      const std::string& entry = (*ComPortList)[k];
      if (PortNumberOf(entry) != n) continue;
      CBCom->setToolTip(Q(entry));
      SetBaseColour(CBCom, entry.find(PortInUseMark) != std::string::npos ? PortErrorColor : clWindow);
      CBCom->update();
      return;
    }
  }
  CBCom->setToolTip("Drop down list to see available ports");
  SetBaseColour(CBCom, PortErrorColor);
  CBCom->update();
}

void TFSetup::UpdateDriverSelection() {
  const int index = CBUSBHandling->currentIndex();
  const int previous = DriverShown;
  DriverShown = index;
  if (index == 1) {
    GBCom->setTitle("USB Port");
    // Only a change to the native driver keeps the COM port: choosing it again would keep "1".
    if (previous != 1) SavedComText = ComboText(CBCom);
    CBCom->setEnabled(false);
    CBBaud->setEnabled(false);
    SetComboTextQuiet(CBCom, "1");
  } else if (index == 0 || index == 2) {
    GBCom->setTitle("COM Port");
    CBCom->setEnabled(true);
    CBBaud->setEnabled(true);
    if (!SavedComText.empty()) {
      SetComboTextQuiet(CBCom, SavedComText);
      SavedComText.clear();
    }
  }
  CBComChange();
}

void TFSetup::CBUSBHandlingChange() { UpdateDriverSelection(); }
