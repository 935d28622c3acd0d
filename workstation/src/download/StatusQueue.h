// The hand-over of the engine's statuses to the GUI thread. The engine calls DllStatusCallback on
// its worker thread (or on the GUI thread inside an exported call); the callback only copies the
// status into a mutex-guarded queue and posts a wake-up that carries no data. The queue's owner
// lives as long as the application; on the GUI thread it hands each status, in the order the engine
// sent them, to the download window attached to it, or drops it when none is.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <QObject>

#include "ZelkEngine.h"

// One status as the engine gave it, its text copied.
struct TDllStatus {
  int32_t Channel = 0;
  int32_t Code = 0;
  std::string Text;
};

// What receives the statuses on the GUI thread.
class TDllStatusSink {
 public:
  virtual ~TDllStatusSink() = default;
  virtual void OnDllStatus(const TDllStatus& status) = 0;
};

class TStatusHandOver : public QObject {
 public:
  // The one instance; made on the GUI thread by the first download window and never freed, so a
  // callback that comes late (even while the program exits) finds it whole.
  static TStatusHandOver& Instance();
  // The instance when it has been made, else null (the callback's view).
  static TStatusHandOver* Existing();

  // Any thread: queue a copy of the status; without a sink it is dropped at once.
  void Push(uint8_t channel, int32_t code, const char* text);

  // GUI thread. A window attaches when it is made and detaches before it is destroyed; detaching
  // drops what is still queued.
  void Attach(TDllStatusSink* sink);
  void Detach(TDllStatusSink* sink);
  // Drops the queued statuses of one channel (those of a job that was just aborted).
  void DropChannel(int32_t channel);
  // Hands every queued status to the sink, one at a time.
  void Drain();
  // The most statuses that stood queued at once since the last reset (for the benchmarks).
  size_t PeakBacklog();
  void ResetPeakBacklog();

 protected:
  bool event(QEvent* event) override;

 private:
  TStatusHandOver() = default;
  std::mutex Guard;
  std::deque<TDllStatus> Queue;
  TDllStatusSink* Sink = nullptr;
  bool WakePending = false;
  size_t Peak = 0;
};

// The status callback registered with the engine.
void DllStatusCallback(uint8_t channel, StatusCode code, const char* text);
