// File access through stdio and through a host's FileFunctionTable, with its failure results.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core.h"
#include "engine_env.h"
#include "fileio.h"
#include "fileio_test_hooks.h"

using enginetest::ScopedRuntimeDir;
using enginetest::TempDir;

namespace {

// A host table that wraps stdio and records its calls.
std::vector<std::string> Calls;
// While set, h_gets fails but still fills the buffer. SetUp clears it, so a test that stops at a
// failed ASSERT cannot pass it on to the next.
bool GetsFailsWithGarbage = false;

// Records the mode but not the name, so the expected call lists do not depend on the temporary
// folder's path.
void* h_open(const char* name, const char* mode) {
  Calls.push_back(std::string("open ") + mode);
  return std::fopen(name, mode);
}
int32_t h_seek(void* h, int32_t offset, int32_t whence) {
  Calls.push_back("seek " + std::to_string(offset) + " " + std::to_string(whence));
  return std::fseek(static_cast<FILE*>(h), offset, whence);
}
// Leaves no entry in Calls, like the eof, read, write and gets wrappers; expected lists therefore
// hold opens, seeks, closes and removes only.
int32_t h_tell(void* h) { return static_cast<int32_t>(std::ftell(static_cast<FILE*>(h))); }
int32_t h_close(void* h) {
  Calls.push_back("close");
  return std::fclose(static_cast<FILE*>(h));
}
int32_t h_eof(void* h) { return std::feof(static_cast<FILE*>(h)); }
uint32_t h_read(void* b, uint32_t s, uint32_t n, void* h) {
  return static_cast<uint32_t>(std::fread(b, s, n, static_cast<FILE*>(h)));
}
uint32_t h_write(const void* b, uint32_t s, uint32_t n, void* h) {
  return static_cast<uint32_t>(std::fwrite(b, s, n, static_cast<FILE*>(h)));
}
int32_t h_remove(const char* name) {
  Calls.push_back("remove");
  return std::remove(name);
}
char* h_gets(char* b, int32_t size, void* h) {
  if (GetsFailsWithGarbage) {
    // Needs a size of at least 1. With 16 it writes 15 times 'x' and a terminator: a valid string
    // that a caller ignoring the null result would take for a line.
    std::memset(b, 'x', static_cast<size_t>(size) - 1);
    b[size - 1] = 0;
    return nullptr;
  }
  return std::fgets(b, size, static_cast<FILE*>(h));
}

// Filled by position, so the order here must follow the order of the fields in FileFunctionTable.
const FileFunctionTable FullTable = {h_open, h_seek, h_tell, h_close, h_eof, h_read, h_write, h_remove, h_gets};

class FileFixture : public ::testing::Test {
protected:
  void SetUp() override {
    engine_load();
    Calls.clear();
    GetsFailsWithGarbage = false;
  }
  void TearDown() override { engine_unload(); }
  // The engine is given the address of the fixture's own copy, so a test may change or drop its
  // local table afterwards. A later install overwrites that same copy, and handles already open go
  // on with the new entries.
  void install(const FileFunctionTable& t) {
    Table = t;
    Engine->FileFunctions = &Table;
  }
  // Reads with stdio directly, so the check does not rest on the functions under test. "<missing>"
  // tells a file that cannot be opened from an empty one.
  std::string read_back(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  ScopedRuntimeDir Runtime;
  TempDir Dir;
  FileFunctionTable Table{};
};

// The same cases through stdio and through the host's table.
class FileAccess : public FileFixture, public ::testing::WithParamInterface<bool> {
protected:
  // The base set-up has to come first, because install writes through Engine. With the parameter
  // false no table is installed.
  void SetUp() override {
    FileFixture::SetUp();
    if (GetParam()) install(FullTable);
  }
};

TEST_P(FileAccess, WriteReadSeekTellSizeAndEof) {
  const std::string path = Dir.file("data.bin");
  // Longer than the 13 bytes written below, so any old contents left over would show up in
  // read_back.
  enginetest::write_file(path, "old contents that must go");
  FileHandle w = file_open(path.c_str(), FILE_MODE_WRITE_NEW);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(file_write(w, "0123456789", 10), FILE_OK);
  file_write_string(w, "abc");
  file_write_string(w, "");
  EXPECT_EQ(file_close(w), FILE_OK);
  EXPECT_EQ(read_back(path), "0123456789abc");

  EXPECT_TRUE(file_exists(path.c_str()));
  FileHandle r = file_open(path.c_str(), FILE_MODE_READ);
  ASSERT_NE(r, nullptr);
  char buf[16] = {};
  EXPECT_EQ(file_read(r, buf, 4), FILE_OK);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(file_size(r), 13u);
  EXPECT_EQ(file_tell(r), 4u) << "file_size keeps the position";
  EXPECT_EQ(file_seek(r, 10), FILE_OK);
  // A read of 0 bytes succeeds and leaves the position at 10, so the next read still gets "abc".
  EXPECT_EQ(file_read(r, buf, 0), FILE_OK);
  EXPECT_EQ(file_read(r, buf, 3), FILE_OK);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // All 13 bytes are consumed, but stdio sets its end flag only when a read tries to go past them,
  // which the one-byte read below does.
  EXPECT_FALSE(file_eof(r));
  EXPECT_EQ(file_read(r, buf, 1), FILE_READ_FAILED) << "a short read";
  EXPECT_TRUE(file_eof(r));
  EXPECT_EQ(file_close(r), FILE_OK);

  EXPECT_FALSE(file_exists(Dir.file("missing").c_str()));
  EXPECT_EQ(file_open(Dir.file("missing").c_str(), FILE_MODE_READ), nullptr);
  EXPECT_FALSE(file_exists(nullptr));
  EXPECT_EQ(file_open(nullptr, FILE_MODE_READ), nullptr);
}

TEST_P(FileAccess, LinesLoseOneLineEndAndEndWithTheEmptyText) {
  const std::string path = Dir.file("lines.txt");
  enginetest::write_file(path, "a\nb\r\nc\n\nlong line here\n");
  FileHandle f = file_open(path.c_str(), FILE_MODE_READ);
  ASSERT_NE(f, nullptr);
  char line[8];
  // With 8 bytes a call takes at most 7 characters: "long li", then "ne here", then the "\n"
  // alone, which becomes an empty line. Only "\n" is cut, so "b\r" keeps its "\r".
  const char* expected[] = {"a", "b\r", "c", "", "long li", "ne here", ""};  // the split leaves its "\n"
  for (const char* e : expected) {
    ASSERT_TRUE(file_gets(f, line, sizeof line));
    EXPECT_STREQ(line, e);
  }
  // Past the last line: the read fails (or the end is seen) and the line is empty.
  file_gets(f, line, sizeof line);
  EXPECT_STREQ(line, "");
  // The result of the call before is left open; by this one a read has gone past the end, so false
  // is required.
  EXPECT_FALSE(file_gets(f, line, sizeof line));
  EXPECT_STREQ(line, "");

  std::strcpy(line, "keep");
  // Neither a size of 0 nor a null handle may touch the buffer, which is why "keep" is compared
  // after both calls.
  EXPECT_FALSE(file_gets(f, line, 0));
  EXPECT_FALSE(file_gets(nullptr, line, sizeof line));
  EXPECT_STREQ(line, "keep");
  EXPECT_FALSE(file_gets(f, nullptr, 8));
  file_close(f);
}

TEST_P(FileAccess, NullHandleResults) {
  char buf[4] = {'k', 0, 0, 0};
  EXPECT_EQ(file_read(nullptr, buf, 1), FILE_READ_FAILED);
  EXPECT_EQ(file_write(nullptr, buf, 1), FILE_WRITE_FAILED);
  EXPECT_EQ(file_seek(nullptr, 0), FILE_READ_FAILED);
  EXPECT_EQ(file_close(nullptr), FILE_READ_FAILED);
  EXPECT_EQ(file_tell(nullptr), 0u);
  EXPECT_EQ(file_size(nullptr), 0u);
  // A null handle counts as being at its end, so a loop that runs until file_eof stops.
  EXPECT_TRUE(file_eof(nullptr));
  EXPECT_FALSE(file_gets(nullptr, buf, sizeof buf));
}

INSTANTIATE_TEST_SUITE_P(StdioAndHostTable, FileAccess, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HostTable" : "Stdio"; });

class HostTable : public FileFixture {};

TEST_F(HostTable, WriteNewRemovesAnExistingFileFirstAndSizeSeeksToTheEndAndBack) {
  install(FullTable);
  const std::string path = Dir.file("out.bin");
  enginetest::write_file(path, "12345");
  Calls.clear();
  FileHandle f = file_open(path.c_str(), FILE_MODE_WRITE_NEW);
  ASSERT_NE(f, nullptr);
  // The first open and close find out whether the file exists; it must be closed before it is
  // removed and created again.
  EXPECT_EQ(Calls, (std::vector<std::string>{"open rb", "close", "remove", "open wb"}));
  EXPECT_EQ(file_write(f, "abcdef", 6), FILE_OK);
  Calls.clear();
  EXPECT_EQ(file_size(f), 6u);
  // Six bytes were written, so the position to return to is 6.
  EXPECT_EQ(Calls, (std::vector<std::string>{"seek 0 2", "seek 6 0"})) << "whence 2, then back with whence 0";
  file_close(f);
}

TEST_F(HostTable, MissingEntries) {
  const std::string path = Dir.file("in.txt");
  enginetest::write_file(path, "line\n");
  FileFunctionTable t;

  // Each block starts again from FullTable, so one entry at a time is missing.
  t = FullTable;
  t.fileClose = nullptr;
  install(t);
  EXPECT_FALSE(file_exists(path.c_str())) << "without fileClose no file exists";

  t = FullTable;
  t.fileOpen = nullptr;
  install(t);
  EXPECT_EQ(file_open(path.c_str(), FILE_MODE_READ), nullptr);
  EXPECT_FALSE(file_exists(path.c_str()));

  t = FullTable;
  t.fileRemove = nullptr;
  install(t);
  FileHandle w = file_open(Dir.file("new.bin").c_str(), FILE_MODE_WRITE_NEW);
  ASSERT_NE(w, nullptr) << "without fileRemove the file is still opened anew";
  file_close(w);

  install(FullTable);
  // Opened with the full table and kept through the installs below; the handle stays a valid FILE*
  // because they change only the functions.
  FileHandle f = file_open(path.c_str(), FILE_MODE_READ);
  ASSERT_NE(f, nullptr);
  char buf[16];

  t = FullTable;
  t.fileSeek = nullptr;
  install(t);
  // The size needs both the seek and the tell entry. The file holds 5 bytes, so 0 can only mean
  // failure.
  EXPECT_EQ(file_size(f), 0u);
  EXPECT_EQ(file_seek(f, 0), FILE_READ_FAILED);
  t = FullTable;
  t.fileTell = nullptr;
  install(t);
  EXPECT_EQ(file_size(f), 0u);
  EXPECT_EQ(file_tell(f), 0u);
  t = FullTable;
  t.fileRead = nullptr;
  install(t);
  EXPECT_EQ(file_read(f, buf, 2), FILE_READ_FAILED);
  t = FullTable;
  t.fileWrite = nullptr;
  install(t);
  EXPECT_EQ(file_write(f, buf, 2), FILE_WRITE_FAILED);
  t = FullTable;
  t.fileEof = nullptr;
  install(t);
  std::strcpy(buf, "junk");
  EXPECT_FALSE(file_gets(f, buf, sizeof buf)) << "without fileEof every line read is at the end";
  EXPECT_STREQ(buf, "");
  t = FullTable;
  t.fileGets = nullptr;
  install(t);
  std::strcpy(buf, "junk");
  // The result tells whether the end was reached, not whether a line was read: no read has gone
  // past the end yet, so it is true with an empty line.
  EXPECT_TRUE(file_gets(f, buf, sizeof buf));
  EXPECT_STREQ(buf, "");

  install(FullTable);
  GetsFailsWithGarbage = true;
  std::strcpy(buf, "junk");
  EXPECT_TRUE(file_gets(f, buf, sizeof buf));
  EXPECT_STREQ(buf, "") << "a failed read leaves an empty line, not what the host left in the buffer";
  GetsFailsWithGarbage = false;

  t = FullTable;
  t.fileClose = nullptr;
  install(t);
  // The failed close leaves the file open, so the same handle can be closed once the entry is
  // back.
  EXPECT_EQ(file_close(f), FILE_READ_FAILED);
  install(FullTable);
  EXPECT_EQ(file_close(f), FILE_OK);
}

TEST_F(HostTable, ErrorTextIsEmptyWithATableAndTheSystemsWithout) {
  EXPECT_EQ(file_open(Dir.file("missing").c_str(), FILE_MODE_READ), nullptr);
  EXPECT_STREQ(file_error_text(), "No such file or directory");
  install(FullTable);
  EXPECT_EQ(file_open(Dir.file("missing").c_str(), FILE_MODE_READ), nullptr);
  // The open inside h_open fails just as before, yet no system text is reported while a table is
  // installed.
  EXPECT_STREQ(file_error_text(), "");
}

TEST(FileExtension, FromTheLastPointOfTheWholePath) {
  // The search does not stop at a slash, so "dir.v2/file" gives ".v2/file". Without a point the
  // whole name comes back, and a null path gives the empty text.
  const struct {
    const char* path;
    const char* ext;
  } cases[] = {
      {"a.b.fls", ".fls"}, {"dir.v2/file", ".v2/file"}, {"name", "name"}, {"", ""}, {"x.", "."}, {nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(file_extension(c.path), c.ext) << (c.path ? c.path : "(null)");
}

// A file written anew never follows a link in its place: one that was there is removed with the old
// file, and one put there between the removal and the making of the file makes the open fail.
std::string PlantedTarget;
void plant_link(const char* name) { (void)symlink(PlantedTarget.c_str(), name); }

TEST_F(FileFixture, AFileWrittenAnewFollowsNoLinkInItsPlace) {
  const std::string victim = Dir.file("victim");
  const std::string absent = Dir.file("absent");
  const struct {
    const char* what;
    bool link_before;    // a link to the target is in the file's place before the open
    bool plant_after;    // a link to the target is put there after the removal
    const std::string* target;
    bool opens;
  } rows[] = {
      {"a link there before", true, false, &victim, true},
      {"a link planted after the removal", false, true, &victim, false},
      {"a dangling link planted after the removal", false, true, &absent, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = Dir.file("upload.bin");
    ::unlink(path.c_str());
    ::unlink(absent.c_str());
    enginetest::write_file(victim, "keep me");
    if (row.link_before) {
      ASSERT_EQ(symlink(row.target->c_str(), path.c_str()), 0);
    }
    PlantedTarget = *row.target;
    if (row.plant_after) FileTest.AfterRemoveProbe = plant_link;
    FileHandle f = file_open(path.c_str(), FILE_MODE_WRITE_NEW);
    FileTest.AfterRemoveProbe = nullptr;
    if (row.opens) {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(file_write(f, "new", 3), FILE_OK);
      EXPECT_EQ(file_close(f), FILE_OK);
      struct stat st {};
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << "a file of its own in the link's place";
      EXPECT_EQ(read_back(path), "new");
    } else {
      EXPECT_EQ(f, nullptr);
      if (f) file_close(f);
      EXPECT_FALSE(file_open_missing());
      EXPECT_STRNE(file_failure_text(path.c_str()), "");
    }
    EXPECT_EQ(read_back(victim), "keep me") << "the link's target is untouched";
    EXPECT_EQ(read_back(absent), "<missing>") << "no file made through a dangling link";
  }
}

// The cause in a failure text is that of the failing call, never an errno some earlier call left.
TEST_F(FileFixture, AFailureTextNamesTheFileAndTheCauseOfItsOwnFailure) {
  const std::string path = Dir.file("short.bin");
  enginetest::write_file(path, "abc");
  char buf[8];
  FileHandle f = file_open(path.c_str(), FILE_MODE_READ);
  ASSERT_NE(f, nullptr);
  errno = ENOTTY;
  EXPECT_EQ(file_read(f, buf, 8), FILE_READ_FAILED);
  EXPECT_EQ(std::string(file_failure_text("short.bin")), "short.bin: end of file");
  EXPECT_EQ(file_close(f), FILE_OK);

  const std::string loop = Dir.file("loop");
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  EXPECT_EQ(file_open(loop.c_str(), FILE_MODE_READ), nullptr);
  errno = ENOTTY;
  EXPECT_EQ(std::string(file_failure_text("loop")), "loop: Too many levels of symbolic links");

  // A host's functions set no errno: the text says which operation failed.
  FileFunctionTable t = FullTable;
  t.fileEof = nullptr;  // a short read cannot be told from a failed one
  install(t);
  f = file_open(path.c_str(), FILE_MODE_READ);
  ASSERT_NE(f, nullptr);
  errno = ENOTTY;
  EXPECT_EQ(file_read(f, buf, 8), FILE_READ_FAILED);
  EXPECT_EQ(std::string(file_failure_text("short.bin")), "short.bin: read error");
  t.fileSeek = nullptr;
  install(t);
  errno = ENOTTY;
  EXPECT_EQ(file_seek(f, 1), FILE_READ_FAILED);
  EXPECT_EQ(std::string(file_failure_text("short.bin")), "short.bin: seek error");
  install(FullTable);
  EXPECT_EQ(file_close(f), FILE_OK);
}

}  // namespace
