// Several engines at once: two copies of the library in one process, and engines in two processes,
// each take their own instance slot (seen in the shared block, the mailslot sockets and the
// loop-mutex index files they hold); a crashed engine's slot goes with the last live engine.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ZelkEngine.h"
#include "engine_env.h"

extern char** environ;

using enginetest::EngineCopy;
using enginetest::lock_file_held;
using enginetest::ScopedRuntimeDir;
using enginetest::TempDir;
using enginetest::wait_until;

namespace {

// Run as a child with ZELK_TEST_HOLD_ENGINE set: load an engine (in the runtime folder the parent
// gave) and hold it until the parent closes our stdin.
struct ChildRole {
  ChildRole() {
    if (!std::getenv("ZELK_TEST_HOLD_ENGINE")) return;
    if (!dlopen(enginetest::built_library().c_str(), RTLD_NOW | RTLD_LOCAL)) std::exit(2);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    std::exit(0);
  }
} TheChildRole;

// Another process with its own engine, alive until stop().
class EngineProcess {
public:
  explicit EngineProcess(const std::string& runtime_dir) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (s.rfind("ZELK_RUNTIME_DIR=", 0) == 0) continue;
      env_strings.push_back(s);
    }
    env_strings.push_back("ZELK_RUNTIME_DIR=" + runtime_dir);
    env_strings.push_back("ZELK_TEST_HOLD_ENGINE=1");
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    if (posix_spawn(&Pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()) != 0) Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    Stdin = fds[1];
  }
  ~EngineProcess() { stop(); }
  bool started() const { return Pid > 0; }
  void crash() {
    if (Pid > 0) kill(Pid, SIGKILL);
    stop();
  }
  void stop() {
    if (Stdin >= 0) close(Stdin);
    Stdin = -1;
    if (Pid > 0) waitpid(Pid, nullptr, 0);
    Pid = -1;
  }

private:
  pid_t Pid = -1;
  int Stdin = -1;
};

// The slot bitmap of the shared block, as 64 bits (slot 0 first).
uint64_t slots(const ScopedRuntimeDir& runtime) {
  uint8_t block[9] = {};
  FILE* f = std::fopen(runtime.file("ZELK_MailSlot_SharedMemory").c_str(), "rb");
  if (!f) return 0;
  const size_t n = std::fread(block, 1, 9, f);
  std::fclose(f);
  if (n != 9) return 0;
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | block[i];
  return bits;
}
constexpr uint64_t slot_bit(int n) { return 1ull << (63 - n); }

bool socket_exists(const ScopedRuntimeDir& runtime, int slot) {
  struct stat st{};
  return stat(runtime.file("ZelkEngine" + std::to_string(slot)).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST(EngineInstances, TwoCopiesInOneProcessTakeDifferentInstances) {
  ScopedRuntimeDir runtime;
  TempDir libs;
  EngineCopy a(libs.path(), "libZelkEngine_a.so");
  EngineCopy b(libs.path(), "libZelkEngine_b.so");
  a.load();
  b.load();
  EXPECT_EQ(slots(runtime), slot_bit(0) | slot_bit(1));
  EXPECT_TRUE(socket_exists(runtime, 0));
  EXPECT_TRUE(socket_exists(runtime, 1));
  EXPECT_TRUE(lock_file_held(runtime.file("ZQYLoop_0.lock")));
  EXPECT_TRUE(lock_file_held(runtime.file("ZQYLoop_1.lock")));
  EXPECT_FALSE(lock_file_held(runtime.file("ZQYLoop_2.lock")));

  a.unload();
  EXPECT_FALSE(lock_file_held(runtime.file("ZQYLoop_0.lock"))) << "dlclose really unloads the engine";
  EXPECT_EQ(slots(runtime), slot_bit(1));
  EXPECT_FALSE(socket_exists(runtime, 0));
  a.load();
  EXPECT_EQ(slots(runtime), slot_bit(0) | slot_bit(1)) << "a new engine takes the freed slot";
  EXPECT_TRUE(lock_file_held(runtime.file("ZQYLoop_0.lock")));
  b.unload();
  a.unload();
  EXPECT_FALSE(lock_file_held(runtime.file("ZQYLoop_1.lock")));
}

TEST(EngineInstances, EnginesInTwoProcessesTakeDifferentInstances) {
  ScopedRuntimeDir runtime;
  EngineProcess other(runtime.path());
  ASSERT_TRUE(other.started());
  ASSERT_TRUE(wait_until([&] { return lock_file_held(runtime.file("ZQYLoop_0.lock")); }));

  TempDir libs;
  EngineCopy mine(libs.path());
  mine.load();
  EXPECT_EQ(slots(runtime), slot_bit(0) | slot_bit(1));
  EXPECT_TRUE(lock_file_held(runtime.file("ZQYLoop_1.lock")));

  other.stop();  // an orderly end: its slot and its loop index are freed
  EXPECT_EQ(slots(runtime), slot_bit(1));
  EXPECT_FALSE(lock_file_held(runtime.file("ZQYLoop_0.lock")));
  mine.unload();
}

// A process that dies without unloading leaves its slot taken while other engines keep the block,
// as the system's shared memory would; once the last engine is gone the next one starts afresh.
TEST(EngineInstances, ACrashedEnginesSlotIsFreedWhenTheLastLiveEngineGoes) {
  ScopedRuntimeDir runtime;
  EngineProcess crashing(runtime.path());
  ASSERT_TRUE(crashing.started());
  ASSERT_TRUE(wait_until([&] { return (slots(runtime) & slot_bit(0)) != 0; }));
  TempDir libs;
  EngineCopy b(libs.path(), "libZelkEngine_b.so");
  b.load();
  crashing.crash();
  EngineCopy c(libs.path(), "libZelkEngine_c.so");
  c.load();
  EXPECT_EQ(slots(runtime), slot_bit(0) | slot_bit(1) | slot_bit(2));
  c.unload();
  b.unload();
  EngineCopy d(libs.path(), "libZelkEngine_d.so");
  d.load();
  EXPECT_EQ(slots(runtime), slot_bit(0));
  EXPECT_TRUE(socket_exists(runtime, 0)) << "the stale socket of the crashed engine was replaced";
}

TEST(EngineInstances, RepeatedLoadAndUnloadOfACopy) {
  ScopedRuntimeDir runtime;
  TempDir libs;
  EngineCopy copy(libs.path());
  for (int i = 0; i < 20; ++i) {
    copy.load();
    ASSERT_TRUE(lock_file_held(runtime.file("ZQYLoop_0.lock")));
    copy.unload();
    ASSERT_FALSE(lock_file_held(runtime.file("ZQYLoop_0.lock")));
  }
}

}  // namespace
