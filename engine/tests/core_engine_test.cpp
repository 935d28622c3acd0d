// The engine core on its own: load and unload, the worker's sleep and wake, lock fairness while the
// worker is busy, unloading during a pass, the status path and the texts of system errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core.h"
#include "core_test_hooks.h"
#include "debugchan.h"
#include "engine_env.h"
#include "os/runtime.h"

using enginetest::ScopedRuntimeDir;
using enginetest::wait_until;

namespace {

class EngineCore : public ::testing::Test {
protected:
  void SetUp() override {
    CoreTest.PassProbe = nullptr;
    CoreTest.LayersExitProbe = nullptr;
    CoreTest.UnloadWaitMs = 5000;
  }
  void TearDown() override {
    CoreTest.PassProbe = nullptr;
    engine_unload();
    CoreTest.LayersExitProbe = nullptr;
  }
  ScopedRuntimeDir Runtime;
};

TEST_F(EngineCore, LoadSetsTheDefaults) {
  engine_load();
  ASSERT_NE(Engine, nullptr);
  EXPECT_EQ(Engine->WaitMode.load(), DL_MODE_BLOCKING);
  EXPECT_EQ(Engine->Callback.load(), &dl_status_nop);
  EXPECT_EQ(Engine->FileFunctions.load(), nullptr);
  EXPECT_EQ(Engine->StopFlag.load(), STOP_RUNNING);
  EXPECT_EQ(Engine->OpenPortCount.load(), 0);
  EXPECT_EQ(Engine->LayersInitialised, 1u);
  EXPECT_TRUE(Engine->WorkerRunning.load());
  const uint8_t caps[9] = {1, 8, 1, 0, 0, 1, 0, 1, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Engine->HostCapabilities[i].load(), caps[i]) << "byte " << i;
  // FlashCfi.ini is looked for beside the file that holds the engine (here the test program).
  const std::string self = os_module_path(reinterpret_cast<const void*>(&engine_load));
  EXPECT_EQ(Engine->FlashCfiPath, self.substr(0, self.rfind('/')) + "/FlashCfi.ini");
  engine_unload();
  EXPECT_EQ(Engine, nullptr);
}

TEST_F(EngineCore, InstanceNumberIsTheSlotOrElseTheFirstFreeLoopMutexIndex) {
  engine_load();
  EXPECT_EQ(Engine->InstanceNumber.load(), 0);
  EXPECT_EQ(dbg_slot(), 0);
  EXPECT_TRUE(enginetest::lock_file_held(Runtime.file("ZQYLoop_0.lock")));
  engine_unload();
  EXPECT_FALSE(enginetest::lock_file_held(Runtime.file("ZQYLoop_0.lock")));

  // Every slot is held by engines that stay, and another engine holds loop indexes 0 and 1.
  enginetest::write_file(Runtime.file("ZELK_MailSlot_SharedMemory"), std::string(9, '\xFF'));
  const int block = open(Runtime.file("ZELK_MailSlot_SharedMemory").c_str(), O_RDONLY);
  ASSERT_GE(block, 0);
  ASSERT_EQ(flock(block, LOCK_SH), 0);
  NamedObjectLock other0, other1;
  ASSERT_EQ(other0.take("Local\\ZQYLoop_0"), NamedObjectLock::Taken);
  ASSERT_EQ(other1.take("Local\\ZQYLoop_1"), NamedObjectLock::Taken);
  engine_load();
  EXPECT_EQ(dbg_slot(), -1);
  EXPECT_EQ(Engine->InstanceNumber.load(), 2);
  EXPECT_EQ(Engine->LoopMutexIndex, 2u);
  EXPECT_TRUE(Engine->WorkerRunning.load()) << "an engine without a slot still loads";
  engine_unload();
  close(block);
}

TEST_F(EngineCore, WorkerSleepsWhenIdleAndWakesOnDlWakeWorker) {
  engine_load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Engine->PassCount.load(), 0u) << "no pass before anything wakes the worker";

  dl_wake_worker();
  ASSERT_TRUE(wait_until([] { return Engine->PassCount.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Engine->PassCount.load(), 1u) << "with every channel idle one pass, then sleep";

  dl_wake_worker();
  ASSERT_TRUE(wait_until([] { return Engine->PassCount.load() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Engine->PassCount.load(), 2u);
}

std::atomic<bool> KeepBusy{false};
void busy_pass() {
  if (KeepBusy) Engine->AllIdleFlag = 0;
}

// While the worker polls without pause, a caller that asks for LoopMutex gets it on the worker's
// next release, not after an unbounded run of passes.
TEST_F(EngineCore, CallerGetsTheLockWithinAFewPassesWhileTheWorkerIsBusy) {
  engine_load();
  KeepBusy = true;
  CoreTest.PassProbe = &busy_pass;
  dl_wake_worker();
  ASSERT_TRUE(wait_until([] { return Engine->PassCount.load() > 100; }));
  // A request is served after the pass that runs and at most one more; a thread that is preempted
  // before it asks is no unfairness, so a few outliers are allowed.
  int served_soon = 0;
  for (int i = 0; i < 200; ++i) {
    const uint64_t asked = Engine->PassCount.load();
    Engine->LoopMutex.lock();
    const uint64_t got = Engine->PassCount.load();
    Engine->LoopMutex.unlock();
    if (got - asked <= 2) ++served_soon;
  }
  EXPECT_GE(served_soon, 190);
  KeepBusy = false;
}

TEST_F(EngineCore, LoopMutexIsRecursive) {
  engine_load();
  Engine->LoopMutex.lock();
  Engine->LoopMutex.lock();
  EXPECT_TRUE(Engine->LoopMutex.held_by_me());
  Engine->LoopMutex.unlock();
  EXPECT_TRUE(Engine->LoopMutex.held_by_me());
  Engine->LoopMutex.unlock();
  EXPECT_FALSE(Engine->LoopMutex.held_by_me());
}

// A pass that a test holds open, and the order in which the pass and the layer exits end.
std::atomic<bool> HoldPass{false};
std::atomic<bool> InPass{false};
std::atomic<bool> PassLeft{false};
std::atomic<bool> ExitsRan{false};
std::atomic<bool> ExitsRanDuringPass{false};
void held_pass() {
  if (!HoldPass) return;
  InPass = true;
  while (HoldPass) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  PassLeft = true;
}
void exits_probe() {
  ExitsRan = true;
  if (!PassLeft) ExitsRanDuringPass = true;
}

void reset_pass_flags() {
  HoldPass = true;
  InPass = PassLeft = ExitsRan = ExitsRanDuringPass = false;
}

TEST_F(EngineCore, UnloadWhileAPassRunsWaitsForThePassBeforeTheExits) {
  reset_pass_flags();
  engine_load();
  CoreTest.PassProbe = &held_pass;
  CoreTest.LayersExitProbe = &exits_probe;
  dl_wake_worker();
  ASSERT_TRUE(wait_until([] { return InPass.load(); }));

  std::atomic<bool> unloaded{false};
  std::thread unloader([&] {
    engine_unload();
    unloaded = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well past two 55 ms waits
  EXPECT_FALSE(unloaded.load());
  EXPECT_FALSE(ExitsRan.load());
  HoldPass = false;
  unloader.join();
  EXPECT_TRUE(unloaded.load());
  EXPECT_TRUE(ExitsRan.load());
  EXPECT_FALSE(ExitsRanDuringPass.load());
  EXPECT_EQ(Engine, nullptr);
}

TEST_F(EngineCore, AWorkerThatDoesNotEndIsLeftAloneAndTheLayersAreNotExited) {
  reset_pass_flags();
  engine_load();
  CoreTest.PassProbe = &held_pass;
  CoreTest.LayersExitProbe = &exits_probe;
  CoreTest.UnloadWaitMs = 50;
  dl_wake_worker();
  ASSERT_TRUE(wait_until([] { return InPass.load(); }));
  engine_unload();
  EXPECT_FALSE(ExitsRan.load());
  EngineState* stuck = Engine;
  ASSERT_NE(stuck, nullptr) << "the state the worker still uses is kept";

  HoldPass = false;
  ASSERT_TRUE(wait_until([&] { return stuck->StopFlag.load() == STOP_DONE; }));
  // A later load replaces the abandoned engine once its worker has ended.
  CoreTest.UnloadWaitMs = 5000;
  engine_load();
  EXPECT_TRUE(ExitsRan.load()) << "the abandoned engine's layers are exited once its worker has ended";
  ASSERT_NE(Engine, nullptr);
  EXPECT_EQ(Engine->StopFlag.load(), STOP_RUNNING);
  EXPECT_TRUE(Engine->WorkerRunning.load());
}

std::atomic<bool> UnloadFromWorker{false};
std::atomic<bool> UnloadReturned{false};
void unloading_pass() {
  if (!UnloadFromWorker.exchange(false)) return;
  engine_unload();  // as exit() called inside a status callback would
  UnloadReturned = true;
}

TEST_F(EngineCore, UnloadOnTheWorkerThreadDoesNotWaitForItself) {
  UnloadReturned = false;
  UnloadFromWorker = true;
  CoreTest.UnloadWaitMs = 60000;
  engine_load();
  EngineState* e = Engine;
  CoreTest.PassProbe = &unloading_pass;
  CoreTest.LayersExitProbe = &exits_probe;
  ExitsRan = false;
  dl_wake_worker();
  ASSERT_TRUE(wait_until([] { return UnloadReturned.load(); }));
  ASSERT_TRUE(wait_until([&] { return e->StopFlag.load() == STOP_DONE; }));
  EXPECT_FALSE(ExitsRan.load());
  CoreTest.UnloadWaitMs = 5000;
  engine_load();
  ASSERT_NE(Engine, nullptr);
  EXPECT_EQ(Engine->StopFlag.load(), STOP_RUNNING);
}

TEST_F(EngineCore, AWorkerThatCouldNotStartIsRecorded) {
  CoreTest.FailWorkerStart = true;
  engine_load();
  ASSERT_NE(Engine, nullptr);
  EXPECT_FALSE(Engine->WorkerRunning.load());
  engine_unload();  // nothing to wait for or join
  EXPECT_EQ(Engine, nullptr);
  engine_load();
  EXPECT_TRUE(Engine->WorkerRunning.load());
}

TEST_F(EngineCore, RepeatedLoadAndUnloadLeavesNoThreadBehind) {
  for (int i = 0; i < 20; ++i) {
    engine_load();
    dl_wake_worker();
    engine_unload();
  }
  EXPECT_EQ(Engine, nullptr);
}

struct Seen {
  int calls = 0;
  uint8_t channel = 0;
  StatusCode code = 99;
  std::string text;
};
Seen LastStatus;
void record_status(uint8_t channel, StatusCode code, const char* text) {
  ++LastStatus.calls;
  LastStatus.channel = channel;
  LastStatus.code = code;
  LastStatus.text = text;
}

TEST_F(EngineCore, StatusReportReachesTheCallbackOrNothing) {
  engine_load();
  LastStatus = {};
  status_report(7, DL_STATUS_MESSAGE, "hello");  // the no-op callback after loading
  EXPECT_EQ(LastStatus.calls, 0);
  Engine->Callback = &record_status;
  status_report(7, DL_STATUS_MESSAGE, "hello");
  EXPECT_EQ(LastStatus.calls, 1);
  EXPECT_EQ(LastStatus.channel, 7);
  EXPECT_EQ(LastStatus.code, DL_STATUS_MESSAGE);
  EXPECT_EQ(LastStatus.text, "hello");
  Engine->Callback = nullptr;
  status_report(7, DL_STATUS_DONE, "");
  EXPECT_EQ(LastStatus.calls, 1);
}

TEST(OsErrorText, SystemTextLow16BitsAndUnknownCodes) {
  const struct {
    uint32_t code;
    std::string text;
  } cases[] = {
      {2, "No such file or directory"},
      {0x10002, "No such file or directory"},
      {13, "Permission denied"},
      {4000, "Unknown OS API error code: 4000"},
      {0xFFFFFFFFu, "Unknown OS API error code: 65535"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(os_error_text(c.code)), c.text) << c.code;
    EXPECT_EQ(os_error_text(c.code), dl_message_buffer());
  }
}

TEST(Allocation, AllocAndFree) {
  void* block = dl_alloc(64);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 64);
  dl_free(block);
  dl_free(nullptr);
}

// The end of blocking jobs per channel: a waiter is released by its own channel's job end, and by
// a replacement, never by another channel's end.
TEST_F(EngineCore, BlockingWaitEndsOnItsOwnChannelOnly) {
  engine_load();
  const uint32_t t3 = dl_job_begin(3);
  const uint32_t t5 = dl_job_begin(5);
  std::atomic<int> outcome{-1};
  std::thread waiter([&] { outcome = static_cast<int>(dl_wait_job_end(3, t3)); });
  dl_signal_done(5);
  EXPECT_EQ(dl_wait_job_end(5, t5), JobWait::Ended);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(outcome.load(), -1) << "channel 5's end does not release channel 3's wait";
  dl_signal_done(3);
  waiter.join();
  EXPECT_EQ(outcome.load(), static_cast<int>(JobWait::Ended));

  const uint32_t again = dl_job_begin(3);
  std::thread replaced([&] { outcome = static_cast<int>(dl_wait_job_end(3, again)); });
  dl_job_replaced(3);  // an abort
  replaced.join();
  EXPECT_EQ(outcome.load(), static_cast<int>(JobWait::Replaced));

  const uint32_t old_job = dl_job_begin(4);
  dl_job_begin(4);  // a reset that replaces the job
  EXPECT_EQ(dl_wait_job_end(4, old_job), JobWait::Replaced);
}

}  // namespace

namespace {

// A blocking export's thread as unload ends its wait: it holds its BlockedCall from the start of
// its job until `way_out` has passed after the wait (a thread the scheduler put aside).
void blocked_caller(EngineState* e, std::chrono::milliseconds way_out, std::atomic<bool>* waiting,
                    std::atomic<bool>* left) {
  BlockedCall blocked;
  uint32_t ticket;
  {
    LoopLock lock(e->LoopMutex);
    ticket = dl_job_begin(2);
    blocked.hold(e);
  }
  *waiting = true;
  EXPECT_EQ(dl_wait_job_end(2, ticket), JobWait::EngineStopped);
  std::this_thread::sleep_for(way_out);
  *left = true;
}

TEST_F(EngineCore, UnloadFreesNothingWhileABlockedCallIsOnItsWayOut) {
  engine_load();
  std::atomic<bool> waiting{false}, left{false};
  std::thread caller(blocked_caller, Engine, std::chrono::milliseconds(60), &waiting, &left);
  ASSERT_TRUE(wait_until([&] { return waiting.load(); }));
  engine_unload();
  EXPECT_TRUE(left.load()) << "the engine was freed under a blocked call";
  EXPECT_EQ(Engine, nullptr);
  caller.join();

  // One that does not leave in time keeps the engine, which a later load replaces.
  engine_load();
  CoreTest.LayersExitProbe = &exits_probe;
  ExitsRan = false;
  CoreTest.UnloadWaitMs = 30;
  waiting = left = false;
  std::thread slow(blocked_caller, Engine, std::chrono::milliseconds(150), &waiting, &left);
  ASSERT_TRUE(wait_until([&] { return waiting.load(); }));
  engine_unload();
  EXPECT_FALSE(left.load());
  EXPECT_NE(Engine, nullptr);
  EXPECT_FALSE(ExitsRan.load());
  slow.join();
  CoreTest.UnloadWaitMs = 5000;
  engine_load();
  EXPECT_TRUE(ExitsRan.load());
  ASSERT_NE(Engine, nullptr);
  EXPECT_EQ(Engine->StopFlag.load(), STOP_RUNNING);
}

}  // namespace
