// Several engines at once: two copies of the library in one process, and engines in two processes,
// each take their own instance (seen through the loop-mutex index files they hold).
#include <gtest/gtest.h>

#include <spawn.h>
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

TEST(EngineInstances, TwoCopiesInOneProcessTakeDifferentInstances) {
  ScopedRuntimeDir runtime;
  TempDir libs;
  EngineCopy a(libs.path(), "libZelkEngine_a.so");
  EngineCopy b(libs.path(), "libZelkEngine_b.so");
  a.load();
  b.load();
  EXPECT_TRUE(lock_file_held(runtime.file("ZQYLoop_0.lock")));
  EXPECT_TRUE(lock_file_held(runtime.file("ZQYLoop_1.lock")));
  EXPECT_FALSE(lock_file_held(runtime.file("ZQYLoop_2.lock")));

  a.unload();
  EXPECT_FALSE(lock_file_held(runtime.file("ZQYLoop_0.lock"))) << "dlclose really unloads the engine";
  a.load();
  EXPECT_TRUE(lock_file_held(runtime.file("ZQYLoop_0.lock"))) << "a new engine takes the freed instance";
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
  EXPECT_TRUE(lock_file_held(runtime.file("ZQYLoop_1.lock")));

  other.stop();  // its instance goes with its process
  EXPECT_FALSE(lock_file_held(runtime.file("ZQYLoop_0.lock")));
  mine.unload();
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
