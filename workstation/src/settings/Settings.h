// TFSettings: the settings dialog, in which the operator edits how the windows look, the download
// options handed to the engine, the modem-line actions, auto start, the reset after download, the
// add-on file types, the skin and the prompts; and the text functions of file-dialog filter entries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QDialog>
#include <QFrame>
#include <QTabBar>

#include "Colors.h"
#include "EngineApi.h"
#include "Seams.h"
#include "StringList.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;
class TFSettings;

// --- filter entries: a description, "|" and a file pattern ---

// A copy with every `from` replaced by `to`.
std::string ReplaceChar(const std::string& text, char from, char to);
// The trimmed text before the first "|"; "" when there is none.
std::string FilterDescription(const std::string& entry);
// The trimmed text after the first "|"; "" when there is none.
std::string FilterPattern(const std::string& entry);
// The file pattern of an extension the user typed: "fwn" and ".fwn" give "*.fwn"; a text that begins
// with "*" ("*.fwn", "*") stays as it is; "|" becomes a blank and the text is trimmed first.
std::string ExtensionPattern(const std::string& extension);
// The description with "|" as blanks and trimmed, "|", and the extension's pattern.
std::string MakeFilterEntry(const std::string& description, const std::string& extension);
// The text without its first n characters; "" when it is not longer than n.
std::string TextAfter(const std::string& text, size_t n);

// Editable: writable, window colour, a tab stop; else read-only, button-face colour, no tab stop.
void SetEditReadOnlyLook(QLineEdit* edit, bool editable);

// "Preset 1" of the modem-line actions, in the order of the record.
constexpr int8_t PowerPreset1[6] = {2, 1, 1, 2, 0, 0};

// The page control's tab row: every tab filled with the skin colour and its caption centred.
class TSettingsTabBar : public QTabBar {
 public:
  explicit TSettingsTabBar(TFSettings* form) : Form(form) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Tabs as narrow as their captions, so that all eight fit the dialog's width.
  QSize tabSizeHint(int index) const override;

 private:
  TFSettings* Form;
};

// A colour panel: a small raised panel that shows its colour and reports presses and releases.
class TColorPanel : public QFrame {
 public:
  TColorPanel(TFSettings* form, QWidget* parent, const char* name);

  TColor Color() const { return PanelColor; }
  void SetColor(TColor color);
  // The inner and outer bevels: lowered while pressed.
  void SetBevelsLowered(bool lowered);
  bool BevelsLowered() const { return frameShadow() == QFrame::Sunken; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TFSettings* Form;
  TColor PanelColor;
};

class TFSettings : public QDialog {
 public:
  explicit TFSettings(QWidget* owner);
  ~TFSettings() override;

  // The options the engine refuses leave their box disabled and unchecked.
  void ApplyDllParameter(DllParameterId id, uint32_t value, QCheckBox* box);

  // --- handlers ---
  void BOKClick();
  void BEnablePromptsClick();
  void BDisablePromptsClick();
  void RBNoControlClick();
  void CBEventChange();
  void RGDTRClick();
  void RGRTSClick();
  void PBGMouseDown(TColorPanel* sender);
  void PBGMouseUp(TColorPanel* sender);
  void CBSkinChange();
  void CBGradTypeChange();
  void SwapClick();
  // True when the key was taken (F1 opens the current tab's help).
  bool FormKeyDown(int key, Qt::KeyboardModifiers shift);
  void PageControl1DrawTab(QPainter& painter, int index, const QRect& rect);
  void FormDestroy();
  void FillAddOnList();
  void LAddonsClick();
  void EAddOnDescChange();
  void BRemoveAddOnClick();
  void BApplyAddOnClick();
  void BNewAddOnClick();
  void BDefaultResetClick();
  void CBHWResetClick();
  void BDefTimeOutClick();
  void BLogBrowseClick();

  // The entry of the add-on list behind the selected line, or -1.
  int SelectedAddOn() const;

  // The modem-line actions being edited: BootDTR, BootRTS, DoneDTR, DoneRTS, OpenDTR, OpenRTS.
  int8_t Actions[6];
  // Set while the constructor fills the controls.
  bool Filling = false;
  // The add-on file types being edited, a copy of the record's list.
  std::unique_ptr<TStringList> AddOnList;
  // Set when the user-defined colours or the gradient pattern were touched; read by the caller.
  bool ColorsChanged = false;
  // The help file that F1 opens.
  std::string HelpFile;
  // The log file dialog.
  std::unique_ptr<TOpenDialog> OpenDialog1;

  // Bottom bar.
  QFrame* PBottom;
  QLabel* LHelpKey;
  QPushButton* BOK;
  QPushButton* BCancel;
  QTabWidget* PageControl1;
  TSettingsTabBar* TabBar;

  // "Setup".
  QWidget* TSSetup;
  QCheckBox* CBShowIcons;
  QCheckBox* CBAutoHideComm;
  QCheckBox* CBBinaryMode;
  QCheckBox* CBReadOnly;

  // "Download".
  QWidget* TSDownload;
  QCheckBox* CBLargeCh;
  QCheckBox* CBDetailedLog;
  QCheckBox* CBMinimalView;
  QCheckBox* CBDlExit;
  QCheckBox* CBAutoLog;
  QLineEdit* ELogFile;
  QPushButton* BLogBrowse;
  QCheckBox* CBDEPLast;
  QCheckBox* CBSkipFF;
  QCheckBox* CBFastCRC;
  QCheckBox* CBMCLowCPU;
  QCheckBox* CBAltClosePorts;
  QCheckBox* CBEnableFileSizeCheck;
  QCheckBox* CBPreerase;
  QCheckBox* CBWholeAreaErase;
  QCheckBox* CBVerifyErase;
  QCheckBox* CBDetailedDebug;
  QGroupBox* GBTimeouts;
  QLineEdit* ETimeOutComm;
  QLineEdit* ETimeOutBoot;
  QPushButton* BDefTimeOut;

  // "Output Control".
  QWidget* TSOutput;
  QRadioButton* RBNoControl;
  QRadioButton* RBPreset1;
  QRadioButton* RBUser;
  QGroupBox* GBEvents;
  QComboBox* CBEvent;
  QGroupBox* RGDTR;
  QGroupBox* RGRTS;
  QButtonGroup* DTRItems;
  QButtonGroup* RTSItems;

  // "Auto Start".
  QWidget* TSAutoStart;
  QGroupBox* RGDSR;
  QButtonGroup* DSRItems;

  // "Reset Control".
  QWidget* TSReset;
  QCheckBox* CBHWReset;
  QLineEdit* EHWMode;
  QLineEdit* EHWP1;
  QLineEdit* EHWP2;
  QLineEdit* EHWP3;
  QPushButton* BDefaultReset;

  // "Add-ons".
  QWidget* TSAddOns;
  QGroupBox* GBAddOns;
  QListWidget* LAddons;
  QPushButton* BNewAddOn;
  QPushButton* BRemoveAddOn;
  QLineEdit* EAddOnDesc;
  QLineEdit* EAddOneExt;
  QPushButton* BApplyAddOn;

  // "Skin & Colors".
  QWidget* TSSkin;
  QGroupBox* GBPresets;
  QComboBox* CBSkin;
  QLabel* LGradFrom;
  TColorPanel* PBG;
  TColorPanel* PG1;
  TColorPanel* PG2;
  QPushButton* Swap;
  QGroupBox* GBGradType;
  QComboBox* CBGradType;

  // "Misc.".
  QWidget* TSMisc;
  QGroupBox* GBPrompts;
  QPushButton* BEnablePrompts;
  QPushButton* BDisablePrompts;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildSetupTab();
  void BuildDownloadTab();
  void BuildOutputTab();
  void BuildAutoStartTab();
  void BuildResetTab();
  void BuildAddOnsTab();
  void BuildSkinTab();
  void BuildMiscTab();
  // The checks of a new or edited add-on type, each telling the user why it refuses; the entry at
  // `except` (the one being edited, or -1) does not count as another.
  bool AcceptAddOnDescription(const std::string& description, int except);
  bool AcceptAddOnPattern(const std::string& pattern, int except);
  bool AcceptAddOnEntry(const std::string& entry, int except);
  // The first entry but `except` that matches, or -1.
  int OtherAddOn(const std::function<bool(const std::string&)>& matches, int except) const;
  // Tells the user why an add-on type is refused; false.
  bool Refuse(const char* text);
  // Selects "User Defined" without showing its stored colours.
  void SelectUserSkin();
  int8_t& EventAction(int event, int line);
};
