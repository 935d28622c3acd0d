// Program file header: fields at their file offsets, the format rules, reading files (good, short,
// missing, wrong format), the checksum word and the version data copy.
#include "prgheader.h"

#include "core.h"
#include "engine_env.h"
#include "messages.h"
#include "prgfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using prgfile::off::Checksum;

// Files in a temporary folder, read by a loaded engine (whose file access and texts they use).
class PrgHeaderFiles : public ::testing::Test {
 protected:
  void SetUp() override { engine_load(); }
  void TearDown() override { engine_unload(); }
  std::string path(const std::string& name) const { return dir_.file(name); }

  // Built before SetUp loads the engine and destroyed after TearDown has unloaded it, because
  // gtest constructs the fixture first and destroys it last.
  enginetest::ScopedRuntimeDir runtime_;
  enginetest::TempDir dir_;
};

PrgHeader decode(const prgfile::Header& h) {
  PrgHeader out;
  prg_decode(h.data(), prgfile::HEADER_SIZE, &out);
  return out;
}

TEST(PrgHeader, EveryFieldIsReadFromItsOffset) {
  // A distinct value at every word of the file shows a field read from a wrong place.
  prgfile::Header h;
  // The low part of the word is its offset: Checksum, at 40, holds 0xA5000028. A field read four
  // bytes too far would show 0xA500002C and so name the place it came from.
  for (std::size_t at = 0; at < prgfile::HEADER_SIZE; at += 4) h.set32(at, 0xA5000000u | static_cast<std::uint32_t>(at));
  const PrgHeader p = decode(h);
  struct Word {
    std::uint32_t value;
    std::size_t offset;
  };
  namespace o = prgfile::off;
  // For arrays the first and a later element are taken, which checks the stride too: region 7
  // starts 7 * 16 bytes into the table and its flags 12 bytes further. A new header field needs
  // its own row, since nothing here finds a missing one.
  const Word words[] = {
      {p.PrgFormat, o::PrgFormat}, {p.PsiOffset, o::PsiOffset}, {p.PsiLength, o::PsiLength},
      {p.EblOffset, o::EblOffset}, {p.EblLength, o::EblLength}, {p.DataOffset, o::DataOffset},
      {p.DataLength, o::DataLength}, {p.FlashStart, o::FlashStart}, {p.Checksum, o::Checksum},
      {p.ChecksumNoSecLoader, o::ChecksumNoSecLoader}, {p.ChipsetId, o::ChipsetId},
      {p.FlashLength, o::FlashLength}, {p.BootBaudRate, o::BootBaudRate}, {p.SecureLoader, o::SecureLoader},
      {p.NandFlash, o::NandFlash}, {p.LoadAddress, o::LoadAddress}, {p.MainImageAddress, o::MainImageAddress},
      {p.FlashSize, o::FlashSize}, {p.EepStart, o::EepStart}, {p.EepLength, o::EepLength},
      {p.SwEepVersionAddr, o::SwEepVersionAddr}, {p.EepVersionAddr, o::EepVersionAddr},
      {p.StartupModeAddr, o::StartupModeAddr}, {p.NormalModeWord, o::NormalModeWord},
      {p.TestModeWord, o::TestModeWord}, {p.DynEepStart, o::DynEepStart}, {p.DynEepLength, o::DynEepLength},
      {p.SwVersionAddr, o::SwVersionAddr}, {p.DffsDataOffset, o::DffsDataOffset}, {p.DffsLength, o::DffsLength},
      {p.DffsStart, o::DffsStart}, {p.CustStart, o::CustStart}, {p.BootDigestPresent, o::BootDigestPresent},
      {p.SecPackOptions, o::SecPackOptions}, {p.DigestDataAddr, o::DigestDataAddr},
      {p.DigestDataLength, o::DigestDataLength}, {p.BootDigest[0], o::BootDigest},
      {p.BootDigest[4], o::BootDigest + 16}, {p.RegionTableMark, o::RegionTableMark},
      {p.LoadRegions[0].Start, o::LoadRegions}, {p.LoadRegions[0].AreaLength, o::LoadRegions + 4},
      {p.LoadRegions[0].UsedLength, o::LoadRegions + 8}, {p.LoadRegions[0].RegionFlags, o::LoadRegions + 12},
      {p.LoadRegions[7].RegionFlags, o::LoadRegions + 7 * 16 + 12}, {prg_split_id(&p), o::SwVersionData},
  };
  for (const Word& w : words) EXPECT_EQ(w.value, 0xA5000000u | w.offset) << "offset " << w.offset;

  // The byte areas hold the file's bytes, the words inside them included.
  struct Area {
    const std::uint8_t* bytes;
    std::size_t offset, size;
  };
  const Area areas[] = {
      {p.TargetConfig, o::TargetConfig, prgfile::TARGET_CONFIG_SIZE},
      {p.MemoryMap, o::MemoryMap, prgfile::MEMORY_MAP_SIZE},
      {p.SecPack, o::SecPack, prgfile::SEC_PACK_SIZE},
      {p.SwVersionData, o::SwVersionData, PRG_SW_VERSION_DATA_SIZE},
  };
  for (const Area& a : areas) EXPECT_EQ(std::memcmp(a.bytes, h.data() + a.offset, a.size), 0) << a.offset;
}

TEST(PrgHeader, EncodeGivesBackTheFileBytes) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> file(prgfile::HEADER_SIZE);
  for (auto& b : file) b = static_cast<std::uint8_t>(rng());
  PrgHeader p;
  prg_decode(file.data(), file.size(), &p);
  // Starts as zeros, so a byte that prg_encode leaves out shows unless the random one is 0 too.
  // The struct thus has to keep the whole header, not just selected fields.
  std::vector<std::uint8_t> back(prgfile::HEADER_SIZE, 0);
  prg_encode(&p, back.data());
  EXPECT_EQ(back, file);
}

TEST(PrgHeader, ShortImageReadsAsZeroBeyondItsEnd) {
  prgfile::Header h;
  h.set32(prgfile::off::DataOffset, 0x11223344).set32(prgfile::off::ChipsetId, 8);
  PrgHeader p;
  // Filled first, so the zeros below have to be written by prg_decode.
  std::memset(&p, 0xEE, sizeof p);
  prg_decode(h.data(), 30, &p);  // ends inside DataOffset
  EXPECT_EQ(p.PrgFormat, prgfile::FORMAT_BOOT);
  // DataOffset begins at byte 28, so two of its bytes, 44 and 33, are inside the 30. They stay as
  // the low half and the missing ones read as 0.
  EXPECT_EQ(p.DataOffset, 0x3344u);
  EXPECT_EQ(p.ChipsetId, 0u);
  EXPECT_EQ(p.LoadRegions[7].RegionFlags, 0u);
}

TEST(PrgHeader, FormatRules) {
  struct Case {
    std::uint32_t format;
    bool job, boot, built_in;
  };
  // In these rows the boot use needs bit 31 and both of the lowest two bits: 0x800003EB passes,
  // 0x800003E8 and 0x00000003 do not. The built-in use takes 0x80000003 alone. The job use is the
  // widest and refuses just 0 and 0x3E8, both of which pass once bit 31 is set.
  const Case cases[] = {
      {0x00000001, true, false, false}, {0x80000003, true, true, true},  {0x80000007, true, true, false},
      {0x00000000, false, false, false}, {0x80000000, true, false, false}, {0x000003E8, false, false, false},
      {0x800003E8, true, false, false}, {0x800003EB, true, true, false}, {0xC0000003, true, true, false},
      {0x00000003, true, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prg_format_ok(c.format, PRG_USE_JOB), c.job) << std::hex << c.format;
    EXPECT_EQ(prg_format_ok(c.format, PRG_USE_BOOT_FILE), c.boot) << std::hex << c.format;
    EXPECT_EQ(prg_format_ok(c.format, PRG_USE_BUILT_IN), c.built_in) << std::hex << c.format;
  }
}

TEST(PrgHeader, ChecksOnTheFields) {
  prgfile::Header a, b;
  a.set32(prgfile::off::LoadAddress, 0xA0020000).set32(prgfile::off::DataOffset, 2468);
  a.set_text(prgfile::off::CfgNamePattern, "abcdefghijklmnopqrstuvwxyz012345", 32);  // no NUL in the field
  // Nothing but the memory map is copied; the configuration name pattern lies inside it.
  b.copy_area(a, prgfile::off::MemoryMap, prgfile::MEMORY_MAP_SIZE);
  PrgHeader pa = decode(a), pb = decode(b);

  // The position is address - LoadAddress + DataOffset, so the load address itself is found at
  // 2468 and 0x10 further at 2484.
  EXPECT_EQ(prg_file_position(&pa, 0xA0020000), 2468u);
  EXPECT_EQ(prg_file_position(&pa, 0xA0020010), 2484u);
  EXPECT_TRUE(prg_memory_maps_equal(&pa, &pb));  // the rest of the headers differ
  b.set_bytes(prgfile::off::CfgNamePattern + 31, "Z", 1);
  pb = decode(b);
  EXPECT_FALSE(prg_memory_maps_equal(&pa, &pb));

  // 32 characters and a NUL, which prg_cfg_name_pattern adds, as a field filled to the end has
  // none.
  char pattern[33];
  prg_cfg_name_pattern(&pa, pattern);
  EXPECT_STREQ(pattern, "abcdefghijklmnopqrstuvwxyz012345");

  EXPECT_FALSE(prg_has_region_table(&pa));
  a.region(3, 0x100, 0x200, 0);
  pa = decode(a);
  EXPECT_TRUE(prg_has_region_table(&pa));
  EXPECT_EQ(pa.LoadRegions[3].AreaLength, 0x200u);
}

TEST(PrgHeader, SwVersionDataCopyStopsAtTheHeaderAndZeroFills) {
  prgfile::Header h;
  for (std::size_t i = 0; i < PRG_SW_VERSION_DATA_SIZE; ++i) {
    const std::uint8_t b = static_cast<std::uint8_t>(i * 7 + 1);
    h.set_bytes(prgfile::off::SwVersionData + i, &b, 1);
  }
  const PrgHeader p = decode(h);
  for (std::size_t size : {std::size_t{0}, std::size_t{10}, std::size_t{1532}, std::size_t{2000}, std::size_t{65535}}) {
    // Eight guard bytes follow the area; they catch a write past size.
    std::vector<std::uint8_t> dest(size + 8, 0xEE);
    prg_copy_sw_version_data(&p, dest.data(), size);
    for (std::size_t i = 0; i < size; ++i) {
      // Up to PRG_SW_VERSION_DATA_SIZE the header's bytes are wanted and after that zeros: with
      // 65535 asked for, the copy must stop at the end of the field and still fill the rest.
      const std::uint8_t want = i < PRG_SW_VERSION_DATA_SIZE ? h.data()[prgfile::off::SwVersionData + i] : 0;
      ASSERT_EQ(dest[i], want) << "size " << size << " byte " << i;
    }
    for (std::size_t i = size; i < dest.size(); ++i) ASSERT_EQ(dest[i], 0xEE) << "written past " << size;
  }
}

TEST_F(PrgHeaderFiles, LoadHeaderForEachUse) {
  auto boot = prgfile::boot_file(8, {1, 2, 3}, {4, 5, 6, 7});
  boot.header.set32(prgfile::off::FlashSize, 0x2000000);
  const std::string boot_path = boot.write(path("boot.fls"));
  const std::string job_path = prgfile::program_file({9, 9, 9, 9}, 0xA0000000).write(path("sw.fls"));
  auto short_file = prgfile::boot_file(8);
  // 2467 is one byte less than the header, the longest file that is still too short.
  const std::string short_path = short_file.truncate(2467).write(path("short.fls"));
  const std::string missing = path("missing.fls");

  struct Case {
    std::string file;
    PrgUse use;
    bool ok;
    std::string text;  // the refusal, or a prefix of it
  };
  // The use decides, not the file alone: the boot file also passes as a job, while the program
  // file is refused as a boot file.
  const Case cases[] = {
      {boot_path, PRG_USE_BOOT_FILE, true, ""},
      {boot_path, PRG_USE_JOB, true, ""},
      {job_path, PRG_USE_JOB, true, ""},
      {job_path, PRG_USE_BOOT_FILE, false, "The file header version is wrong."},
      {missing, PRG_USE_JOB, false, "File " + missing + " not found."},
      {short_path, PRG_USE_BOOT_FILE, false, "File Error: " + short_path + ": end of file"},
  };
  for (const Case& c : cases) {
    PrgHeader h;
    // Known contents, so that a change made by a refused read can be seen.
    std::memset(&h, 0x5A, sizeof h);
    PrgHeader before = h;
    // Left alone on success, so a caller must go by the return value and not by the text.
    char status[400] = "untouched";
    const bool ok = prg_load_header(c.file.c_str(), c.use, &h, status);
    EXPECT_EQ(ok, c.ok) << c.file;
    if (ok) {
      EXPECT_STREQ(status, "untouched");
    } else {
      EXPECT_EQ(std::string(status).substr(0, c.text.size()), c.text) << c.file;
      EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0) << "a refused read changed the header";
    }
  }

  PrgHeader h;
  ASSERT_TRUE(prg_load_header(boot_path.c_str(), PRG_USE_BOOT_FILE, &h, nullptr));
  EXPECT_EQ(h.ChipsetId, 8u);
  EXPECT_EQ(h.FlashSize, 0x2000000u);
  // The contents follow the header: 3 bytes from 2468, then 4 bytes from 2468 + 3 = 2471.
  EXPECT_EQ(h.PsiOffset, 2468u);
  EXPECT_EQ(h.PsiLength, 3u);
  EXPECT_EQ(h.EblOffset, 2471u);
  EXPECT_EQ(h.EblLength, 4u);
  EXPECT_EQ(prg_read_file(missing.c_str(), &h), PRG_READ_NOT_FOUND);
  EXPECT_EQ(prg_read_file(short_path.c_str(), &h), PRG_READ_FILE_ERROR);
  EXPECT_EQ(prg_read_file(nullptr, &h), PRG_READ_NOT_FOUND);

  // The coded form carries the table and index.
  msg_set_coded(true);
  char status[400];
  EXPECT_FALSE(prg_load_header(job_path.c_str(), PRG_USE_BUILT_IN, &h, status));
  EXPECT_STREQ(status, "0|57");
  msg_set_coded(false);
}

TEST_F(PrgHeaderFiles, ChecksumWord) {
  auto file = [&](const std::string& name, std::size_t length) {
    prgfile::File f;
    f.header.set32(Checksum, 0x12345678);
    return f.truncate(length).write(path(name));
  };
  struct Case {
    std::string file;
    std::uint32_t checksum;
  };
  // The word lies at bytes 40 to 43, so 44 bytes are enough and the rest of the header is not
  // needed. At 43 the three bytes present are not used and the result is 0, unlike prg_decode,
  // which keeps the part it has.
  const Case cases[] = {
      {file("whole.fls", 2468), 0x12345678},  // the whole word, not its low half
      {file("long.fls", 5000), 0x12345678},
      {file("44.fls", 44), 0x12345678},       // just the word
      {file("43.fls", 43), 0},                // shorter than the word
      {file("20.fls", 20), 0},
      {file("empty.fls", 0), 0},
      {path("missing.fls"), 0},
      {dir_.path(), 0},                     // a folder is no file
  };
  for (const Case& c : cases) EXPECT_EQ(prg_file_checksum(c.file.c_str()), c.checksum) << c.file;
  EXPECT_EQ(prg_file_checksum(nullptr), 0u);

  // The image checksum the fixture writes is the XOR of the data's 16-bit words.
  const std::string sw = prgfile::program_file({0x34, 0x12, 0x00, 0xFF, 0x77}).write(path("sw.fls"));
  // The words are 0x1234 and 0xFF00, whose XOR is 0xED34; the odd last byte 0x77 does not take
  // part.
  EXPECT_EQ(prg_file_checksum(sw.c_str()), 0xED34u);
}

// A host's file functions: only open, read and close, each call recorded.
std::vector<std::string> host_calls;
// The handle is a FILE pointer that comes back in host_read and host_close. A file that cannot be
// opened gives null.
void* host_open(const char* name, const char* mode) {
  host_calls.push_back(std::string("open ") + mode);
  return std::fopen(name, mode);
}
int32_t host_close(void* h) {
  host_calls.push_back("close");
  return std::fclose(static_cast<FILE*>(h));
}
uint32_t host_read(void* buffer, uint32_t size, uint32_t count, void* h) {
  host_calls.push_back("read " + std::to_string(count));
  return static_cast<uint32_t>(std::fread(buffer, size, count, static_cast<FILE*>(h)));
}
// The places in the table matter: open is first, close fourth and read sixth. A call through one
// of the null entries would crash, so reading a header has to manage with these three.
const FileFunctionTable HostTable = {host_open, nullptr, nullptr, host_close, nullptr, host_read, nullptr, nullptr, nullptr};

TEST_F(PrgHeaderFiles, ReadsGoThroughTheHostsFileFunctions) {
  auto boot = prgfile::boot_file(6);
  boot.header.set32(Checksum, 0xCAFE);
  const std::string good = boot.write(path("boot.fls"));
  const std::string short_path = boot.truncate(100).write(path("short.fls"));
  Engine->FileFunctions.store(&HostTable);
  host_calls.clear();

  PrgHeader h;
  char status[400];
  ASSERT_TRUE(prg_load_header(good.c_str(), PRG_USE_BOOT_FILE, &h, status));
  EXPECT_EQ(h.ChipsetId, 6u);
  EXPECT_EQ(host_calls, (std::vector<std::string>{"open rb", "read 2468", "close"}));  // opened once
  EXPECT_EQ(prg_file_checksum(good.c_str()), 0xCAFEu);

  EXPECT_FALSE(prg_load_header(short_path.c_str(), PRG_USE_BOOT_FILE, &h, status));
  // A host's file functions give no system text, and this one no end of file: the read failed.
  EXPECT_EQ(std::string(status), "File Error: " + short_path + ": read error");
  EXPECT_EQ(prg_file_checksum(short_path.c_str()), 0xCAFEu);
  Engine->FileFunctions.store(nullptr);
}

}  // namespace
