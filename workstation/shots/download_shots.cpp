// Writes a picture of the download window with eight channels in the middle of a run, for review:
// the real engine and eight simulated phones on pseudo-terminals, paced at different line speeds, one
// that stops answering with an error and one port that is missing. Usage: kestrion_download_shot <folder>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>

#include <phonesim/phonesim.h>

#include "Download.h"
#include "Gauge.h"
#include "Info.h"
#include "SampleFiles.h"
#include "Seams.h"
#include "Utils.h"

namespace {

bool Wait(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kestrion_download_shot <folder>\n";
    return 2;
  }
  const std::string folder = std::filesystem::absolute(argv[1]).string();
  std::filesystem::create_directories(folder + "/work/ports");
  std::filesystem::create_directories(folder + "/work/runtime");
  setenv("ZELK_PORT_DIR", (folder + "/work/ports").c_str(), 1);
  setenv("ZELK_RUNTIME_DIR", (folder + "/work/runtime").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QApplication::setApplicationName(ApplicationTitle);
  QApplication::setStyle("Fusion");
  Seams().MessageBox = [](QWidget*, const TMessageRequest& r) { return r.Default; };
  Seams().WorkArea = [](int& w, int& h) { w = 1280, h = 1024; };
  UtilsInit();

  phonesim::Simulator sim(folder + "/work/ports");
  const uint32_t paces[] = {230400, 460800, 115200, 460800, 921600, 230400, 0, 0};
  for (unsigned n = 1; n <= 8; ++n) {
    if (n == 7) continue;  // COM7 is missing
    phonesim::PhoneConfig c;
    c.number = n;
    c.pace_baud = paces[n - 1];
    phonesim::Phone& p = sim.add_phone(c);
    // Phone 4 answers the twentieth block with a flash error.
    if (n == 4)
      p.inject(phonesim::Fault{false, 0x804, phonesim::BootStage::RomAnswer, 20, 1, phonesim::FaultAction::ErrorReport,
                               0x001, phonesim::error_report(1, 412, 7, {3, 0, 0, 0})});
  }
  sim.start();

  Info = new TInfo();
  Info->NumberOfPorts = 8;
  Info->FirstPort = 1;
  Info->Speed = 115200;
  Info->NormalMode = true;
  Info->DownloadFLS = true;
  Info->FLS = prgfixture::WriteBootableFls(folder + "/work/sample.fls", 5, prgfixture::Pattern(0x60000, 2));
  Info->LogFile = folder + "/work/ZQYLog.txt";
  Info->AutoLog = true;
  Info->DlDetailsHeight = 156;  // the details panel open, with the setup report
  int result = 0;
  {
    TFDownload window;
    window.show();
    Wait([&] { return window.Activated; }, 5000);
    for (int n = 1; n <= 8; ++n) {
      QPushButton* b = window.Channels[static_cast<size_t>(n)]->Button;
      if (b->isEnabled()) b->click();
    }
    auto ch = [&](int n) -> TChannel& { return *window.Channels[static_cast<size_t>(n)]; };
    const bool ready = Wait(
        [&] {
          return ch(8).LastStatus == "Success" && ch(4).GaugeMode == gmFailed && ch(3).GaugeMode == gmProgress &&
                 ch(3).Gauge->Progress() >= 15 && ch(1).Gauge->Progress() >= 30;
        },
        60000);
    if (!ready) std::cerr << "the run did not reach the state for the picture; taking it as it is\n";
    const std::string file = folder + "/download-8-channels.png";
    if (!window.grab().save(QString::fromStdString(file))) {
      std::cerr << "cannot write " << file << "\n";
      result = 1;
    } else {
      std::cout << file << "\n";
    }
    window.close();
  }
  delete Info;
  Info = nullptr;
  UtilsDone();
  sim.stop();
  return result;
}
