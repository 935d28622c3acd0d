// The workstation's share of a line's time: 32 paced phones flashed (boot, FLS download, end of
// process) by Kestrion's download window, offscreen in this process, against the engine doing the
// same job list through its header, each next job started from this thread after DL_STATUS_DONE.
// Both intervals run from the first boot call to the last channel's end. Run by station_bench
// (row 7); prints one line: "<engine ms> <workstation ms> <largest status backlog> <phones>", or
// says on stderr which channels did not end, and how, within the run's time limit.
// Usage: kestrion_bench --kib N (the image size of each phone)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QThread>

#include <phonesim/phonesim.h>

#include "Download.h"
#include "Info.h"
#include "SampleFiles.h"
#include "Seams.h"
#include "StatusQueue.h"
#include "Utils.h"
#include "ZelkEngine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kPhones = 32;
constexpr uint32_t kRate = 115200;
// The engine's run may take this long before it counts as stuck; the window's run, this many
// times the engine's (and at least kMinWindowLimitMs).
constexpr double kEngineLimitMs = 600000;
constexpr double kWindowLimitFactor = 4;
constexpr double kMinWindowLimitMs = 60000;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void add_phones(phonesim::Simulator& sim) {
  for (unsigned n = 1; n <= kPhones; ++n) {
    phonesim::PhoneConfig c;
    c.number = n;
    c.chipset = 5;
    c.pace_baud = kRate;
    c.erase_busy_polls = 0;
    sim.add_phone(c);
  }
}

// ---- The engine alone, through its header ----------------------------------------------------
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<int> g_ended(kPhones + 1, -1);  // the code of the job's end, -1 while it runs
std::vector<Clock::time_point> g_end(kPhones + 1);
uint64_t g_ends = 0;  // job ends so far: a wait for the next one starts from the count it has seen

void on_status(uint8_t channel, StatusCode code, const char*) {
  if (code != DL_STATUS_DONE && code != DL_STATUS_FAILED) return;
  if (channel < 1 || channel > kPhones) return;
  std::lock_guard lock(g_mutex);
  g_ended[channel] = int(code);
  g_end[channel] = Clock::now();
  ++g_ends;
  g_changed.notify_all();
}

bool start_job(unsigned ch, size_t job, const std::string& fls, ControlSignals* boot_signals) {
  char status[ZELK_STATUS_BUFFER_SIZE] = "";
  int32_t r = DL_ERROR;
  switch (job) {
    case 0: r = ZELK_DL_boot_target(ch, fls.c_str(), boot_signals, status); break;
    case 1: r = ZELK_DL_download_fls_file(ch, fls.c_str(), status); break;
    default: r = ZELK_DL_end_of_process(ch, status); break;
  }
  if (r != DL_OK) std::fprintf(stderr, "channel %u, job %zu: %s\n", ch, job, status);
  return r == DL_OK;
}

double engine_run(const std::string& ports, const std::string& fls) {
  phonesim::Simulator sim(ports);
  add_phones(sim);
  sim.start();
  const TInfo defaults;  // the parameters the window sets from its settings
  ZELK_DL_init_callback(on_status);
  ZELK_DL_set_dll_parameter(DL_PARAM_WAIT_MODE, 0);
  ZELK_DL_set_dll_parameter(DL_PARAM_FAST_CRC, defaults.FastCRC);
  ZELK_DL_set_dll_parameter(DL_PARAM_SKIP_EMPTY_BLOCKS, defaults.SkipFF);
  ZELK_DL_set_dll_parameter(DL_PARAM_LOW_CPU, defaults.MultiChLowCPUUsage);
  ZELK_DL_set_dll_parameter(DL_PARAM_BOOT_TIMEOUT, 60000);
  ControlSignals boot_signals{static_cast<uint8_t>(defaults.BootDTR), static_cast<uint8_t>(defaults.BootRTS), 0, 0, 0, 0};
  char status[ZELK_STATUS_BUFFER_SIZE];
  bool ok = true;
  for (unsigned ch = 1; ch <= kPhones && ok; ++ch) {
    const std::string name = "\\\\.\\COM" + std::to_string(ch);
    if (ZELK_DL_open_comm_port(ch, name.c_str(), "", kRate, status) != DL_OK) {
      std::fprintf(stderr, "open COM%u: %s\n", ch, status);
      ok = false;
    }
  }
  std::vector<size_t> next(kPhones + 1, 1);
  const auto t0 = Clock::now();
  for (unsigned ch = 1; ch <= kPhones && ok; ++ch) ok = start_job(ch, 0, fls, &boot_signals);
  {
    std::unique_lock lock(g_mutex);
    while (ok) {
      // A job that ends while this look has the lock released (to start another) is counted here,
      // so that the wait below does not sleep through it.
      const uint64_t ends_seen = g_ends;
      if (ms_between(t0, Clock::now()) > kEngineLimitMs) {
        for (unsigned ch = 1; ch <= kPhones; ++ch)
          if (g_ended[ch] < 0)
            std::fprintf(stderr, "engine: channel %u did not end within %.0f s (job %zu of 3 running)\n", ch,
                         kEngineLimitMs / 1000, next[ch]);
        ok = false;
        break;
      }
      bool all = true;
      for (unsigned ch = 1; ch <= kPhones; ++ch) {
        if (g_ended[ch] == int(DL_STATUS_FAILED)) {
          std::fprintf(stderr, "engine: channel %u failed\n", ch);
          ok = false;
        } else if (g_ended[ch] == int(DL_STATUS_DONE) && next[ch] < 3) {
          g_ended[ch] = -1;
          const size_t job = next[ch]++;
          lock.unlock();
          ok = start_job(ch, job, fls, &boot_signals) && ok;
          lock.lock();
          all = false;
        } else if (g_ended[ch] < 0) {
          all = false;
        }
      }
      if (all) break;
      g_changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return g_ends != ends_seen; });
    }
  }
  Clock::time_point last = t0;
  for (unsigned ch = 1; ch <= kPhones; ++ch) last = std::max(last, g_end[ch]);
  for (unsigned ch = 1; ch <= kPhones; ++ch) ZELK_DL_close_comm_port(ch, status);
  ZELK_DL_init_callback(nullptr);
  sim.stop();
  return ok ? ms_between(t0, last) : -1;
}

// ---- The workstation -------------------------------------------------------------------------
// The window as it is, told of each run's end by the hook every run ends through (a channel's run
// ends once, successful or failed, by appending its result to the channel's log file, which this
// window's settings leave switched off).
class CountingDownload : public TFDownload {
 public:
  std::function<void(TChannel&, const std::string&)> OnRunEnd;
  void AppendChannelLogFile(TChannel& channel, const std::string& resultText) override {
    TFDownload::AppendChannelLogFile(channel, resultText);
    if (OnRunEnd) OnRunEnd(channel, resultText);
  }
};

bool Wait(const std::function<bool()>& done, int ms) {
  const auto t0 = Clock::now();
  while (!done()) {
    if (ms_between(t0, Clock::now()) > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

double workstation_run(const std::string& ports, const std::string& fls, const std::string& folder, double limit_ms,
                       size_t* backlog) {
  phonesim::Simulator sim(ports);
  add_phones(sim);
  sim.start();
  Info = new TInfo();
  Info->NumberOfPorts = kPhones;
  Info->FirstPort = 1;
  Info->Speed = kRate;
  Info->NormalMode = true;
  Info->DownloadFLS = true;
  Info->SafeClosePort = false;
  Info->ResetAfterDl = false;
  Info->TimeoutBoot = 60000;
  Info->FLS = fls;
  Info->LogFile = folder + "/ZQYLog.txt";
  double result = -1;
  {
    CountingDownload window;
    window.show();
    auto ch = [&](unsigned n) -> TChannel& { return *window.Channels[n]; };
    bool ok = Wait(
        [&] {
          if (!window.Activated) return false;
          for (unsigned n = 1; n <= kPhones; ++n)
            if (ch(n).LastStatus != "Ready") return false;
          return true;
        },
        30000);
    if (!ok) std::fprintf(stderr, "workstation: the channels were not ready within 30 s\n");
    // Each channel's end is counted when its run ends (boot, FLS download, end of process), with the
    // result the run ended with.
    std::vector<std::string> ended(kPhones + 1);
    unsigned ends = 0, failures = 0;
    Clock::time_point last{};
    window.OnRunEnd = [&](TChannel& c, const std::string& resultText) {
      const auto n = static_cast<unsigned>(c.Number);
      if (n < 1 || n > kPhones || !ended[n].empty()) return;
      ended[n] = resultText.empty() ? std::string("?") : resultText.substr(0, resultText.find('\n'));
      ++ends;
      last = Clock::now();
      if (ended[n] != "Success") {
        ++failures;
        std::fprintf(stderr, "workstation: channel %u ended with \"%s\"\n", n, ended[n].c_str());
      }
    };
    TStatusHandOver::Instance().ResetPeakBacklog();
    const auto t0 = Clock::now();
    for (unsigned n = 1; n <= kPhones && ok; ++n) ch(n).Button->click();
    const bool all_ended = ok && Wait([&] { return ends == kPhones; }, int(limit_ms));
    *backlog = TStatusHandOver::Instance().PeakBacklog();
    if (ok && !all_ended) {
      std::fprintf(stderr, "workstation: %u of %u channels did not end within %.0f s:\n", kPhones - ends, kPhones,
                   limit_ms / 1000);
      for (unsigned n = 1; n <= kPhones; ++n)
        if (ended[n].empty())
          std::fprintf(stderr, "  channel %u: state %u, status \"%s\"\n", n, unsigned(ch(n).State),
                       ch(n).LastStatus.c_str());
    }
    if (all_ended && failures == 0) result = ms_between(t0, last);
    window.OnRunEnd = nullptr;
    window.close();
  }
  delete Info;
  Info = nullptr;
  sim.stop();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t kib = 64;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--kib") == 0 && i + 1 < argc) {
      kib = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: %s [--kib N]\n", argv[0]);
      return 2;
    }
  }
  char made[] = "/tmp/kestrion_bench.XXXXXX";
  if (!mkdtemp(made)) return 1;
  const std::string folder = made, ports = folder + "/ports";
  std::filesystem::create_directories(ports);
  std::filesystem::create_directories(folder + "/runtime");
  std::filesystem::permissions(folder + "/runtime", std::filesystem::perms::owner_all);
  setenv("ZELK_PORT_DIR", ports.c_str(), 1);
  setenv("ZELK_RUNTIME_DIR", (folder + "/runtime").c_str(), 1);
  setenv("XDG_DATA_HOME", folder.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (folder + "/runtime").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QApplication::setApplicationName(ApplicationTitle);
  Seams().MessageBox = [](QWidget*, const TMessageRequest& r) { return r.Default; };
  UtilsInit();
  const std::string fls =
      prgfixture::WriteBootableFls(folder + "/phone.fls", 5, prgfixture::Pattern(size_t(kib) * 1024, 7));
  const double engine_ms = engine_run(ports, fls);
  size_t backlog = 0;
  const double limit_ms = std::max(kMinWindowLimitMs, kWindowLimitFactor * engine_ms);
  const double station_ms = engine_ms > 0 ? workstation_run(ports, fls, folder, limit_ms, &backlog) : -1;
  UtilsDone();
  std::filesystem::remove_all(folder);
  if (engine_ms <= 0 || station_ms <= 0) return 1;
  std::printf("%.1f %.1f %zu %u\n", engine_ms, station_ms, backlog, kPhones);
  return 0;
}
