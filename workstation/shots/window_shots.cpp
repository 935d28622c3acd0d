// Writes pictures of the main window for review: every skin, small headers, and the read-only view,
// on the offscreen platform with a settings file of its own. Usage: kestrion_shots <folder>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QPixmap>
#include <QTimer>

#include "Ask.h"
#include "Download.h"
#include "HotPanels.h"
#include "Info.h"
#include "Paths.h"
#include "Seams.h"
#include "Setup.h"
#include "Skins.h"

namespace {

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// focus: 0 none, 1 the first section's check box, 2 the communication section's hidden button.
void Shoot(const std::string& folder, const std::string& name, const std::string& ini, int focus = 0) {
  setenv(SettingsFileEnv, ini.c_str(), 1);
  TFSetup window;
  window.show();
  // Until the first activation has run.
  for (int i = 0; i < 100 && window.windowTitle() != "Veltrano Customer Flashing Tool"; ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  QApplication::processEvents();
  if (focus) {
    window.activateWindow();
    QApplication::processEvents();
    const THotPanelItem& item = focus == 1 ? window.DownloadPanels->Item(0) : window.CommPanels->Item(0);
    QWidget* target = focus == 1 ? static_cast<QWidget*>(item.CheckBox) : static_cast<QWidget*>(item.Button);
    window.setAttribute(Qt::WA_KeyboardFocusChange);  // as a Tab key press leaves it
    target->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    QWidget* header = item.Header;
    QPixmap zoom = header->grab().scaled(header->size() * 2);
    zoom.save(QString::fromStdString(folder + "/" + name + "-zoom.png"));
  }
  std::string file = folder + "/" + name + ".png";
  if (!window.grab().save(QString::fromStdString(file))) std::cerr << "cannot write " << file << "\n";
  Info->readonlyMMI = false;  // nothing of the shot's set-up reaches a later one
  window.hide();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kestrion_shots <folder>\n";
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QApplication::setApplicationName(ApplicationTitle);
  QApplication::setStyle("Fusion");
  std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  // No box of the start-up checks may wait for an answer.
  Seams().MessageBox = [](QWidget*, const TMessageRequest& r) { return r.Default; };
  Seams().WorkArea = [](int& w, int& h) { w = 1280, h = 1024; };

  std::string work = folder + "/work";
  std::filesystem::create_directories(work);
  const std::string fls = work + "/phone.fls";
  Write(fls, std::string(2468, '\0'));
  const std::string files = "[Files]\nFLS=" + fls + "\nEEP=" + work + "/missing.eep\nCUST=" + work +
                            "/a.cust\n[Flags]\nDownloadFLS=1\nDownloadEEP=1\nDL_EEP=1\n";
  // The customization section is off unless a picture says otherwise (a key written twice in a
  // section keeps its first value, so each picture names it once).
  const std::string noCust = "DownloadCust=0\n";
  for (int skin = 0; skin < SkinCount; ++skin) {
    std::string ini = work + "/skin" + std::to_string(skin) + ".ini";
    std::string user = skin == UserSkinRow ? "ColBG=$9FE0C0\nColGrad1=$60A060\nColGrad2=$F0FFF0\nGradIndex=2\n" : "";
    Write(ini, files + noCust + user + "[Sizes]\nSkin=" + std::to_string(skin) + "\n");
    Shoot(folder, "skin" + std::to_string(skin), ini);
  }
  Shoot(folder, "focus-check-box", work + "/skin2.ini", 1);
  Shoot(folder, "focus-hidden-button", work + "/skin2.ini", 2);
  std::string ini = work + "/small.ini";
  Write(ini, files + noCust + "ShowIconsSetup=0\nEnableBinaryMode=1\n[Sizes]\nSkin=1\n");
  Shoot(folder, "small-headers", ini);
  ini = work + "/readonly.ini";
  Write(ini, files + noCust + "readonlyMMI=1\n[Sizes]\nSkin=3\n");
  Shoot(folder, "read-only", ini);
  ini = work + "/update.ini";
  Write(ini, files + "UpdateEEP=1\nDownloadCust=1\n[Sizes]\nSkin=2\n");
  Shoot(folder, "eeprom-update", ini);
  ini = work + "/binary.ini";
  Write(ini, files + noCust + "EnableBinaryMode=1\nNormalMode=0\n[Sizes]\nSkin=4\n");
  Shoot(folder, "binary", ini);
  {
    // The download window as Start opens it: over the main window's settings record, whose skin also
    // drew the title picture of the bottom bar.
    setenv(SettingsFileEnv, (work + "/skin2.ini").c_str(), 1);
    TFSetup setup;
    setup.show();
    for (int i = 0; i < 100 && setup.windowTitle() != "Veltrano Customer Flashing Tool"; ++i)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    setup.hide();
    TFDownload download(&setup);
    download.show();
    // Until the first activation has run, then once more: the bar is laid out again for the version
    // text that the activation put in.
    for (int i = 0; i < 100 && !download.Activated; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
    QApplication::processEvents();
    download.grab().save(QString::fromStdString(folder + "/download-frame.png"));
  }
  // The prompt after an error report, grabbed where it would wait for the operator.
  Seams().RunModal = [&folder](QDialog& d) {
    d.show();
    QApplication::processEvents();
    d.grab().save(QString::fromStdString(folder + "/prompt.png"));
    return 7;
  };
  ShowPrompt(3, "");
  std::cout << "pictures in " << folder << "\n";
  return 0;
}
