// Writes a picture of each tab of the settings dialog for review, on the offscreen platform with a
// settings record of its own and an engine that takes every option but the target debug one.
// Usage: kestrion_settings_shots <folder>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <QApplication>
#include <QTabWidget>

#include "EngineApi.h"
#include "Info.h"
#include "Seams.h"
#include "Settings.h"
#include "Skins.h"
#include "Utils.h"

namespace {

int32_t RefuseTargetDebug(DllParameterId id, uint32_t) { return id == DL_PARAM_TARGET_DEBUG ? 1 : 0; }

void Shoot(const std::string& folder, const std::string& name, int skin) {
  Info->Skin = skin;
  TFSettings dialog(nullptr);
  dialog.show();
  for (int tab = 0; tab < dialog.PageControl1->count(); ++tab) {
    dialog.PageControl1->setCurrentIndex(tab);
    QApplication::processEvents();
    std::string file = folder + "/" + name + "-tab" + std::to_string(tab) + ".png";
    if (!dialog.grab().save(QString::fromStdString(file))) std::cerr << "cannot write " << file << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kestrion_settings_shots <folder>\n";
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QApplication::setApplicationName(ApplicationTitle);
  QApplication::setStyle("Fusion");
  UtilsInit();
  std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  EngineApi().set_dll_parameter = RefuseTargetDebug;

  TInfo info;
  info.Load(folder + "/no-settings.ini", false);  // every key at its default
  Info = &info;
  info.AutoLog = true;
  info.LogFile = "/var/log/kestrion/line1.txt";
  info.AddOnExt.Add("DSP firmware (*.dsp)|*.dsp");
  Skins[UserSkinRow] = {"User Defined", 0x9FE0C0, 0x60A060, 0xF0FFF0, 2};
  Shoot(folder, "settings", 3);
  Shoot(folder, "settings-default-skin", 0);
  Info = nullptr;
  UtilsDone();
  std::cout << "pictures in " << folder << "\n";
  return 0;
}
