// The download window tests' engine.
#include "FakeEngine.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <QCoreApplication>
#include <QThread>

// Fills the engine's function table with lambdas that capture nothing and find the fake through
// Current, so one fake serves at a time. Apart from the version and parameter queries, they turn
// their arguments into text and hand them to Record, which logs the call and chooses between
// success and a scripted refusal. Tests script with Refuse and ParameterResult, then read the log
// through Calls and the helpers built on it. Guard protects the log, the refusals and the callback
// across threads; it is not recursive, so Record must be called without holding it.
FakeEngine* FakeEngine::Current = nullptr;

namespace {

// A std::string must not be made from a null pointer, and the marker lets a test tell null from an
// empty argument.
std::string S(const char* s) { return s ? s : "(null)"; }
std::string N(uint64_t v) { return std::to_string(v); }
// Needs a living FakeEngine: Current is not checked here.
FakeEngine& F() { return *FakeEngine::Current; }

// The names must equal those passed to Record, or Jobs leaves the call out. Port, parameter,
// control signal, abort and AT calls are logged but are not jobs.
const char* const JobNames[] = {"boot_target",        "boot_bin_target",   "download_fls_file",
                                "download_eep_file",  "download_dffs_file", "download_cust_file",
                                "update_static_eeprom", "upload_bin_image", "download_bin_image",
                                "erase_image",        "force_target_reset", "end_of_process"};

bool IsJob(const std::string& name) {
  for (const char* j : JobNames)
    if (name == j) return true;
  return false;
}

}  // namespace

FakeEngine::FakeEngine() {
  // The member Saved has copied the real table before this body runs, so the assignments below can
  // be undone.
  Current = this;
  TEngineApi& a = EngineApi();
  a.get_dll_version = [] { return "2.26.QLM5.6,1.17"; };
  a.force_target_reset = [](uint32_t ch, uint8_t m, uint8_t p1, uint8_t p2, uint8_t p3, char* b) {
    return F().Record("force_target_reset", ch, N(m) + "," + N(p1) + "," + N(p2) + "," + N(p3), b);
  };
  a.end_of_process = [](uint32_t ch, char* b) { return F().Record("end_of_process", ch, "", b); };
  a.set_dll_parameter = [](DllParameterId id, uint32_t v) {
    // Record locks Guard itself, so it runs before the lock below. Its result is dropped: the
    // answer comes from ParameterResult, and a Refuse for this name would not change it.
    F().Record("set_dll_parameter", 0, N(id) + "," + N(v), nullptr);
    std::lock_guard<std::mutex> hold(F().Guard);
    auto it = F().ParameterResult.find(id);
    return it == F().ParameterResult.end() ? DL_OK : it->second;
  };
  // Leaves no entry in the log and reports every parameter as 0.
  a.dll_get_parameter = [](uint32_t, uint32_t* r, const char*) {
    if (r) *r = 0;
    return DL_OK;
  };
  // The inner block releases Guard before Record locks it again; with one scope for both, the call
  // would deadlock. A null callback clears the registered one.
  a.init_callback = [](StatusCallback cb) {
    {
      std::lock_guard<std::mutex> hold(F().Guard);
      F().Registered = cb;
    }
    F().Record("init_callback", 0, cb ? "set" : "null", nullptr);
    return 0;
  };
  a.open_comm_port = [](uint32_t ch, const char* port, const char* control, uint32_t rate, char* b) {
    return F().Record("open_comm_port", ch, S(port) + "," + S(control) + "," + N(rate), b);
  };
  a.close_comm_port = [](uint32_t ch, char* b) { return F().Record("close_comm_port", ch, "", b); };
  a.boot_target = [](uint32_t ch, const char* file, ControlSignals* s, char* b) {
    return F().Record("boot_target", ch, S(file) + (s ? ",signals" : ",null"), b);
  };
  // The length is the little-endian pair at bytes 28 and 29: 0x10 and 0x02 give 0x0210, logged as
  // 528. Only one byte is read for the chipset, at 48, so an image that is not null needs at least
  // 49 bytes.
  a.boot_bin_target = [](uint32_t ch, const uint8_t* image, ControlSignals*, char* b) {
    // The image's chipset word and length word tell the rows apart.
    uint32_t chipset = image ? image[48] : 0, length = image ? image[28] | (image[29] << 8) : 0;
    return F().Record("boot_bin_target", ch, "chipset " + N(chipset) + ",length " + N(length), b);
  };
  a.set_get_control_signal = [](uint32_t ch, ControlSignals* s, const char*) {
    return F().Record("set_get_control_signal", ch, s ? N(s->DtrAction) + "," + N(s->RtsAction) : "null", nullptr);
  };
  a.download_fls_file = [](uint32_t ch, const char* f, char* b) { return F().Record("download_fls_file", ch, S(f), b); };
  a.download_eep_file = [](uint32_t ch, const char* f, uint8_t t, char* b) {
    return F().Record("download_eep_file", ch, S(f) + "," + N(t), b);
  };
  a.download_dffs_file = [](uint32_t ch, const char* f, uint8_t p, char* b) {
    return F().Record("download_dffs_file", ch, S(f) + "," + N(p), b);
  };
  a.download_cust_file = [](uint32_t ch, const char* f, char* b) {
    return F().Record("download_cust_file", ch, S(f), b);
  };
  a.update_static_eeprom = [](uint32_t ch, const char* dep, const char* prefix, const char* ref, char* b) {
    return F().Record("update_static_eeprom", ch, S(dep) + "," + S(prefix) + "," + S(ref), b);
  };
  a.upload_bin_image = [](uint32_t ch, uint32_t start, uint32_t len, const char* f, uint8_t h, char* b) {
    return F().Record("upload_bin_image", ch, N(start) + "," + N(len) + "," + S(f) + "," + N(h), b);
  };
  a.download_bin_image = [](uint32_t ch, uint32_t start, uint32_t len, uint32_t off, const char* f, const char* h,
                            char* b) {
    return F().Record("download_bin_image", ch, N(start) + "," + N(len) + "," + N(off) + "," + S(f) + "," + S(h), b);
  };
  a.erase_image = [](uint32_t ch, uint32_t start, uint32_t len, uint8_t reread, char* b) {
    return F().Record("erase_image", ch, N(start) + "," + N(len) + "," + N(reread), b);
  };
  a.abort_process = [](uint32_t ch, char* b) { return F().Record("abort_process", ch, "", b); };
  a.start_AT_mode = [](uint32_t ch, char* b) { return F().Record("start_AT_mode", ch, "", b); };
  a.stop_AT_mode = [](uint32_t ch, char* b) { return F().Record("stop_AT_mode", ch, "", b); };
  // The text is built from pointer and length, so the data needs no terminator and zero bytes in
  // it are kept.
  a.AT_send = [](uint32_t ch, const uint8_t* d, uint32_t n, char* b) {
    return F().Record("AT_send", ch, std::string(reinterpret_cast<const char*>(d), n), b);
  };
}

// This body runs before Saved puts the real table back, so engine calls must have ended by then: a
// fake function called now would find Current null.
FakeEngine::~FakeEngine() { Current = nullptr; }

int32_t FakeEngine::Record(const std::string& name, uint32_t channel, const std::string& args, char* buffer) {
  std::lock_guard<std::mutex> hold(Guard);
  // Logged before the refusal is looked up, so refused calls show in Calls, Jobs and Count too.
  Log.push_back({name, channel, args});
  auto it = Refusals.find(name);
  // A used-up refusal stays in the map with 0 and counts as none. After Refuse("boot_target", "x",
  // 2) two calls fail, on whichever channels they come, and the third returns DL_OK.
  if (it == Refusals.end() || it->second.Times == 0) return DL_OK;
  --it->second.Times;
  if (buffer) {
    // The caller's buffer must hold ZELK_STATUS_BUFFER_SIZE bytes: strncpy fills the unused rest
    // with zeros, and cuts a longer reason without ending it, hence the zero set below.
    std::strncpy(buffer, it->second.Reason.c_str(), ZELK_STATUS_BUFFER_SIZE - 1);
    buffer[ZELK_STATUS_BUFFER_SIZE - 1] = 0;
  }
  return DL_ERROR;
}

// Returns a copy, so a test can walk the log without the lock while other threads go on calling.
std::vector<FakeCall> FakeEngine::Calls() const {
  std::lock_guard<std::mutex> hold(Guard);
  return Log;
}

std::vector<std::string> FakeEngine::Jobs(uint32_t channel) const {
  std::vector<std::string> out;
  for (const FakeCall& c : Calls())
    if (c.Channel == channel && IsJob(c.Name)) out.push_back(c.Text());
  return out;
}

std::string FakeEngine::LastJob(uint32_t channel) const {
  auto jobs = Jobs(channel);
  return jobs.empty() ? "" : jobs.back();
}

// Counts over all channels, and calls that are not jobs as well.
size_t FakeEngine::Count(const std::string& name) const {
  size_t n = 0;
  for (const FakeCall& c : Calls()) n += c.Name == name;
  return n;
}

// Refusals and the registered callback stay as they are.
void FakeEngine::ClearCalls() {
  std::lock_guard<std::mutex> hold(Guard);
  Log.clear();
}

void FakeEngine::Refuse(const std::string& name, const std::string& reason, int times) {
  std::lock_guard<std::mutex> hold(Guard);
  // Replaces an earlier refusal of the same function, with whatever count it had left; a count of
  // 0 cancels it.
  Refusals[name] = {reason, times};
}

StatusCallback FakeEngine::Callback() const {
  std::lock_guard<std::mutex> hold(Guard);
  return Registered;
}

void FakeEngine::Fire(uint8_t channel, StatusCode code, const std::string& text) const {
  // Callback() has released Guard when it returns, so the status callback may call engine
  // functions without a deadlock.
  StatusCallback cb = Callback();
  if (!cb) return;
  // The join keeps the text alive while the callback reads it, and its effects are in place when
  // Fire returns. A callback that waited for the calling thread would hang here.
  std::thread([cb, channel, code, text] { cb(channel, code, text.c_str()); }).join();
}

bool WaitFor(const std::function<bool()>& condition, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Tested after events have run and before the clock is read, so even a time of 0 gives the
    // condition one chance.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    QThread::msleep(1);
  }
}
