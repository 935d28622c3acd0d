// A runtime folder that is not safe (another owner, a mode that lets others write, a link, a world-
// writable $XDG_RUNTIME_DIR): the engine uses nothing in it, says once on standard error why, and
// takes no instance, so that two processes never both run as the same instance.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core.h"
#include "debugchan.h"
#include "engine_env.h"
#include "os/runtime.h"

using enginetest::TempDir;

namespace {

constexpr uid_t NOBODY = 65534;

// What the code in between writes to standard error (file descriptor 2).
class StderrCapture {
public:
  StderrCapture() : File(Dir.file("stderr")) {
    std::fflush(stderr);
    Saved = dup(2);
    const int fd = open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { text(); }
  std::string text() {
    if (Saved >= 0) {
      std::fflush(stderr);
      dup2(Saved, 2);
      close(Saved);
      Saved = -1;
    }
    std::ifstream in(File);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

private:
  TempDir Dir;
  std::string File;
  int Saved = -1;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

void make_folder(const std::string& path, mode_t mode) {
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;  // past the umask
}

// Sets an environment variable for the object's lifetime (unsets it with a null value).
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : Name(name) {
    if (const char* old = std::getenv(name)) {
      Old = old;
      HadOld = true;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (HadOld) setenv(Name.c_str(), Old.c_str(), 1);
    else unsetenv(Name.c_str());
  }

private:
  std::string Name, Old;
  bool HadOld = false;
};

class RuntimeFolder : public ::testing::Test {
protected:
  void TearDown() override { engine_unload(); }
  TempDir Base;
};

TEST_F(RuntimeFolder, AnUnsafeFolderIsRefusedOnceOnStandardErrorAndTheEngineTakesNoInstance) {
  make_folder(Base.file("safe"), 0700);
  make_folder(Base.file("other-owner"), 0700);
  ASSERT_EQ(chown(Base.file("other-owner").c_str(), NOBODY, NOBODY), 0);
  make_folder(Base.file("others-write"), 0703);
  make_folder(Base.file("world-open"), 0777);
  make_folder(Base.file("group-writes"), 0770);
  ASSERT_EQ(symlink(Base.file("safe").c_str(), Base.file("link").c_str()), 0);
  enginetest::write_file(Base.file("plain-file"), "x");

  const struct {
    const char* name;
    const char* why;
    const char* looked_into;  // the folder that must stay empty
  } rows[] = {
      {"other-owner", "belongs to another user", "other-owner"},
      {"others-write", "is open to other users", "others-write"},
      {"world-open", "is open to other users", "world-open"},
      {"group-writes", "is open to other users", "group-writes"},
      {"link", "is a link", "safe"},
      {"plain-file", "is not a folder", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string folder = Base.file(row.name);
    ScopedEnv runtime("ZELK_RUNTIME_DIR", folder.c_str());
    StderrCapture err;
    engine_load();
    const std::vector<std::string> said = lines_of(err.text());
    ASSERT_NE(Engine, nullptr);
    ASSERT_EQ(said.size(), 1u) << "said once";
    EXPECT_NE(said[0].find("ZelkEngine: The runtime folder " + folder + " " + row.why), std::string::npos)
        << said[0];
    EXPECT_NE(said[0].find("no instance number"), std::string::npos) << said[0];
    EXPECT_EQ(Engine->InstanceNumber.load(), NO_INSTANCE_NUMBER);
    EXPECT_FALSE(Engine->LoopMutexName.held());
    EXPECT_EQ(dbg_slot(), -1);
    EXPECT_TRUE(Engine->WorkerRunning.load()) << "the engine still loads";
    if (row.looked_into) {
      EXPECT_TRUE(entries(Base.file(row.looked_into)).empty()) << "nothing made in it";
    }
    engine_unload();
  }

  // A safe folder is taken without a word.
  ScopedEnv runtime("ZELK_RUNTIME_DIR", Base.file("safe").c_str());
  StderrCapture err;
  engine_load();
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(Engine->InstanceNumber.load(), 0);
}

// Another process with its own engine in the same unsafe folder: before this one loads, it reports
// its instance number; it unloads when told.
TEST_F(RuntimeFolder, TwoProcessesInARefusedFolderDoNotBothTakeInstanceZero) {
  const std::string folder = Base.file("shared");
  make_folder(folder, 0777);
  ScopedEnv runtime("ZELK_RUNTIME_DIR", folder.c_str());

  int report[2], release[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    close(release[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    engine_load();
    const int32_t number = Engine ? Engine->InstanceNumber.load() : -1;
    if (write(report[1], &number, sizeof number) != sizeof number) _exit(2);
    char c;
    while (read(release[0], &c, 1) > 0) {
    }
    engine_unload();
    _exit(0);
  }
  close(report[1]);
  close(release[0]);
  int32_t other = -1;
  ASSERT_EQ(read(report[0], &other, sizeof other), static_cast<ssize_t>(sizeof other));
  close(report[0]);

  StderrCapture err;
  engine_load();
  err.text();
  const int32_t mine = Engine->InstanceNumber.load();
  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_FALSE(mine == 0 && other == 0) << "both processes run as instance 0";
  EXPECT_EQ(other, NO_INSTANCE_NUMBER);
  EXPECT_EQ(mine, NO_INSTANCE_NUMBER);
}

// In a safe folder whose every instance slot is held, an instance lock that cannot be taken at all
// (its file cannot be opened) gives no instance either, rather than the lock's index unheld.
TEST_F(RuntimeFolder, AnInstanceLockThatCannotBeTakenGivesNoInstance) {
  const std::string folder = Base.file("full");
  make_folder(folder, 0700);
  ScopedEnv runtime("ZELK_RUNTIME_DIR", folder.c_str());
  enginetest::write_file(folder + "/ZELK_MailSlot_SharedMemory", std::string(9, '\xFF'));
  const int block = open((folder + "/ZELK_MailSlot_SharedMemory").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(block, 0);
  ASSERT_EQ(flock(block, LOCK_SH), 0);  // the engines holding the slots are alive
  make_folder(folder + "/ZQYLoop_0.lock", 0700);

  StderrCapture err;
  engine_load();
  const std::vector<std::string> said = lines_of(err.text());
  EXPECT_EQ(dbg_slot(), -1);
  EXPECT_EQ(Engine->InstanceNumber.load(), NO_INSTANCE_NUMBER);
  EXPECT_FALSE(Engine->LoopMutexName.held());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("No instance lock could be taken in the runtime folder " + folder), std::string::npos)
      << said[0];
  close(block);
}

// $XDG_RUNTIME_DIR that others may write into is passed over as an unsafe zelk folder in it would
// be: the folder is then the one in /tmp. Run as an ordinary user, so the /tmp folder is that
// user's and not root's.
TEST_F(RuntimeFolder, AWorldWritableXdgRuntimeDirIsPassedOver) {
  ASSERT_EQ(chmod(Base.path().c_str(), 0755), 0);
  const std::string xdg = Base.file("xdg");
  make_folder(xdg, 0777);
  ASSERT_EQ(chown(xdg.c_str(), NOBODY, NOBODY), 0);
  const std::string fallback = "/tmp/zelk-" + std::to_string(NOBODY);
  struct stat st{};
  const bool fallback_existed = lstat(fallback.c_str(), &st) == 0;

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(10);
    unsetenv("ZELK_RUNTIME_DIR");
    setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
    std::string dir, error;
    const bool found = os_runtime_dir(&dir, &error);
    if (!found) _exit(11);
    if (dir != fallback) _exit(12);
    struct stat zelk{};
    if (lstat((xdg + "/zelk").c_str(), &zelk) == 0) _exit(13);
    // The same folder, safe, is taken.
    if (chmod(xdg.c_str(), 0700) != 0) _exit(14);
    if (!os_runtime_dir(&dir, &error) || dir != xdg + "/zelk") _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no drop, 11 no folder, 12 not the /tmp one, 13 a zelk folder made in "
                                       "it, 14 no chmod, 15 the safe folder not taken";
  if (!fallback_existed) rmdir(fallback.c_str());
}

}  // namespace
