// Settings-load benchmark: loads a settings file whose customization list, USB list and number
// history hold 1,000 entries each, then one whose lists hold 32,000, and prints the best CPU time of
// several loads of each with the ratio of the two: about 32 when loading is linear in the list length.
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Info.h"
#include "StrUtils.h"

namespace {

std::string WriteSettings(const std::string& dir, int entries) {
  std::string cust, usb, history;
  for (int i = 0; i < entries; ++i) {
    std::string suffix = i == 0 ? "" : IntToStr(i);
    cust += "CUST" + suffix + "=/fw/custom" + IntToStr(i) + ".cust\n";
    usb += "USBList" + suffix + "=USB\\VID_1234&PID_0001\\" + IntToStr(i) + "\n";
    history += "BINSTART" + suffix + "=0x" + IntToStr(4096 + i) + "\n";
  }
  std::string path = dir + "/lists-" + IntToStr(entries) + ".ini";
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::string text = "[Files]\nFLS=/fw/phone.fls\n" + cust + usb + "[Ports]\nSpeed=921600\n[History]\n" + history;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

// CPU time of this thread: the machine's other work does not count.
double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The best of `runs` loads, in seconds of CPU time.
double LoadTime(const std::string& path, int entries, int runs) {
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    TInfo record;
    const double start = ThreadSeconds();
    record.Load(path, true);
    const double seconds = ThreadSeconds() - start;
    if (record.CUST.Count() != entries || record.USBList.Count() != entries ||
        record.HistoryBINSTART.Count() != entries) {
      std::fprintf(stderr, "%s: lists read wrongly\n", path.c_str());
      std::exit(1);
    }
    best = std::min(best, seconds);
  }
  return best;
}

}  // namespace

int main() {
  char dirTemplate[] = "/tmp/settings-bench.XXXXXX";
  const char* dir = mkdtemp(dirTemplate);
  if (!dir) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string small = WriteSettings(dir, 1000), large = WriteSettings(dir, 32000);
  const double smallTime = LoadTime(small, 1000, 200), largeTime = LoadTime(large, 32000, 8);
  std::printf("settings load, three lists of  1000 entries: %8.3f ms\n", smallTime * 1e3);
  std::printf("settings load, three lists of 32000 entries: %8.3f ms\n", largeTime * 1e3);
  std::printf("ratio %.1f (about 32 when the load is linear)\n", largeTime / smallTime);
  unlink(small.c_str());
  unlink(large.c_str());
  rmdir(dir);
  return 0;
}
