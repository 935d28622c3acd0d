// A settings file of any bytes, as the windows apply it: the main window is made over it, shown and
// activated, Start is pressed, the download window is made over the record that Start handed over
// (or that it refused), shown and activated, and both windows are closed, which saves the file.
// Everything runs offscreen: every box and dialog answers through its seam at once, the engine is a
// table that accepts every call and runs nothing, and the device tree and port folder are empty.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QPushButton>

#include "Download.h"
#include "EngineApi.h"
#include "Info.h"
#include "Modem.h"
#include "Paths.h"
#include "Seams.h"
#include "Setup.h"
#include "os/Devices.h"

namespace {

std::string Folder;        // the target's own folder
std::string SettingsPath;  // the settings file the main window reads and saves

void RemoveFolder() {
  if (Folder.empty()) return;
  const std::string command = "rm -rf '" + Folder + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", Folder.c_str());
}

void Pump(int rounds = 4) {
  for (int i = 0; i < rounds; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// An engine that takes every call and never reports: no channel ever runs a job.
TEngineApi QuietEngine() {
  TEngineApi a{};
  a.get_dll_version = [] { return "2.26.QLM5.6,1.17"; };
  a.force_target_reset = [](uint32_t, uint8_t, uint8_t, uint8_t, uint8_t, char*) { return int32_t{DL_OK}; };
  a.end_of_process = [](uint32_t, char*) { return int32_t{DL_OK}; };
  a.set_dll_parameter = [](DllParameterId, uint32_t) { return int32_t{DL_OK}; };
  a.dll_get_parameter = [](uint32_t, uint32_t* value, const char*) {
    if (value) *value = 0;
    return int32_t{DL_OK};
  };
  a.init_callback = [](StatusCallback) { return int32_t{0}; };
  a.open_comm_port = [](uint32_t, const char*, const char*, uint32_t, char*) { return int32_t{DL_OK}; };
  a.close_comm_port = [](uint32_t, char*) { return int32_t{DL_OK}; };
  a.boot_target = [](uint32_t, const char*, ControlSignals*, char*) { return int32_t{DL_OK}; };
  a.boot_bin_target = [](uint32_t, const uint8_t*, ControlSignals*, char*) { return int32_t{DL_OK}; };
  a.set_get_control_signal = [](uint32_t, ControlSignals*, const char*) { return int32_t{DL_OK}; };
  a.download_fls_file = [](uint32_t, const char*, char*) { return int32_t{DL_OK}; };
  a.download_eep_file = [](uint32_t, const char*, uint8_t, char*) { return int32_t{DL_OK}; };
  a.download_dffs_file = [](uint32_t, const char*, uint8_t, char*) { return int32_t{DL_OK}; };
  a.download_cust_file = [](uint32_t, const char*, char*) { return int32_t{DL_OK}; };
  a.update_static_eeprom = [](uint32_t, const char*, const char*, const char*, char*) { return int32_t{DL_OK}; };
  a.upload_bin_image = [](uint32_t, uint32_t, uint32_t, const char*, uint8_t, char*) { return int32_t{DL_OK}; };
  a.download_bin_image = [](uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char*, char*) {
    return int32_t{DL_OK};
  };
  a.erase_image = [](uint32_t, uint32_t, uint32_t, uint8_t, char*) { return int32_t{DL_OK}; };
  a.abort_process = [](uint32_t, char*) { return int32_t{DL_OK}; };
  a.start_AT_mode = [](uint32_t, char*) { return int32_t{DL_OK}; };
  a.stop_AT_mode = [](uint32_t, char*) { return int32_t{DL_OK}; };
  a.AT_send = [](uint32_t, const uint8_t*, uint32_t, char*) { return int32_t{DL_OK}; };
  return a;
}

// Shows a download window until it is activated (its ports opened, its auto modes started), then
// closes it, as the operator's close box does.
void RunDownloadWindow(TFDownload& window) {
  window.show();
  for (int i = 0; i < 20 && !window.Activated; ++i) Pump(1);
  Pump();
  window.close();
  Pump();
}

int DownloadWindowsRun = 0;

void ReplaceSeams() {
  TSeams& s = Seams();
  s.MessageBox = [](QWidget*, const TMessageRequest& request) { return request.Default; };
  s.Beep = [] {};
  s.InputQuery = [](QWidget*, const std::string&, const std::string&, std::string&) { return false; };
  s.FileDialog = [](QWidget*, TFileDialogRequest&) { return false; };
  s.HelpViewer = [](const std::string&, const std::string&) { return false; };
  s.OpenDocument = [](const std::string&) { return false; };
  s.WorkArea = [](int& width, int& height) {
    width = 1280;
    height = 1024;
  };
  s.ColorDialog = [](QWidget*, TColor&) { return false; };
  s.RunModal = [](QDialog& dialog) {
    if (auto* download = dynamic_cast<TFDownload*>(&dialog)) {
      ++DownloadWindowsRun;
      RunDownloadWindow(*download);
    }
    return 0;
  };
  s.SoundPlaying = [] { return false; };
  s.StartSound = [] {};
}

}  // namespace

// Fontconfig keeps caches that the leak checker cannot follow from Qt's font database; only its own
// allocations are named.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_NO_GLIB", "1", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  const char* runtime = std::getenv("ZELK_RUNTIME_DIR");
  std::string pattern = std::string(runtime && *runtime ? runtime : "/tmp") + "/settings-windows-XXXXXX";
  MakeFolders(pattern.substr(0, pattern.rfind('/')));
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  Folder = pattern;
  std::atexit(RemoveFolder);
  SettingsPath = Folder + "/Kestrion.ini";
  MakeFolders(Folder + "/sys");
  MakeFolders(Folder + "/ports");
  MakeFolders(Folder + "/data");
  setenv(SettingsFileEnv, SettingsPath.c_str(), 1);
  setenv(SysfsRootEnv, (Folder + "/sys").c_str(), 1);
  setenv("ZELK_PORT_DIR", (Folder + "/ports").c_str(), 1);
  setenv("XDG_DATA_HOME", (Folder + "/data").c_str(), 1);
  static int qtArgc = 1;
  static char* qtArgv[] = {(*argv)[0], nullptr};
  (void)argc;
  auto* app = new QApplication(qtArgc, qtArgv);
  QApplication::setApplicationName(ApplicationTitle);
  QApplication::setStyle("Fusion");
  QApplication::setQuitOnLastWindowClosed(false);
  (void)app;
  ReplaceSeams();
  EngineApi() = QuietEngine();
  // The AT dialogue and the switch to USB wait no longer than one pass of the event loop.
  TAutoTimes& times = AutoTimes();
  times.ATReplyMs = 0;
  times.FlashCommandPauseMs = times.ResetCommandPauseMs = times.SearchPauseMs = 0;
  times.SearchTries = 1;
  times.DisconnectPauseMs = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::FILE* f = std::fopen(SettingsPath.c_str(), "wb");
    if (!f) return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) return 0;
  }
  auto setup = std::make_unique<TFSetup>(std::vector<std::string>{});
  FSetup = setup.get();
  setup->show();
  Pump();
  const int before = DownloadWindowsRun;
  setup->BDownloadClick();
  Pump();
  if (DownloadWindowsRun == before && Info) {
    // Start refused the record: the download window is made over it as Start would have handed it on.
    TFDownload window(setup.get());
    RunDownloadWindow(window);
  }
  setup->close();
  Pump();
  setup.reset();
  FSetup = nullptr;
  return 0;
}
