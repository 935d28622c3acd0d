// Files written durably in the data folder (the EEPROM backup): written through a temporary
// "<name>.part" that is made anew, so that a link planted in its place is never followed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine_env.h"
#include "os/datafile.h"

using enginetest::TempDir;

namespace {

std::string read_back(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

TEST(DurableFile, ThePartFileFollowsNoLinkInItsPlace) {
  TempDir dir;
  const std::string victim = dir.file("victim");
  const std::string absent = dir.file("absent");
  const struct {
    const char* what;
    const std::string* link_to;  // what a link at "<name>.part" points at; null: a leftover file
  } rows[] = {
      {"a link to a file", &victim},
      {"a dangling link", &absent},
      {"a leftover part file", nullptr},
  };
  const uint8_t data[] = {'E', 'E', 'P', 0, 0xFF};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = dir.file("eeprom-ch1.bin");
    const std::string part = path + ".part";
    ::unlink(path.c_str());
    ::unlink(part.c_str());
    ::unlink(absent.c_str());
    enginetest::write_file(victim, "keep me");
    if (row.link_to) {
      ASSERT_EQ(symlink(row.link_to->c_str(), part.c_str()), 0);
    } else {
      enginetest::write_file(part, "an old part file, longer than the data");
    }

    ASSERT_TRUE(os_write_file_durably(path, data, sizeof data));
    EXPECT_EQ(read_back(path), std::string(reinterpret_cast<const char*>(data), sizeof data));
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(lstat(part.c_str(), &st), 0) << "no part file stays";
    EXPECT_EQ(read_back(victim), "keep me") << "the link's target is untouched";
    EXPECT_EQ(read_back(absent), "<missing>") << "no file made through a dangling link";
  }
}

}  // namespace
