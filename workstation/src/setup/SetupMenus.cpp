// TFSetup, the main window: its closing (the settings saved), its menus (settings, configuration
// files, about) and its help.
#include "Setup.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include "About.h"
#include "Fields.h"
#include "Settings.h"
#include "SetupCommon.h"
#include "Utils.h"

std::string HelpTopicName(int context) { return HelpTopicOf(context); }

// Closing, menus, help

void TFSetup::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
  // The main window ends the program; the application does not quit by itself when the last window
  // closes, since this window hides during a download run.
  QCoreApplication::quit();
}

void TFSetup::FormClose() {
  if (!SavedComText.empty()) SetComboTextQuiet(CBCom, SavedComText);
  StoreToInfo();
  SaveSettings();
}

bool TFSetup::SaveSettings() {
  Positions.SetupFormLeft = x();
  Positions.SetupFormTop = y();
  std::string error;
  if (Info->Save(SettingsFile, true, Positions, error)) return true;
  ShowError("The settings could not be saved.\n" + error);
  return false;
}

void TFSetup::Exit1Click() { close(); }

void TFSetup::About1Click() {
  TFAbout about(this);
  RunModal(about);
}

void TFSetup::HelpF11Click() {
  int context = 2;  // no focused control: the window's own topic
  for (QWidget* w = focusWidget(); w; w = w->parentWidget()) {
    QVariant v = w->property(HelpContextProperty);
    if (v.isValid() && v.toInt() > 0) {
      context = v.toInt();
      break;
    }
  }
  AppHelp(HELP_CONTEXT, context);
}

void TFSetup::Help2Click() { HelpF11Click(); }

bool TFSetup::AppHelp(int command, int data) {
  if (command == HELP_CONTEXT || command == HELP_CONTEXTPOPUP) ShowHelpTopic(HelpFile, HelpTopicName(data));
  return true;
}

void TFSetup::Settings1Click() {
  const int32_t skin = Info->Skin;
  const bool showIcons = Info->ShowIconsSetup;
  const bool binaryMode = Info->EnableBinaryMode;
  const bool readOnly = Info->readonlyMMI;
  TFSettings dialog(this);
  dialog.HelpFile = HelpFile;
  RunModal(dialog);
  // Only what the dialog changed is applied again.
  if (Info->Skin != skin || dialog.ColorsChanged) ApplySkin();
  if (Info->ShowIconsSetup != showIcons) SetShowIcons(Info->ShowIconsSetup);
  if (Info->EnableBinaryMode != binaryMode) SetBinaryMode(Info->EnableBinaryMode);
  if (Info->readonlyMMI != readOnly || Info->ShowIconsSetup != showIcons) SetReadOnlyView(Info->readonlyMMI);
}

namespace {
// Both configuration dialogs: ".spk" files, starting in the phone software's folder.
bool RunConfigDialog(TOpenDialog* dialog, const char* title, const std::string& flsText) {
  dialog->Title = title;
  dialog->Filter = "Config File (*.spk)|*.spk";
  dialog->FilterIndex = 1;
  dialog->DefaultExt = "spk";
  dialog->FileName.clear();
  dialog->InitialDir = FolderOf(flsText);
  return dialog->Execute();
}
}  // namespace

void TFSetup::SaveConfiguration1Click() {
  if (!RunConfigDialog(SaveDialog1, "Save Config File", ComboText(CBFLS))) return;
  StoreToInfo();
  std::string error;
  if (!Info->Save(SaveDialog1->FileName, false, Positions, error))
    ShowError("The configuration could not be saved.\n" + error);
}

void TFSetup::LoadConfiguration1Click() {
  if (!RunConfigDialog(OpenDialog1, "Load Config File", ComboText(CBFLS))) return;
  Info->Load(OpenDialog1->FileName, false, &Positions);
  LoadFromInfo(true);
}
