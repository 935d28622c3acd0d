// The hand-over of the engine's statuses to the GUI thread.
#include "StatusQueue.h"

#include <algorithm>
#include <atomic>

#include <QCoreApplication>
#include <QEvent>

#include "RaceCheck.h"

namespace {

const QEvent::Type WakeEvent = static_cast<QEvent::Type>(QEvent::User + 0x100);
std::atomic<TStatusHandOver*> TheInstance{nullptr};

}  // namespace

TStatusHandOver& TStatusHandOver::Instance() {
  TStatusHandOver* existing = TheInstance.load();
  if (existing) return *existing;
  // Made once, never freed: a status may arrive at any time until the engine is unloaded.
  static TStatusHandOver* made = [] {
    auto* h = new TStatusHandOver();
    TheInstance.store(h);
    return h;
  }();
  return *made;
}

TStatusHandOver* TStatusHandOver::Existing() { return TheInstance.load(); }

void TStatusHandOver::Push(uint8_t channel, int32_t code, const char* text) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(Guard);
    if (!Sink) return;
    Queue.push_back(TDllStatus{channel, code, text ? text : ""});
    Peak = std::max(Peak, Queue.size());
    wake = !WakePending;
    WakePending = true;
    // Posted under the lock: a sink detaching meanwhile cannot leave the application without its
    // event loop between the check and the post.
    if (wake) {
      // Made on this thread and read on the GUI thread once Qt's own queue has passed it on.
      auto* wakeUp = new QEvent(WakeEvent);
      RaceCheckRelease(wakeUp);
      QCoreApplication::postEvent(this, wakeUp);
    }
  }
}

void TStatusHandOver::Attach(TDllStatusSink* sink) {
  std::lock_guard<std::mutex> hold(Guard);
  Sink = sink;
  Queue.clear();
}

void TStatusHandOver::Detach(TDllStatusSink* sink) {
  std::lock_guard<std::mutex> hold(Guard);
  if (Sink != sink) return;
  Sink = nullptr;
  Queue.clear();
}

size_t TStatusHandOver::PeakBacklog() {
  std::lock_guard<std::mutex> hold(Guard);
  return Peak;
}

void TStatusHandOver::ResetPeakBacklog() {
  std::lock_guard<std::mutex> hold(Guard);
  Peak = Queue.size();
}

void TStatusHandOver::DropChannel(int32_t channel) {
  std::lock_guard<std::mutex> hold(Guard);
  std::erase_if(Queue, [channel](const TDllStatus& s) { return s.Channel == channel; });
}

void TStatusHandOver::Drain() {
  size_t budget;
  {
    std::lock_guard<std::mutex> hold(Guard);
    WakePending = false;
    // What came before this wake-up; later statuses have a wake-up of their own, so a flood of
    // statuses cannot hold the GUI thread here.
    budget = Queue.size();
  }
  for (; budget > 0; --budget) {
    TDllStatus status;
    TDllStatusSink* sink;
    {
      std::lock_guard<std::mutex> hold(Guard);
      if (!Sink || Queue.empty()) return;
      status = std::move(Queue.front());
      Queue.pop_front();
      sink = Sink;
    }
    // One at a time: a handler that lets events run (a modal box) drains the later ones in order.
    sink->OnDllStatus(status);
  }
}

bool TStatusHandOver::event(QEvent* e) {
  RaceCheckAcquire(e);
  if (e->type() != WakeEvent) return QObject::event(e);
  Drain();
  return true;
}

void DllStatusCallback(uint8_t channel, StatusCode code, const char* text) {
  TStatusHandOver* h = TStatusHandOver::Existing();
  if (h) h->Push(channel, static_cast<int32_t>(code), text);
}
