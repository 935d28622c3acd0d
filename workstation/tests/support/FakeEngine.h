// An engine for the download window's tests, behind the engine seam: it records every call with its
// arguments, answers each function with a scripted result (DL_OK unless told) and reason, keeps the
// registered status callback, and fires statuses through it from a thread of its own, as the
// engine's worker does.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "EngineApi.h"
#include "WsTest.h"

struct FakeCall {
  std::string Name;   // the export's name without "ZELK_DL_"
  uint32_t Channel;   // 0 for the functions without a channel
  std::string Args;   // the other arguments, comma-separated
  std::string Text() const { return Name + "(" + Args + ")"; }
};

class FakeEngine {
 public:
  // Installs the fake for the scope (the real table comes back at its end).
  FakeEngine();
  ~FakeEngine();

  std::vector<FakeCall> Calls() const;
  // The job calls of one channel (boot, downloads, update, upload, erase, reset, end of process),
  // each as "name(args)".
  std::vector<std::string> Jobs(uint32_t channel) const;
  size_t JobCount(uint32_t channel) const { return Jobs(channel).size(); }
  std::string LastJob(uint32_t channel) const;
  size_t Count(const std::string& name) const;
  void ClearCalls();

  // The next calls of a function return this result and write the reason into the buffer.
  void Refuse(const std::string& name, const std::string& reason, int times = 1);
  // set_dll_parameter(id, ...) returns this.
  std::map<uint32_t, int32_t> ParameterResult;

  // A status through the registered callback, called on a new thread and joined.
  void Fire(uint8_t channel, StatusCode code, const std::string& text = "") const;
  StatusCallback Callback() const;

  static FakeEngine* Current;
  // For the fake's functions.
  int32_t Record(const std::string& name, uint32_t channel, const std::string& args, char* buffer);
  mutable std::mutex Guard;
  StatusCallback Registered = nullptr;

 private:
  ScopedEngineApi Saved;
  std::vector<FakeCall> Log;
  struct Refusal {
    std::string Reason;
    int Times;
  };
  std::map<std::string, Refusal> Refusals;
};

// Runs the event loop until the condition holds or the time (real milliseconds) runs out.
bool WaitFor(const std::function<bool()>& condition, int ms = 10000);
