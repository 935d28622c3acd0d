// Boot benchmark: one boot job (chipset 5, built-in loaders, capability negotiation, flash
// description) against a simulated phone whose line is paced at 115200 and then at 921600 baud,
// with the boot header's BootBaudRate and the channel's rate set to the paced rate. For each rate it
// prints the measured time from handing the job to the state machine to its DL_STATUS_DONE, the
// baseline (the time the line needs for every byte the boot moves, 10 bits a byte, plus the fixed
// waits of the boot: one 20 ms sync window, which holds the sync and its answer, and the 20 ms pause
// before the PSI), their ratio, and the CPU time the engine's worker thread used meanwhile; a second
// line splits the time at the loader's "Boot-loader is active" into the handshake (sync, PSI, EBL,
// boot information) and the loader exchanges (negotiation, baud change, flash id and description),
// each against its own baseline.
//
// Then an FLS download after the boot, with the phone paced: 1 MiB at 115200 and 4 MiB at 921600
// baud, half of the image's 4096-byte blocks all 0xFF, once with empty-block skipping agreed and once
// without. Each line gives the measured time from handing the download to the state machine to its
// DL_STATUS_DONE, the baseline (the line time of every byte the download moves both ways: request
// frames with their data and skip prefixes, and the answer frames; a download has no fixed waits),
// their ratio and the worker's CPU time.
#include <phonesim/phonesim.h>

#include <pthread.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "channel.h"
#include "core.h"

namespace {

constexpr uint32_t kFixedWaitsMs = 20 + 20;  // the sync window and the pause before the PSI
constexpr uint32_t kFrameBytes = 10;
constexpr uint32_t kPrefixBytes = 4;

std::atomic<int> g_end{-1};
// When the loader reported itself active: the end of the handshake, the start of the exchanges.
std::atomic<int64_t> g_loader_active_ns{0};
void on_status(uint8_t, StatusCode code, const char* text) {
  if (code == DL_STATUS_DETAIL && std::strcmp(text, "Boot-loader is active") == 0)
    g_loader_active_ns = std::chrono::steady_clock::now().time_since_epoch().count();
  if (code == DL_STATUS_DONE || code == DL_STATUS_FAILED) g_end = int(code);
}

double worker_cpu_ms() {
  clockid_t clock;
  if (pthread_getcpuclockid(Engine->WorkerThread.native_handle(), &clock) != 0) return -1;
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

uint32_t answer_length(uint16_t code) {
  switch (code) {
    case 0x086: return 2;
    case 0x082: return 4;
    case 0x801: return 20;
    case 0x084: return 256;
    case 0x085: return 2;
    default: return 0;
  }
}

struct LineBytes {
  uint64_t handshake = 0;  // sync, loaders, boot information
  uint64_t exchanges = 0;  // the loader's request and answer frames
};

// Every byte the boot moved over the line, both ways, as the phone recorded it (one sync), apart
// from the sync itself.
LineBytes boot_bytes(const phonesim::Phone& phone) {
  const bool skipping = phone.agreed_capabilities().size() > 5 && phone.agreed_capabilities()[5] == 1;
  LineBytes out;
  // "AT" and the ROM's answer travel inside the sync window (it is armed as the sync goes out and
  // the answer is read when it ends), so they add nothing to it.
  uint64_t& bytes = out.handshake;
  for (const phonesim::Received& r : phone.received()) {
    switch (r.kind) {
      case phonesim::Received::Kind::Psi:
        bytes += 3 + r.data.size() + 1 + 1 + 2;  // header, PSI, XOR; acknowledge, EBL length request
        break;
      case phonesim::Received::Kind::Ebl:
        bytes += 4 + 2 + r.data.size() + 1 + 2 + 76;  // length, CC CC, EBL, XOR; answer, boot information
        break;
      case phonesim::Received::Kind::Request: {
        const bool prefix = skipping && r.code != 0x086;
        out.exchanges += r.data.size() + kFrameBytes + (prefix ? kPrefixBytes : 0);
        out.exchanges += answer_length(r.code) + kFrameBytes;
        break;
      }
      default: break;
    }
  }
  return out;
}

void put32(uint8_t* header, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) header[offset + i] = uint8_t(value >> (8 * i));
}

// A built-in style boot header for the phone's default flash (4 MiB at 0xA0000000) at `rate`; its
// memory map is the one the download's FLS file carries.
void boot_header(uint32_t rate, uint8_t* header) {
  std::memset(header, 0, PRG_HEADER_SIZE);
  put32(header, 0, PRG_FORMAT_BUILT_IN_BOOT);
  put32(header, 28, PRG_HEADER_SIZE);
  put32(header, 36, 0xA0000000u);  // FlashStart
  put32(header, 48, 5);            // ChipsetId
  put32(header, 52, 0x400000);     // FlashLength
  put32(header, 56, rate);         // BootBaudRate
  put32(header, 240, 0xA0000000u); // LoadAddress
  put32(header, 244, 0xA0000000u); // MainImageAddress
  put32(header, 248, 0x400000);    // FlashSize
  put32(header, 260, 0xA0000000u); // SwEepVersionAddr
}

// One chipset-5 phone on COM1 paced at `rate`, and a loaded engine in callback mode that reports to
// on_status.
phonesim::Phone& start_paced_phone(phonesim::Simulator& sim, uint32_t rate) {
  phonesim::PhoneConfig config;
  config.number = 1;
  config.chipset = 5;
  config.pace_baud = rate;
  phonesim::Phone& phone = sim.add_phone(config);
  sim.start();
  engine_load();
  Engine->Callback = on_status;
  Engine->BootTimeout = 60000;
  return phone;
}

bool run(uint32_t rate, const std::string& port_dir) {
  phonesim::Simulator sim(port_dir);
  phonesim::Phone& phone = start_paced_phone(sim, rate);
  char status[400];
  {
    LoopLock lock(Engine->LoopMutex);
    if (dl_open_channel(1, "\\\\.\\COM1", "", rate, status) != JOB_STARTED) {
      std::fprintf(stderr, "open: %s\n", status);
      engine_unload();
      return false;
    }
  }
  uint8_t header[PRG_HEADER_SIZE];
  boot_header(rate, header);

  g_end = -1;
  const double cpu_before = worker_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  {
    LoopLock lock(Engine->LoopMutex);
    if (dl_setup_boot_bin(1, header, DL_MODE_CALLBACK, status) != JOB_STARTED) {
      std::fprintf(stderr, "boot: %s\n", status);
      engine_unload();
      return false;
    }
    dl_wake_worker();
  }
  while (g_end < 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const auto end = std::chrono::steady_clock::now();
  const double cpu_ms = worker_cpu_ms() - cpu_before;
  bool ok = g_end == DL_STATUS_DONE;
  if (!ok) {
    LoopLock lock(Engine->LoopMutex);
    std::fprintf(stderr, "boot at %u failed: %s\n", rate, dl_find_channel(1)->result_text);
  }
  {
    LoopLock lock(Engine->LoopMutex);
    dl_close_channel(1, status);
  }
  engine_unload();

  const double measured_ms = std::chrono::duration<double, std::milli>(end - start).count();
  const double handshake_ms =
      std::chrono::duration<double, std::milli>(std::chrono::nanoseconds(g_loader_active_ns.load()) -
                                                start.time_since_epoch())
          .count();
  const LineBytes bytes = boot_bytes(phone);
  const auto line_ms = [rate](uint64_t n) { return double(n) * 10.0 * 1000.0 / rate; };
  const double handshake_base = line_ms(bytes.handshake) + kFixedWaitsMs;
  const double exchanges_base = line_ms(bytes.exchanges);
  const double baseline_ms = handshake_base + exchanges_base;
  std::printf("boot at %7u baud: measured %9.1f ms, baseline %9.1f ms (%llu bytes on the line %.1f ms + waits %u ms), "
              "ratio %.3f, worker CPU %.1f ms\n",
              rate, measured_ms, baseline_ms, static_cast<unsigned long long>(bytes.handshake + bytes.exchanges),
              line_ms(bytes.handshake + bytes.exchanges), kFixedWaitsMs, measured_ms / baseline_ms, cpu_ms);
  std::printf("  handshake %9.1f ms against %9.1f ms (ratio %.3f); loader exchanges %7.1f ms against %7.1f ms "
              "(ratio %.3f)\n",
              handshake_ms, handshake_base, handshake_ms / handshake_base, measured_ms - handshake_ms, exchanges_base,
              (measured_ms - handshake_ms) / exchanges_base);
  sim.stop();
  return ok;
}

// Every byte the requests the phone recorded moved over the line, both ways.
uint64_t download_bytes(const phonesim::Phone& phone, bool skipping, bool fast_checksum) {
  uint64_t bytes = 0;
  for (const phonesim::Received& r : phone.requests()) {
    bytes += r.data.size() + kFrameBytes + (skipping ? kPrefixBytes : 0);
    uint32_t answer = 0;
    switch (r.code) {
      case 0x204: answer = 2; break;
      case 0x205: answer = fast_checksum ? 4 : 2; break;
      case 0x802: case 0x804: case 0x806: answer = 6; break;
      case 0x805: answer = 2; break;
      default: break;
    }
    bytes += answer + kFrameBytes;
  }
  return bytes;
}

bool run_download(uint32_t rate, uint32_t size, bool skipping, const std::string& port_dir,
                  const std::string& folder) {
  phonesim::Simulator sim(port_dir);
  phonesim::Phone& phone = start_paced_phone(sim, rate);
  Engine->HostCapabilities[5] = skipping ? 1 : 0;
  char status[400];
  uint8_t header[PRG_HEADER_SIZE];
  boot_header(rate, header);
  bool ok = true;
  {
    LoopLock lock(Engine->LoopMutex);
    ok = dl_open_channel(1, "\\\\.\\COM1", "", rate, status) == JOB_STARTED &&
         dl_setup_boot_bin(1, header, DL_MODE_CALLBACK, status) == JOB_STARTED;
    g_end = -1;
    dl_wake_worker();
  }
  if (ok) {
    while (g_end < 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    ok = g_end == DL_STATUS_DONE;
  }
  if (!ok) std::fprintf(stderr, "boot for the download at %u failed: %s\n", rate, status);

  // The FLS file: the boot header's memory map, the image with every other 4096-byte block 0xFF.
  const std::string file = folder + "/bench.fls";
  if (ok) {
    std::vector<uint8_t> bytes(PRG_HEADER_SIZE + size);
    std::memcpy(bytes.data(), header, PRG_HEADER_SIZE);
    put32(bytes.data(), 0, 0x80000000u | 1000u);
    put32(bytes.data(), 32, size);  // DataLength
    uint32_t x = 1;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) {
      x = x * 1103515245u + 12345;
      bytes[PRG_HEADER_SIZE + i] = (i / 4096) % 2 ? 0xFF : uint8_t(x >> 16);
    }
    for (uint32_t i = 0; i + 1 < size; i += 2)
      sum ^= uint16_t(bytes[PRG_HEADER_SIZE + i] | bytes[PRG_HEADER_SIZE + i + 1] << 8);
    put32(bytes.data(), 40, sum);  // Checksum
    FILE* out = std::fopen(file.c_str(), "wb");
    ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out) std::fclose(out);
  }
  phone.clear_received();

  double measured_ms = 0, cpu_ms = 0;
  if (ok) {
    g_end = -1;
    const double cpu_before = worker_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    {
      LoopLock lock(Engine->LoopMutex);
      ok = dl_setup_download_fls(1, file.c_str(), DL_MODE_CALLBACK, status) == JOB_STARTED;
      dl_wake_worker();
    }
    if (ok) {
      while (g_end < 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      measured_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      cpu_ms = worker_cpu_ms() - cpu_before;
      ok = g_end == DL_STATUS_DONE;
    }
    if (!ok) {
      LoopLock lock(Engine->LoopMutex);
      std::fprintf(stderr, "download at %u failed: %s %s\n", rate, status, dl_find_channel(1)->result_text);
    }
  }
  {
    LoopLock lock(Engine->LoopMutex);
    dl_close_channel(1, status);
  }
  engine_unload();
  if (ok) {
    const std::vector<uint8_t> caps = phone.agreed_capabilities();
    const bool fast = caps.size() > 2 && caps[2] == 1;
    const uint64_t bytes = download_bytes(phone, skipping, fast);
    const double baseline_ms = double(bytes) * 10.0 * 1000.0 / rate;
    std::printf("FLS %u KiB at %7u baud, skipping %-3s: measured %9.1f ms, baseline %9.1f ms (%llu bytes on the "
                "line), ratio %.3f, worker CPU %.1f ms\n",
                size / 1024, rate, skipping ? "on" : "off", measured_ms, baseline_ms,
                static_cast<unsigned long long>(bytes), measured_ms / baseline_ms, cpu_ms);
  }
  sim.stop();
  std::remove(file.c_str());
  return ok;
}

}  // namespace

// With no arguments: every boot and download above. With "RATE KIB on|off": that one download only
// (for profiling one case).
int main(int argc, char** argv) {
  char folder[] = "/tmp/boot_bench.XXXXXX";
  if (!mkdtemp(folder)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string ports = std::string(folder) + "/ports";
  const std::string runtime = std::string(folder) + "/runtime";
  std::filesystem::create_directories(ports);
  std::filesystem::create_directories(runtime);
  setenv("ZELK_PORT_DIR", ports.c_str(), 1);
  setenv("ZELK_RUNTIME_DIR", runtime.c_str(), 1);
  bool ok = true;
  if (argc == 4) {
    const uint32_t rate = uint32_t(std::strtoul(argv[1], nullptr, 10));
    const uint32_t size = uint32_t(std::strtoul(argv[2], nullptr, 10)) * 1024;
    ok = rate != 0 && size != 0 && run_download(rate, size, std::strcmp(argv[3], "on") == 0, ports, folder);
  } else {
    for (uint32_t rate : {115200u, 921600u}) ok = run(rate, ports) && ok;
    const struct {
      uint32_t rate, size;
    } downloads[] = {{115200, 1u << 20}, {921600, 4u << 20}};
    for (const auto& d : downloads)
      for (bool skipping : {true, false}) ok = run_download(d.rate, d.size, skipping, ports, folder) && ok;
  }
  std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
}
