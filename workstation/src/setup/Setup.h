// TFSetup: the main window. The operator chooses files, ports and options in it and presses Start; it
// copies its controls into the settings record, checks them and runs the download window. It owns the
// settings record for the program's lifetime: it makes and loads it when it is made, fills its
// controls at the first show, reads the command line at the first activation and saves the record
// when it closes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QComboBox>
#include <QRect>
#include <QMainWindow>
#include <QTabWidget>

#include "Info.h"
#include "Seams.h"
#include "StringList.h"

class QAction;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTextEdit;
class QTimer;
class THotPanels;
class TImage;

// The main window's scale: the width of GBFLS over its design width 465.
extern float GuiScale;
// Whether the customization and add-on lists are expanded.
extern bool CustListExpanded;
extern bool AddOnListExpanded;

// A missing or busy port colours the port combo (light red).
constexpr TColor PortErrorColor = 0x8A8AFF;

// The help commands the main window's help handler takes.
constexpr int HELP_CONTEXT = 1;
constexpr int HELP_CONTEXTPOPUP = 8;

// The program-format warning: true when Start must stop.
bool ConfirmPrgFormat(const std::string& path, QWidget* parent = nullptr);
// The first-word test: a file that cannot be opened fits; one shorter than 2 bytes does not.
bool HasForeignPrgFormat(const std::string& path);
// The anchor of a help context as the help handler opens it.
std::string HelpTopicName(int context);

// The port combo: opening its list runs the window's drop-down handler first.
class TPortCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> OnDropDown;
  bool DroppedDown() const { return Dropped; }
  void showPopup() override;
  void hidePopup() override;

 private:
  bool Dropped = false;
};

// The mode pages: their tabs can be given a fixed height.
class TPageControl : public QTabWidget {
 public:
  explicit TPageControl(QWidget* parent = nullptr);
  // 0 keeps the style's own height.
  void SetTabHeight(int height);
};

class TFSetup : public QMainWindow {
 public:
  // The command line's arguments after the program's name.
  explicit TFSetup(std::vector<std::string> commandLine = {});
  ~TFSetup() override;

  // --- the form's handlers ---
  void FormShow();
  void FormActivate();
  void StoreToInfo();
  void LoadFromInfo(bool withHistory);
  void BDownloadClick();
  bool CheckFileField(QComboBox* combo, int section, bool emptyAllowed, const std::string& message);
  void ShowError(const std::string& text);
  void Timer1Timer();
  void PageControl1Change();
  void FormClose();
  void Exit1Click();
  void About1Click();
  void HelpF11Click();
  void Help2Click();
  bool AppHelp(int command, int data);
  void Settings1Click();
  void SaveConfiguration1Click();
  void LoadConfiguration1Click();
  void USBMapWizard1Click();
  // Saves the settings with history into the settings file; a failed save is shown to the operator
  // and leaves the old file whole. True when saved.
  bool SaveSettings();

  // --- files and lists ---
  void CBFLSChange(QComboBox* sender);
  void BFLSBrowseClick();
  void Button1Click();
  void BBrowseUpdateDEPClick();
  void BBrowseUpdateEEPClick();
  void BBinBrowseClick();
  void BNAND1Click(QPushButton* sender);
  void BBrowseDFFSClick();
  void Button3Click();
  void BAddCustClick();
  void BRemoveCustClick();
  void BRemoveAllCustClick();
  void LCustClick();
  void BCustExpandColapseClick();
  void PageControlEEPChange();
  void SelectEepPage(int page);
  void CBDFFS_dynClick();
  void BAddAddonClick();
  void BRemoveAddonClick();
  void BRemoveAllAddonClick();
  void LAddOnFilesClick();
  void LAddOnFilesMouseMove(const QPoint& position);
  void BAddOnExpandColapseClick();

  // --- numbers, project and ports ---
  void SetNumberCombo(QComboBox* combo, int32_t number);
  void CBBinStartChange(QComboBox* sender);
  void CBBinDlAutoClick();
  void CBComDropDown();
  void CBComClick();
  void CBComChange();
  void UpdateDriverSelection();
  void CBUSBHandlingChange();

  // --- look ---
  void ApplySkin();
  void FitNormalPage(int height);
  void FitCommSection(int height);
  void SetShowIcons(bool show);
  void SetBinaryMode(bool enabled);
  void SetReadOnlyView(bool readOnly);
  void BuildSummary();
  void AddFileSummary(QTextEdit* edit, const std::string& label, const std::string& path, bool blankLineAfter);

  int ClientHeight() const;
  void SetClientHeight(int height);
  // The binary action page shown: 0 Download, -1 none.
  int BinaryPage() const { return ActiveBinaryPage; }

  std::string SettingsFile;
  std::string HelpFile;
  TFormPositions Positions;
  std::vector<std::string> CommandLine;

  THotPanels* DownloadPanels = nullptr;
  THotPanels* CommPanels = nullptr;
  std::string SavedComText;
  std::unique_ptr<TStringList> ComPortList;

  // Menus.
  QMenu* File1;
  QAction* LoadConfiguration1;
  QAction* SaveConfiguration1;
  QAction* Settings1;
  QAction* Exit1;
  QMenu* Help1;
  QAction* HelpF11;
  QAction* About1;

  // The client area and the mode pages.
  QWidget* Client;
  TPageControl* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QRadioButton* RB;  // the tab stamp; the mode tabs carry radio buttons of their own
  QRadioButton* RBNormalTab;
  QRadioButton* RBBinaryTab;

  // Phone software.
  QWidget* PFLS;
  QGroupBox* GBFLS;
  QComboBox* CBFLS;
  QPushButton* BFLSBrowse;
  // EEPROM.
  QWidget* PEEP;
  QTabWidget* PageControlEEP;
  QWidget* TabSheet5;
  QWidget* TabSheet3;
  QCheckBox* CBEEPDownload;
  QCheckBox* CBEEPUpdate;
  QGroupBox* GBEEP;
  QComboBox* CBEEP;
  QPushButton* Button1;
  QGroupBox* GBEEPUpdateDEP;
  QComboBox* CBEEPUpdateDEP;
  QPushButton* BBrowseUpdateDEP;
  QGroupBox* GBEEPUpdateRef;
  QComboBox* CBEEPUpdateRef;
  QPushButton* BBrowseUpdateEEP;
  QGroupBox* GBEEPUpdatePrefix;
  QComboBox* CBEEPUpdatePrefix;
  // Customization.
  QWidget* PCust;
  QGroupBox* GBCust;
  QListWidget* LCust;
  QPushButton* BAddCust;
  QPushButton* BRemoveCust;
  QPushButton* BRemoveAllCust;
  QPushButton* BCustExpandColapse;

  // Binary page.
  QWidget* P5;
  QGroupBox* GBProject;
  QComboBox* CBProject;
  QTabWidget* PageControl3;
  QWidget* TabSheet7;
  QRadioButton* RBBinDownloadTab;
  QWidget* PBinDownload;
  QFrame* PDLBinFileTitle;
  TImage* Image17;
  TImage* IDLBinFileTitle;
  QLabel* LDLBinFileTitle;
  QGroupBox* GBBin;
  QComboBox* CBBin;
  QPushButton* BBinBrowse;
  QGroupBox* GBBinStart;
  QComboBox* CBBinStart;
  QGroupBox* GBBinLength;
  QComboBox* CBBinLength;
  QCheckBox* CBBinDlAuto;
  QGroupBox* GBOffset;
  QComboBox* CBOffset;

  // Communication.
  QWidget* PCommHolder;
  QWidget* PComm;
  QGroupBox* GBCom;
  TPortCombo* CBCom;
  QGroupBox* GBBaud;
  QComboBox* CBBaud;
  QGroupBox* GBChannels;
  QLineEdit* ENOFChannels;
  QGroupBox* GBUSBHandling;
  QComboBox* CBUSBHandling;

  // Bottom bar.
  QFrame* PBottom;
  TImage* Image11;
  QLabel* LVersion;
  QPushButton* BDownload;

  // Groups that are never shown.
  QWidget* PNAND;
  QGroupBox* GBNAND1;
  QComboBox* CBNAND1;
  QPushButton* BNAND1;
  QGroupBox* GBNAND2;
  QComboBox* CBNAND2;
  QPushButton* BNAND2;
  QWidget* PFFS;
  QComboBox* CBDFFS;
  QPushButton* BBrowseDFFS;
  QCheckBox* CBDFFS_dyn;
  QCheckBox* CBDFFS_static;
  QLabel* LDFFSWarning;
  QWidget* PAddOn;
  QGroupBox* GBAddOn;
  QListWidget* LAddOnFiles;
  QPushButton* BAddAddon;
  QPushButton* BRemoveAddon;
  QPushButton* BRemoveAllAddon;
  QPushButton* BAddOnExpandColapse;
  QWidget* PTools;
  QCheckBox* CBEraseWhole;
  QWidget* PDSP;
  QComboBox* CBDSPFile;
  QPushButton* Button3;

  // Non-visual.
  TOpenDialog* OpenDialog1;
  TSaveDialog* SaveDialog1;
  QTimer* Timer1;
  QTextEdit* RichEdit1;

  // Picture holders, never shown.
  TImage *IFLS, *IEEP, *ICust, *ICommunication, *IDownDefault, *IUpDefault;
  TImage *IMask, *IMask3, *IMask4, *ITitle;
  TImage *ITool, *IFFS, *IFloppy, *IDSP, *INAND;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  void BuildNormalPage();
  void BuildBinaryPage();
  void BuildCommunication();
  void BuildBottom();
  void BuildHiddenGroups();
  void BuildPictures();
  QComboBox* FileCombo(QWidget* parent, const char* name);
  struct TFileFieldLayout {
    const char* GroupName;
    const char* Caption;
    QRect Geometry;
    const char* ComboName;
    const char* BrowseName;  // null: no browse button
    bool HintOnEnter = true;
    bool BrowseHint = true;
  };
  // A file field: its group box with the combo and its browse button at the right.
  QComboBox* FileField(QWidget* parent, const TFileFieldLayout& layout, QGroupBox** group, QPushButton** browse,
                       const std::function<void()>& onBrowse);
  void WatchFileCombo(QComboBox* combo, bool hintOnEnter);
  void LayoutClient();
  int TabChrome() const;
  void MoveAndSizeForNormal(int height);
  void SetBinaryPage(int page);
  bool IsNormalPage() const;
  // The customization and add-on lists share their behaviour.
  void AddListEntry(QListWidget* list, QPushButton* removeAll, const std::string& path);
  void ListClick(QListWidget* list, QPushButton* remove, QPushButton* removeAll);
  void RemoveListEntry(QListWidget* list, QPushButton* remove, QPushButton* removeAll);
  void ExpandList(QWidget* body, QPushButton* button, bool& expanded);
  // The starting folder of the EEPROM update dialogs.
  std::string UpdateFilesFolder() const;
  void RunBrowse(const std::string& title, const std::string& filter, const std::string& ext,
                 const std::string& folder, const std::function<void(const std::string&)>& onConfirm);
  bool LoadConfigurationArgument(const std::string& path);

  bool Shown = false;
  bool Activated = false;
  bool AutoStart = false;
  int ActiveBinaryPage = 0;
  int DriverShown = -1;  // the driver index the port fields were last adapted to
};

extern TFSetup* FSetup;
