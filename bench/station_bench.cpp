// The station's benchmark: one table of measured times against baselines measured in the same run.
// Absolute times vary between machines; the ratios are what to read. Run by hand (see the README),
// never as a test.
//
//   1  line time, paced: one phone, a boot and an FLS download, against the time the line needs for
//      every byte the phone counted both ways plus the boot's fixed waits
//   2  1, 8 and 32 paced phones at once, each a boot and its own FLS image, against one phone
//   3  unpaced downloads against a plain stop-and-wait loop over the same pseudo-terminals
//   4  cost: worker CPU per MiB, the worker's share of a core, resident memory
//   5  the wait of a locked export and of a lock-free one while 32 channels download, in passes
//   6  one MES transaction against a plain libcurl loop
//
// Options: --kib N sets the image size of rows 1 and 3 (default 4096; rows 2, 4, 5 and 7 use a quarter);
// --rows 136 runs only those rows.
#include <Floorlink.h>
#include <ZelkEngine.h>
#include <phonesim/phonesim.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFixedWaitsMs = 21 + 21;  // the sync window and the pause before the PSI, on the 1 ms tick
constexpr uint32_t kPacket = 4096;
constexpr double kRunLimitMs = 900000;  // a run of jobs that takes longer counts as stuck
// Row 3 times each side this many times and compares the medians: one download of a small image
// takes a few milliseconds, which the machine's own hiccups can move by a fifth.
constexpr unsigned kUnpacedRepeats = 5;

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double load_now() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// CPU seconds of one thread of this process, by its kernel id.
double thread_cpu_s(pid_t tid) {
  const clockid_t clock = clockid_t((~unsigned(tid) << 3) | 6);  // per-thread, scheduler clock
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  return ts.tv_sec + ts.tv_nsec / 1e9;
}
double worker_cpu_s() {
  clockid_t clock;
  if (!Engine || pthread_getcpuclockid(Engine->WorkerThread.native_handle(), &clock) != 0) return 0;
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}
std::set<pid_t> thread_ids() {
  std::set<pid_t> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(pid_t(std::atoi(e->d_name)));
    closedir(d);
  }
  return ids;
}
// How long a thread of this process has waited for a CPU while it could run, in ms: the share of a
// run that the machine's load, not the thread's own work, took.
double runqueue_wait_ms(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  unsigned long long run = 0, wait = 0;
  in >> run >> wait;
  return wait / 1e6;
}
pid_t g_worker_tid = 0;
long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// ---- The table -------------------------------------------------------------------------------
struct Row {
  std::string id, what, measured, baseline, ratio, note;
};
std::vector<Row> table;
std::string fmt(const char* f, double v) {
  char b[256];
  std::snprintf(b, sizeof b, f, v);
  return b;
}
void add_row(const std::string& id, const std::string& what, double measured_ms, double baseline_ms,
             const std::string& note = "", const char* unit = "%.1f ms") {
  table.push_back({id, what, fmt(unit, measured_ms), fmt(unit, baseline_ms), fmt("%.3f", measured_ms / baseline_ms),
                   note});
  const Row& r = table.back();
  std::fprintf(stderr, "  %s %s: %s against %s (%s) %s\n", id.c_str(), what.c_str(), r.measured.c_str(),
               r.baseline.c_str(), r.ratio.c_str(), note.c_str());
}
void add_info(const std::string& id, const std::string& what, const std::string& value, const std::string& note = "") {
  table.push_back({id, what, value, "-", "-", note});
  std::fprintf(stderr, "  %s %s: %s %s\n", id.c_str(), what.c_str(), value.c_str(), note.c_str());
}
void print_table() {
  size_t w[5] = {3, 4, 8, 8, 5};
  for (const Row& r : table) {
    w[0] = std::max(w[0], r.id.size());
    w[1] = std::max(w[1], r.what.size());
    w[2] = std::max(w[2], r.measured.size());
    w[3] = std::max(w[3], r.baseline.size());
    w[4] = std::max(w[4], r.ratio.size());
  }
  auto line = [&](const Row& r) {
    std::printf("| %-*s | %-*s | %*s | %*s | %*s | %s |\n", int(w[0]), r.id.c_str(), int(w[1]), r.what.c_str(),
                int(w[2]), r.measured.c_str(), int(w[3]), r.baseline.c_str(), int(w[4]), r.ratio.c_str(),
                r.note.c_str());
  };
  line({"row", "case", "measured", "baseline", "ratio", "note"});
  std::printf("|%s|%s|%s|%s|%s|---|\n", std::string(w[0] + 2, '-').c_str(), std::string(w[1] + 2, '-').c_str(),
              std::string(w[2] + 2, '-').c_str(), std::string(w[3] + 2, '-').c_str(),
              std::string(w[4] + 2, '-').c_str());
  for (const Row& r : table) line(r);
}

// ---- Files -------------------------------------------------------------------------------------
void put32(uint8_t* p, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[offset + i] = uint8_t(value >> (8 * i));
}

// A built-in style boot header for the phone's default flash (4 MiB at 0xA0000000) at `rate`; its
// memory map is the one the FLS files carry.
void boot_header(uint32_t rate, uint8_t* header) {
  std::memset(header, 0, PRG_HEADER_SIZE);
  put32(header, 0, PRG_FORMAT_BUILT_IN_BOOT);
  put32(header, 28, PRG_HEADER_SIZE);
  put32(header, 36, 0xA0000000u);   // FlashStart
  put32(header, 48, 5);             // ChipsetId
  put32(header, 52, 0x400000);      // FlashLength
  put32(header, 56, rate);          // BootBaudRate
  put32(header, 240, 0xA0000000u);  // LoadAddress
  put32(header, 244, 0xA0000000u);  // MainImageAddress
  put32(header, 248, 0x400000);     // FlashSize
  put32(header, 260, 0xA0000000u);  // SwEepVersionAddr
}

// An FLS file of `size` image bytes, every other 4096-byte block all 0xFF.
bool write_fls(const std::string& path, uint32_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(PRG_HEADER_SIZE + size);
  boot_header(115200, bytes.data());
  put32(bytes.data(), 0, 0x80000000u | 1000u);
  put32(bytes.data(), 32, size);  // DataLength
  uint32_t x = seed;
  uint16_t sum = 0;
  for (uint32_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345;
    bytes[PRG_HEADER_SIZE + i] = (i / kPacket) % 2 ? 0xFF : uint8_t(x >> 16);
  }
  for (uint32_t i = 0; i + 1 < size; i += 2)
    sum ^= uint16_t(bytes[PRG_HEADER_SIZE + i] | bytes[PRG_HEADER_SIZE + i + 1] << 8);
  put32(bytes.data(), 40, sum);  // Checksum
  FILE* out = std::fopen(path.c_str(), "wb");
  bool ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out) ok = std::fclose(out) == 0 && ok;
  return ok;
}

std::string g_folder, g_ports;
std::string fls_path(unsigned channel) { return g_folder + "/image" + std::to_string(channel) + ".fls"; }
bool make_images(unsigned count, uint32_t size) {
  for (unsigned ch = 1; ch <= count; ++ch)
    if (!write_fls(fls_path(ch), size, ch)) return false;
  return true;
}

// ---- Driving the engine through its header ---------------------------------------------------
// Each channel runs a list of jobs; the next one starts from this thread once the last one's
// DL_STATUS_DONE has arrived, as a channel driver does.
enum class Job { Boot, Fls, EndOfProcess };
struct ChannelRun {
  Clock::time_point start, boot_end, end;
  size_t next = 0;
  bool failed = false;
  std::string failure;
};
std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<ChannelRun> g_runs(MAX_CHANNEL + 1);
std::vector<int> g_ended(MAX_CHANNEL + 1, -1);  // the code of the job's end, -1 while it runs
uint64_t g_ends = 0;  // job ends so far: a wait for the next one starts from the count it has seen
std::atomic<bool> g_trivial_callback{false};

void on_status(uint8_t channel, StatusCode code, const char* text) {
  if (code != DL_STATUS_DONE && code != DL_STATUS_FAILED) return;
  const auto now = Clock::now();
  std::lock_guard lock(g_mutex);
  if (channel > MAX_CHANNEL) return;
  ChannelRun& run = g_runs[channel];
  if (run.next == 1) run.boot_end = now;
  run.end = now;
  if (code == DL_STATUS_FAILED) {
    run.failed = true;
    run.failure = text ? text : "";
  }
  g_ended[channel] = int(code);
  ++g_ends;
  g_changed.notify_all();
}

struct EngineSetup {
  bool low_cpu = false;
  bool skipping = true;
};
std::set<pid_t> thread_ids();
void load_engine(const EngineSetup& setup) {
  const std::set<pid_t> before = thread_ids();
  engine_load();
  g_worker_tid = 0;
  for (pid_t id : thread_ids())
    if (!before.count(id)) g_worker_tid = id;
  // Named, so that a profile of the benchmark can be narrowed to the worker (perf report --comm).
  if (Engine && Engine->WorkerRunning.load()) pthread_setname_np(Engine->WorkerThread.native_handle(), "zelk_worker");
  ZELK_DL_set_dll_parameter(DL_PARAM_WAIT_MODE, 0);
  ZELK_DL_init_callback(on_status);
  ZELK_DL_set_dll_parameter(DL_PARAM_BOOT_TIMEOUT, 60000);
  ZELK_DL_set_dll_parameter(DL_PARAM_LOW_CPU, setup.low_cpu ? 1 : 0);
  ZELK_DL_set_dll_parameter(DL_PARAM_SKIP_EMPTY_BLOCKS, setup.skipping ? 1 : 0);
}
std::string port_name(unsigned channel) { return "\\\\.\\COM" + std::to_string(channel); }

bool open_ports(unsigned count, uint32_t rate) {
  char status[ZELK_STATUS_BUFFER_SIZE];
  for (unsigned ch = 1; ch <= count; ++ch)
    if (ZELK_DL_open_comm_port(ch, port_name(ch).c_str(), "", rate, status) != DL_OK) {
      std::fprintf(stderr, "open COM%u: %s\n", ch, status);
      return false;
    }
  return true;
}
void close_ports(unsigned count) {
  char status[ZELK_STATUS_BUFFER_SIZE];
  for (unsigned ch = 1; ch <= count; ++ch) ZELK_DL_close_comm_port(ch, status);
}

bool start_job(unsigned ch, Job job, uint32_t rate) {
  char status[ZELK_STATUS_BUFFER_SIZE] = "";
  int32_t r = DL_ERROR;
  uint8_t header[PRG_HEADER_SIZE];
  switch (job) {
    case Job::Boot:
      boot_header(rate, header);
      r = ZELK_DL_boot_bin_target(ch, header, nullptr, status);
      break;
    case Job::Fls: r = ZELK_DL_download_fls_file(ch, fls_path(ch).c_str(), status); break;
    case Job::EndOfProcess: r = ZELK_DL_end_of_process(ch, status); break;
  }
  if (r != DL_OK) {
    std::lock_guard lock(g_mutex);
    g_runs[ch].failed = true;
    g_runs[ch].failure = status;
  }
  return r == DL_OK;
}

struct RunResult {
  bool ok = false;
  double job_ms = 0;        // the slowest channel, from its first job's start to its last job's end
  double boot_ms = 0;       // the slowest channel's boot
  double download_ms = 0;   // from the first download's start to the last download's end
  double worker_cpu_s = 0;  // over the whole run
  double wall_s = 0;
  double worker_wait_ms = 0;  // the worker's wait for a CPU
  uint64_t passes = 0;
};

// Runs `jobs` on channels 1..count (ports already open) and waits for every channel's end. `during`
// runs on a thread of its own from the start of the first download until every channel has ended.
RunResult run_jobs(unsigned count, uint32_t rate, const std::vector<Job>& jobs,
                   const std::function<void(const std::atomic<bool>& stop)>& during = {}) {
  RunResult result;
  {
    std::lock_guard lock(g_mutex);
    for (unsigned ch = 1; ch <= count; ++ch) {
      g_runs[ch] = ChannelRun{};
      g_ended[ch] = -1;
    }
  }
  const double cpu0 = worker_cpu_s();
  const double wait0 = runqueue_wait_ms(g_worker_tid);
  const uint64_t passes0 = Engine->PassCount.load();
  const auto t0 = Clock::now();
  Clock::time_point first_download{};
  std::atomic<bool> stop{false};
  std::thread side;
  auto note_download = [&](Job job) {
    if (job == Job::Fls && first_download == Clock::time_point{}) {
      first_download = Clock::now();
      if (during) side = std::thread([&] { during(stop); });
    }
  };
  for (unsigned ch = 1; ch <= count; ++ch) {
    {
      std::lock_guard lock(g_mutex);
      g_runs[ch].start = Clock::now();
      g_runs[ch].next = 1;
      note_download(jobs[0]);
    }
    start_job(ch, jobs[0], rate);
  }
  std::unique_lock lock(g_mutex);
  for (;;) {
    // A job that ends while this look has the lock released (to start another) is counted here, so
    // that the wait below does not sleep through it.
    const uint64_t ends_seen = g_ends;
    bool all_done = true;
    const bool too_long = ms_since(t0) > kRunLimitMs;
    for (unsigned ch = 1; ch <= count; ++ch) {
      ChannelRun& run = g_runs[ch];
      if (run.failed) continue;
      if (too_long && g_ended[ch] < 0) {
        run.failed = true;
        run.failure = "its job " + std::to_string(run.next) + " did not end within " +
                      std::to_string(int(kRunLimitMs / 1000)) + " s";
        continue;
      }
      if (g_ended[ch] == int(DL_STATUS_DONE) && run.next < jobs.size()) {
        const Job job = jobs[run.next];
        ++run.next;
        g_ended[ch] = -1;
        note_download(job);
        lock.unlock();
        start_job(ch, job, rate);
        lock.lock();
        all_done = false;
      } else if (g_ended[ch] < 0) {
        all_done = false;
      }
    }
    if (all_done) break;
    g_changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return g_ends != ends_seen; });
  }
  lock.unlock();
  const auto t1 = Clock::now();
  stop = true;
  if (side.joinable()) side.join();
  result.worker_cpu_s = worker_cpu_s() - cpu0;
  result.worker_wait_ms = runqueue_wait_ms(g_worker_tid) - wait0;
  result.passes = Engine->PassCount.load() - passes0;
  result.wall_s = ms_between(t0, t1) / 1000;
  result.ok = true;
  Clock::time_point last_end{};
  lock.lock();
  for (unsigned ch = 1; ch <= count; ++ch) {
    const ChannelRun& run = g_runs[ch];
    if (run.failed) {
      std::fprintf(stderr, "channel %u failed: %s\n", ch, run.failure.c_str());
      result.ok = false;
      continue;
    }
    result.job_ms = std::max(result.job_ms, ms_between(run.start, run.end));
    result.boot_ms = std::max(result.boot_ms, ms_between(run.start, run.boot_end));
    last_end = std::max(last_end, run.end);
  }
  if (first_download != Clock::time_point{}) result.download_ms = ms_between(first_download, last_end);
  return result;
}

// `count` chipset-5 phones on COM1..COMcount.
void add_phones(phonesim::Simulator& sim, unsigned count, uint32_t pace, phonesim::StartMode start) {
  for (unsigned ch = 1; ch <= count; ++ch) {
    phonesim::PhoneConfig config;
    config.number = ch;
    config.chipset = 5;
    config.start = start;
    config.pace_baud = pace;
    config.erase_busy_polls = 0;  // no modelled erase time: the baseline has none
    if (start == phonesim::StartMode::Loader) config.capabilities = {0, 8, 1, 0, 0, 1, 0, 0, 0};
    sim.add_phone(config);
  }
}

// The simulator's thread is the one that appears when it starts.
pid_t start_simulator(phonesim::Simulator& sim) {
  const std::set<pid_t> before = thread_ids();
  sim.start();
  for (pid_t id : thread_ids())
    if (!before.count(id)) return id;
  return 0;
}

uint64_t line_bytes(phonesim::Phone& phone) {
  const phonesim::Traffic t = phone.traffic();
  return t.received + t.sent;
}

// ---- Row 1 -----------------------------------------------------------------------------------
bool row_line_time(uint32_t rate, uint32_t size, bool skipping, bool low_cpu) {
  if (!make_images(1, size)) return false;
  phonesim::Simulator sim(g_ports);
  add_phones(sim, 1, rate, phonesim::StartMode::Boot);
  start_simulator(sim);
  load_engine({low_cpu, skipping});
  bool ok = open_ports(1, rate);
  RunResult r;
  if (ok) r = run_jobs(1, rate, {Job::Boot, Job::Fls});
  close_ports(1);
  engine_unload();
  ok = ok && r.ok;
  if (ok) {
    const uint64_t bytes = line_bytes(*sim.phones()[0]);
    const double line_ms = double(bytes) * 10 * 1000 / rate;
    const double file_ms = double(size) * 10 * 1000 / rate;
    char what[160], note[300];
    std::snprintf(what, sizeof what, "boot + FLS %u KiB at %u, skipping %s%s", size / 1024, rate,
                  skipping ? "on" : "off", low_cpu ? ", low CPU" : "");
    std::snprintf(note, sizeof note,
                  "%llu line bytes %.0f ms + waits %.0f ms; file bytes alone %.0f ms; worker %.0f%% of a core, "
                  "waited %.0f ms for a CPU",
                  static_cast<unsigned long long>(bytes), line_ms, kFixedWaitsMs, file_ms,
                  100 * r.worker_cpu_s / r.wall_s, r.worker_wait_ms);
    add_row("1", what, r.job_ms, line_ms + kFixedWaitsMs, note);
  }
  sim.stop();
  return ok;
}

// ---- Rows 2 and 4 (share of a core) ----------------------------------------------------------
struct Parallel {
  double job_ms = 0, boot_ms = 0, us_per_pass = 0, core_share = 0, wait_ms = 0, sim_wait_ms = 0;
};
bool paced_parallel(unsigned count, uint32_t rate, bool low_cpu, Parallel* out,
                    const std::function<void(const std::atomic<bool>&)>& during = {}) {
  phonesim::Simulator sim(g_ports);
  add_phones(sim, count, rate, phonesim::StartMode::Boot);
  const pid_t sim_thread = start_simulator(sim);
  load_engine({low_cpu, true});
  bool ok = open_ports(count, rate);
  RunResult r;
  const double sim_wait0 = runqueue_wait_ms(sim_thread);
  if (ok) r = run_jobs(count, rate, {Job::Boot, Job::Fls}, during);
  out->sim_wait_ms = runqueue_wait_ms(sim_thread) - sim_wait0;
  close_ports(count);
  engine_unload();
  sim.stop();
  if (!ok || !r.ok) return false;
  out->job_ms = r.job_ms;
  out->boot_ms = r.boot_ms;
  out->us_per_pass = r.passes ? r.worker_cpu_s * 1e6 / double(r.passes) : 0;
  out->core_share = r.worker_cpu_s / r.wall_s;
  out->wait_ms = r.worker_wait_ms;
  return true;
}

bool row_parallel(uint32_t rate, uint32_t size, bool low_cpu) {
  if (!make_images(32, size)) return false;
  Parallel one;
  if (!paced_parallel(1, rate, low_cpu, &one)) return false;
  const char* mode = low_cpu ? ", low CPU" : "";
  for (unsigned count : {8u, 32u}) {
    Parallel many;
    if (!paced_parallel(count, rate, low_cpu, &many)) return false;
    char what[160], note[300];
    std::snprintf(what, sizeof what, "%u paced phones at %u, %u KiB each, slowest job against one%s", count, rate,
                  size / 1024, mode);
    std::snprintf(note, sizeof note,
                  "worker %.2f us CPU a pass (one phone %.2f), %.0f%% of a core (one phone %.0f%%), waited %.0f ms "
                  "for a CPU (one phone %.0f ms), phonesim waited %.0f ms (one phone %.0f ms)",
                  many.us_per_pass, one.us_per_pass, 100 * many.core_share, 100 * one.core_share, many.wait_ms,
                  one.wait_ms, many.sim_wait_ms, one.sim_wait_ms);
    add_row("2", what, many.job_ms, one.job_ms, note);
    std::snprintf(what, sizeof what, "%u paced phones at %u, slowest boot against one%s", count, rate, mode);
    add_row("2", what, many.boot_ms, one.boot_ms);
  }
  return true;
}

// ---- Row 3 -----------------------------------------------------------------------------------
std::vector<uint8_t> loader_frame(uint16_t code, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f(6 + payload.size());
  f[0] = 0x02;
  f[2] = uint8_t(code);
  f[3] = uint8_t(code >> 8);
  f[4] = uint8_t(payload.size());
  f[5] = uint8_t(payload.size() >> 8);
  std::copy(payload.begin(), payload.end(), f.begin() + 6);
  uint32_t sum = code + uint32_t(payload.size());
  for (uint8_t b : payload) sum += b;
  f.push_back(uint8_t(sum));
  f.push_back(uint8_t(sum >> 8));
  f.push_back(0x03);
  f.push_back(0x00);
  return f;
}

// The least a host can do: one thread, every port polled, one data frame out and its answer back
// before the next, on phones already in their loader. Returns the time for `frames` data frames on
// every port.
double stop_and_wait(phonesim::Simulator& sim, unsigned count, size_t frames) {
  std::vector<uint8_t> data(kPacket);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
  std::vector<uint8_t> payload = {0, 0, 0, 0};  // the skip prefix: no packet left out
  payload.insert(payload.end(), data.begin(), data.end());
  const std::vector<uint8_t> write = loader_frame(0x804, payload);
  const std::vector<uint8_t> address = loader_frame(0x802, {0, 0, 0, 0, 0x00, 0x00, 0x00, 0xA0});
  constexpr size_t kAnswer = 16;  // code, length, six bytes, sum, end
  struct Port {
    int fd = -1;
    const std::vector<uint8_t>* out = nullptr;
    size_t written = 0, answered = 0, left = 0;
  };
  std::vector<Port> ports(count);
  std::vector<phonesim::Phone*> phones = sim.phones();
  for (unsigned i = 0; i < count; ++i) {
    ports[i].fd = ::open(phones[i]->device_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (ports[i].fd < 0) return -1;
    termios t{};
    tcgetattr(ports[i].fd, &t);
    cfmakeraw(&t);
    tcsetattr(ports[i].fd, TCSANOW, &t);
    ports[i].out = &address;
    ports[i].left = frames + 1;
  }
  const auto t0 = Clock::now();
  std::vector<pollfd> fds(count);
  unsigned busy = count;
  uint8_t buffer[256];
  while (busy > 0) {
    for (unsigned i = 0; i < count; ++i)
      fds[i] = {ports[i].fd, short(ports[i].left == 0 ? 0 : ports[i].written < ports[i].out->size() ? POLLOUT : POLLIN), 0};
    if (::poll(fds.data(), count, 1000) <= 0) return -1;
    for (unsigned i = 0; i < count; ++i) {
      Port& p = ports[i];
      if (fds[i].revents & POLLOUT) {
        ssize_t n = ::write(p.fd, p.out->data() + p.written, p.out->size() - p.written);
        if (n > 0) p.written += size_t(n);
      } else if (fds[i].revents & POLLIN) {
        ssize_t n = ::read(p.fd, buffer, sizeof buffer);
        if (n > 0) p.answered += size_t(n);
        if (p.answered >= kAnswer) {
          p.answered -= kAnswer;
          p.written = 0;
          p.out = &write;
          if (--p.left == 0) --busy;
        }
      }
    }
  }
  const double ms = ms_since(t0);
  for (Port& p : ports) ::close(p.fd);
  return ms;
}

// A plain copy through one pseudo-terminal, for context only.
double stream_copy_mb_s(uint32_t size) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 0;
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  const auto t0 = Clock::now();
  std::thread writer([&] {
    std::vector<uint8_t> chunk(kPacket, 0x5A);
    for (uint32_t sent = 0; sent < size;) {
      ssize_t n = ::write(master, chunk.data(), std::min<size_t>(chunk.size(), size - sent));
      if (n > 0) sent += uint32_t(n);
    }
  });
  std::vector<uint8_t> in(65536);
  for (uint32_t got = 0; got < size;) {
    ssize_t n = ::read(slave, in.data(), in.size());
    if (n > 0) got += uint32_t(n);
  }
  const double s = ms_since(t0) / 1000;
  writer.join();
  ::close(master);
  ::close(slave);
  return size / s / 1e6;
}

double g_cpu_s_per_mib = 0;

bool row_unpaced(uint32_t size) {
  if (!make_images(32, size)) return false;
  for (unsigned count : {1u, 32u}) {
    size_t frames = 0;
    double engine_ms = 0, engine_sim_rate = 0, engine_wait_ms = 0, engine_sim_wait_ms = 0, loop_sim_wait_ms = 0;
    uint64_t engine_bytes = 0, loop_bytes = 0;
    std::string codes;
    {
      phonesim::Simulator sim(g_ports);
      add_phones(sim, count, 0, phonesim::StartMode::Boot);
      const pid_t sim_thread = start_simulator(sim);
      load_engine({false, true});
      bool ok = open_ports(count, 921600);
      RunResult r;
      double sim0 = 0;
      uint64_t bytes0 = 0;
      std::vector<phonesim::Phone*> phones = sim.phones();
      std::vector<double> downloads;
      double worker_cpu_s = 0;
      if (ok) {
        // The download alone: the boots run first, then the same download again and again.
        r = run_jobs(count, 921600, {Job::Boot});
        ok = r.ok;
        for (phonesim::Phone* p : phones) bytes0 += line_bytes(*p);
        sim0 = thread_cpu_s(sim_thread);
        engine_sim_wait_ms = runqueue_wait_ms(sim_thread);
        for (unsigned rep = 0; ok && rep < kUnpacedRepeats; ++rep) {
          for (phonesim::Phone* p : phones) p->clear_received();
          r = run_jobs(count, 921600, {Job::Fls});
          ok = r.ok;
          downloads.push_back(r.download_ms);
          worker_cpu_s += r.worker_cpu_s;
          engine_wait_ms += r.worker_wait_ms / kUnpacedRepeats;
        }
        engine_sim_wait_ms = (runqueue_wait_ms(sim_thread) - engine_sim_wait_ms) / kUnpacedRepeats;
      }
      close_ports(count);
      engine_unload();
      if (!ok || !r.ok) return false;
      uint64_t bytes = 0;
      for (phonesim::Phone* p : phones) bytes += line_bytes(*p);
      engine_sim_rate = double(bytes - bytes0) / (thread_cpu_s(sim_thread) - sim0) / 1e6;
      engine_bytes = (bytes - bytes0) / kUnpacedRepeats;
      std::map<unsigned, unsigned> counted;
      for (const phonesim::Received& q : phones[0]->requests()) ++counted[q.code];
      for (const auto& [code, n] : counted) {
        char one[32];
        std::snprintf(one, sizeof one, "%s%03x x%u", codes.empty() ? "" : ", ", code, n);
        codes += one;
      }
      frames = phones[0]->requests(0x804).size();
      engine_ms = median_of(downloads);
      if (count == 1) g_cpu_s_per_mib = worker_cpu_s / kUnpacedRepeats / (double(size) / (1 << 20));
      sim.stop();
    }
    double loop_ms = 0, loop_sim_rate = 0, loop_wait_ms = 0;
    {
      phonesim::Simulator sim(g_ports);
      add_phones(sim, count, 0, phonesim::StartMode::Loader);
      const pid_t sim_thread = start_simulator(sim);
      const double sim0 = thread_cpu_s(sim_thread);
      const double wait0 = runqueue_wait_ms(pid_t(gettid())), sim_wait0 = runqueue_wait_ms(sim_thread);
      std::vector<double> loops;
      for (unsigned rep = 0; rep < kUnpacedRepeats; ++rep) {
        const double ms = stop_and_wait(sim, count, frames);
        if (ms < 0) {
          loops.clear();
          break;
        }
        loops.push_back(ms);
      }
      loop_ms = loops.empty() ? -1 : median_of(loops);
      loop_wait_ms = (runqueue_wait_ms(pid_t(gettid())) - wait0) / kUnpacedRepeats;
      loop_sim_wait_ms = (runqueue_wait_ms(sim_thread) - sim_wait0) / kUnpacedRepeats;
      uint64_t bytes = 0;
      for (phonesim::Phone* p : sim.phones()) bytes += line_bytes(*p);
      loop_bytes = bytes / kUnpacedRepeats;
      loop_sim_rate = double(bytes) / (thread_cpu_s(sim_thread) - sim0) / 1e6;
      sim.stop();
      if (loop_ms < 0) {
        std::fprintf(stderr, "the stop-and-wait loop stalled\n");
        return false;
      }
    }
    char what[160], note[600];
    std::snprintf(what, sizeof what, "unpaced, %u phone%s, FLS %u KiB against stop-and-wait", count,
                  count == 1 ? "" : "s", size / 1024);
    std::snprintf(note, sizeof note,
                  "median of %u each; %zu data frames a download; throughput %.0f%% of the loop's; phonesim alone %.1f MB/s "
                  "(under the loop %.1f MB/s); waited for a CPU: worker %.0f ms and phonesim %.0f ms, loop %.0f ms "
                  "and phonesim %.0f ms; line bytes: engine %.2f MB, loop %.2f MB; requests of one download %s",
                  kUnpacedRepeats, frames, 100 * loop_ms / engine_ms, engine_sim_rate, loop_sim_rate, engine_wait_ms,
                  engine_sim_wait_ms, loop_wait_ms, loop_sim_wait_ms,
                  engine_bytes / 1e6, loop_bytes / 1e6, codes.c_str());
    add_row("3", what, engine_ms, loop_ms, note);
  }
  add_info("3", "plain streaming copy through a pseudo-terminal", fmt("%.1f MB/s", stream_copy_mb_s(size)),
           "context only");
  return true;
}

// ---- Row 4 -----------------------------------------------------------------------------------
bool row_cost(uint32_t size) {
  add_info("4", "worker CPU per MiB, unpaced download, one phone",
           g_cpu_s_per_mib > 0 ? fmt("%.3f s", g_cpu_s_per_mib) : "-", "measured in row 3");
  if (!make_images(32, size)) return false;
  for (bool low_cpu : {false, true}) {
    Parallel p;
    if (!paced_parallel(32, 921600, low_cpu, &p)) return false;
    add_info("4", std::string("worker's share of a core, 32 paced phones at 921600, low CPU ") + (low_cpu ? "on" : "off"),
             fmt("%.0f%%", 100 * p.core_share), fmt("%.2f us CPU a pass", p.us_per_pass));
  }
  // Idle channels and memory: 32 ports open, no job.
  phonesim::Simulator sim(g_ports);
  add_phones(sim, 32, 0, phonesim::StartMode::Boot);
  start_simulator(sim);
  load_engine({true, true});
  const long before = resident_kib();
  bool ok = open_ports(32, 921600);
  const long after = resident_kib();
  if (ok) {
    // An export wakes the worker; it then sleeps on its own once every channel was idle.
    uint32_t value = 0;
    ZELK_DL_dll_get_parameter(DL_GET_PARAM_FILE_CHECKSUM, &value, fls_path(1).c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double cpu0 = worker_cpu_s();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    add_info("4", "worker's share of a core, 32 ports open and idle, low CPU on",
             fmt("%.2f%%", 100 * (worker_cpu_s() - cpu0) / (ms_since(t0) / 1000)));
    add_info("4", "resident memory with 32 channels open", fmt("%.1f MiB", after / 1024.0),
             fmt("%.0f KiB for opening them (the process also holds 32 simulated phones)", double(after - before)));
  }
  close_ports(32);
  engine_unload();
  sim.stop();
  return ok;
}

// ---- Row 5 -----------------------------------------------------------------------------------
struct Waits {
  std::vector<uint64_t> passes;
  std::vector<double> us;
};
// Calls `call` again and again until `stop`, reading the pass count before and after each call.
void probe(const std::function<void()>& call, Waits* out, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    const uint64_t p0 = Engine->PassCount.load();
    const auto t0 = Clock::now();
    call();
    const double us = ms_since(t0) * 1000;
    out->passes.push_back(Engine->PassCount.load() - p0);
    out->us.push_back(us);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}
template <typename T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? T{} : v[v.size() / 2];
}
template <typename T>
T worst(const std::vector<T>& v) {
  return v.empty() ? T{} : *std::max_element(v.begin(), v.end());
}

bool row_exports(uint32_t size) {
  if (!make_images(32, size)) return false;
  const std::string file = fls_path(1);
  for (bool low_cpu : {false, true}) {
    Waits locked, free;
    Parallel p;
    const double load0 = load_now();
    const bool ok = paced_parallel(32, 921600, low_cpu, &p, [&](const std::atomic<bool>& stop) {
      char status[ZELK_STATUS_BUFFER_SIZE];
      uint32_t value = 0;
      std::atomic<bool> half{false};
      // The two exports take turns, a thousand calls each at most before the other.
      while (!stop.load()) {
        half = false;
        std::thread t([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          half = true;
        });
        probe([&] { ZELK_DL_stop_AT_mode(1, status); }, &locked, half);
        t.join();
        if (stop.load()) break;
        half = false;
        std::thread u([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          half = true;
        });
        probe([&] { ZELK_DL_dll_get_parameter(DL_GET_PARAM_FILE_CHECKSUM, &value, file.c_str()); }, &free, half);
        u.join();
      }
    });
    if (!ok) return false;
    const char* mode = low_cpu ? "on" : "off";
    char what[160], value[120], note[160];
    std::snprintf(what, sizeof what, "ZELK_DL_stop_AT_mode refused, 32 downloading, low CPU %s", mode);
    std::snprintf(value, sizeof value, "median %llu passes %.0f us, worst %llu passes %.0f us",
                  static_cast<unsigned long long>(median(locked.passes)), median(locked.us),
                  static_cast<unsigned long long>(worst(locked.passes)), worst(locked.us));
    std::snprintf(note, sizeof note, "%zu calls; load %.1f on %u cores", locked.us.size(), load0,
                  std::thread::hardware_concurrency());
    add_info("5", what, value, note);
    std::snprintf(what, sizeof what, "ZELK_DL_dll_get_parameter (no lock), 32 downloading, low CPU %s", mode);
    std::snprintf(value, sizeof value, "median %llu passes %.0f us, worst %llu passes %.0f us",
                  static_cast<unsigned long long>(median(free.passes)), median(free.us),
                  static_cast<unsigned long long>(worst(free.passes)), worst(free.us));
    std::snprintf(note, sizeof note, "%zu calls", free.us.size());
    add_info("5", what, value, note);
  }
  return true;
}

// ---- Row 6 -----------------------------------------------------------------------------------
// A loopback HTTP/1.0 server: one reply a connection, then close. Keeps the first request whole.
class LoopbackServer {
public:
  explicit LoopbackServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  std::string first_request() {
    std::lock_guard lock(mutex_);
    return first_;
  }

private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string in;
      char buffer[8192];
      size_t want = std::string::npos;
      while (in.size() < want) {
        ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        in.append(buffer, size_t(n));
        const size_t head = in.find("\r\n\r\n");
        if (head != std::string::npos && want == std::string::npos) {
          size_t length = 0;
          const size_t at = in.find("Content-Length:");
          if (at != std::string::npos && at < head) length = std::strtoul(in.c_str() + at + 15, nullptr, 10);
          want = head + 4 + length;
        }
      }
      {
        std::lock_guard lock(mutex_);
        if (first_.empty()) first_ = in;
      }
      ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::string reply_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string first_;
  std::thread thread_;
};

size_t keep_reply(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

bool row_mes(unsigned calls) {
  for (const char* proxy : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY"}) unsetenv(proxy);
  const std::string body =
      "<PRODUCTION_RESPONSE><START><SFC_LIST><SFC><ID>S1</ID><DATE_TIME>2024-05-06 07:08:09</DATE_TIME></SFC>"
      "</SFC_LIST></START></PRODUCTION_RESPONSE>";
  LoopbackServer server("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/mes";
  char message[FLOORLINK_MESSAGE_SIZE];
  if (!setPublicValues(url.c_str(), url.c_str(), message)) return false;
  char out[FLOORLINK_OUT_SIZE];
  if (!Floorlink_Start("S1", "SITE", "RES", "OP", "USR", nullptr, out)) {
    std::fprintf(stderr, "MES transaction failed: %s\n", out);
    return false;
  }
  // The same request for the baseline: the client's header lines (but the two curl writes itself)
  // and its body.
  const std::string request = server.first_request();
  const size_t head = request.find("\r\n\r\n");
  const std::string request_body = request.substr(head + 4);
  curl_slist* headers = nullptr;
  for (size_t at = request.find("\r\n") + 2; at < head;) {
    const size_t end = request.find("\r\n", at);
    const std::string line = request.substr(at, end - at);
    if (strncasecmp(line.c_str(), "Host:", 5) != 0 && strncasecmp(line.c_str(), "Content-Length:", 15) != 0)
      headers = curl_slist_append(headers, line.c_str());
    at = end + 2;
  }
  // Both sides alternate in rounds, so that a change of the machine's load reaches both.
  double client_ms = 0, curl_ms = 0;
  bool ok = true;
  const unsigned rounds = 10;
  for (unsigned round = 0; round < rounds && ok; ++round) {
    auto t0 = Clock::now();
    for (unsigned i = 0; i < calls / rounds; ++i) ok = Floorlink_Start("S1", "SITE", "RES", "OP", "USR", nullptr, out) && ok;
    client_ms += ms_since(t0);
    t0 = Clock::now();
    for (unsigned i = 0; i < calls / rounds; ++i) {
      CURL* c = curl_easy_init();
      std::string reply;
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request_body.c_str());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(request_body.size()));
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_reply);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
      ok = curl_easy_perform(c) == CURLE_OK && ok;
      curl_easy_cleanup(c);
    }
    curl_ms += ms_since(t0);
  }
  curl_slist_free_all(headers);
  if (!ok) return false;
  const unsigned done = calls / rounds * rounds;
  char what[120];
  std::snprintf(what, sizeof what, "MES transaction on loopback, a call (%u calls)", done);
  add_row("6", what, client_ms * 1000 / done, curl_ms * 1000 / done, "baseline: libcurl, a new easy handle a call",
          "%.0f us");
  return true;
}

// ---- Row 7 -----------------------------------------------------------------------------------
// Qt lives in a program of its own beside this one, which flashes the same 32 phones through the
// engine's header and then through the download window and prints both intervals.
bool row_workstation(uint32_t size) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string program = std::filesystem::path(self).parent_path() / "kestrion_bench";
  const std::string command = "'" + program + "' --kib " + std::to_string(size / 1024);
  FILE* child = popen(command.c_str(), "r");
  if (!child) return false;
  char line[256] = "";
  const bool read = std::fgets(line, sizeof line, child) != nullptr;
  const int status = pclose(child);
  double engine_ms = 0, station_ms = 0;
  unsigned long backlog = 0;
  unsigned phones = 0;
  if (!read || status != 0 || std::sscanf(line, "%lf %lf %lu %u", &engine_ms, &station_ms, &backlog, &phones) != 4)
    return false;
  char what[160], note[200];
  std::snprintf(what, sizeof what, "Kestrion offscreen, %u paced phones at 115200, %u KiB each, against the engine",
                phones, size / 1024);
  std::snprintf(note, sizeof note, "boot, FLS, end of process; largest status backlog on the GUI thread %lu; load %.1f",
                backlog, load_now());
  add_row("7", what, station_ms, engine_ms, note);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t kib = 4096;
  std::string rows = "1234567";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--kib") == 0 && i + 1 < argc) {
      kib = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      rows = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--kib N] [--rows DIGITS]   (image size of rows 1 and 3, default 4096; "
                   "the rows to run, default all)\n", argv[0]);
      return 2;
    }
  }
  if (kib < 64 || kib > 4096) {
    std::fprintf(stderr, "--kib takes 64 .. 4096\n");
    return 2;
  }
  char folder[] = "/tmp/station_bench.XXXXXX";
  if (!mkdtemp(folder)) {
    std::perror("mkdtemp");
    return 1;
  }
  g_folder = folder;
  g_ports = g_folder + "/ports";
  const std::string runtime = g_folder + "/runtime";
  std::filesystem::create_directories(g_ports);
  std::filesystem::create_directories(runtime);
  setenv("ZELK_PORT_DIR", g_ports.c_str(), 1);
  setenv("ZELK_RUNTIME_DIR", runtime.c_str(), 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const uint32_t size = kib * 1024, quarter = std::max<uint32_t>(64, kib / 4) * 1024;
  const double load0 = load_now();
  bool ok = true;
  auto step = [&](const char* name, const std::function<bool()>& f) {
    if (rows.find(name[4]) == std::string::npos) return;
    std::fprintf(stderr, "%s (load %.1f)\n", name, load_now());
    if (!f()) {
      std::fprintf(stderr, "%s failed\n", name);
      ok = false;
    }
  };
  step("row 1", [&] {
    bool r = true;
    for (uint32_t rate : {115200u, 921600u})
      for (bool skipping : {true, false}) r = row_line_time(rate, size, skipping, false) && r;
    return r;
  });
  step("row 2", [&] { return row_parallel(115200, quarter, false) && row_parallel(921600, quarter, false); });
  step("row 3", [&] { return row_unpaced(size); });
  step("row 4", [&] {
    return row_cost(quarter) && row_line_time(921600, size, true, true) && row_parallel(921600, quarter, true);
  });
  step("row 5", [&] { return row_exports(quarter); });
  step("row 6", [&] { return row_mes(kib >= 4096 ? 2000 : 400); });
  step("row 7", [&] { return row_workstation(quarter); });

  std::printf("Machine: %u cores, load %.1f at the start, %.1f at the end; image %u KiB (rows 2, 4, 5, 7: %u KiB)\n",
              std::thread::hardware_concurrency(), load0, load_now(), kib, quarter / 1024);
  print_table();
  curl_global_cleanup();
  std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
}
