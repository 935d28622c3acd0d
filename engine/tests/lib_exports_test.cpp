// The exported interface on the built library, through its public header: the 27 names, the
// version, the refusals that need no open channel (plain and coded, in both wait modes), the
// callback and the two unimplemented functions, the checksum, the version data and the lines.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZelkEngine.h"
#include "engine_env.h"
#include "prgfile.h"

using enginetest::TempDir;

namespace {

struct StatusSeen {
  uint8_t channel;
  StatusCode code;
  std::string text;
};
std::vector<StatusSeen> Seen;
void record_status(uint8_t channel, StatusCode code, const char* text) { Seen.push_back({channel, code, text}); }

// Every test starts from the engine's state after loading, as far as the exports can set it.
class Exports : public ::testing::Test {
protected:
  void SetUp() override { restore(); }
  void TearDown() override { restore(); }
  static void restore() {
    ZELK_DL_init_callback(nullptr);
    ZELK_DL_set_dll_parameter(DL_PARAM_WAIT_MODE, 1);
    ZELK_DL_set_dll_parameter(DL_PARAM_CODED_MESSAGES, 0);
    ZELK_DL_set_external_file_handling(nullptr);
    Seen.clear();
  }
};

TEST_F(Exports, AllTwentySevenNamesArePlainSymbols) {
  const char* names[] = {
      "ZELK_DL_get_dll_version",      "ZELK_DL_get_sw_version_data", "ZELK_DL_force_target_reset",
      "ZELK_DL_end_of_process",       "ZELK_DL_set_dll_parameter",   "ZELK_DL_dll_get_parameter",
      "ZELK_DL_init_callback",        "ZELK_DL_open_comm_port",      "ZELK_DL_close_comm_port",
      "ZELK_DL_boot_target",          "ZELK_DL_boot_bin_target",     "ZELK_DL_set_get_control_signal",
      "ZELK_DL_download_fls_file",    "ZELK_DL_download_eep_file",   "ZELK_DL_download_dffs_file",
      "ZELK_DL_download_cust_file",   "ZELK_DL_upload_eep_file",     "ZELK_DL_update_static_eeprom",
      "ZELK_DL_upload_bin_image",     "ZELK_DL_download_bin_image",  "ZELK_DL_erase_image",
      "ZELK_DL_verify_flash_image",   "ZELK_DL_abort_process",       "ZELK_DL_start_AT_mode",
      "ZELK_DL_stop_AT_mode",         "ZELK_DL_AT_send",             "ZELK_DL_set_external_file_handling",
  };
  static_assert(sizeof names / sizeof names[0] == 27);
  void* lib = dlopen(enginetest::built_library().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : names) EXPECT_NE(dlsym(lib, name), nullptr) << name;
  EXPECT_EQ(dlsym(lib, "_ZELK_DL_get_dll_version"), nullptr);
  EXPECT_EQ(dlsym(lib, "engine_load"), nullptr) << "internals stay hidden";
  EXPECT_EQ(dlsym(lib, "status_report"), nullptr);
  dlclose(lib);
}

TEST_F(Exports, VersionText) { EXPECT_STREQ(ZELK_DL_get_dll_version(), "2.26.QLM5.6,1.17"); }

// One exported channel function, called with a channel and a StatusBuffer.
struct ChannelCall {
  const char* name;
  int32_t (*call)(uint32_t channel, char* status);
  bool at_mode;  // the AT functions refuse a channel without a record with the range text
};

ControlSignals Lines{};
const uint8_t HeaderImage[PRG_HEADER_SIZE] = {};
uint8_t FileData[16], TargetData[16];

const ChannelCall ChannelCalls[] = {
    {"close_comm_port", [](uint32_t c, char* s) { return ZELK_DL_close_comm_port(c, s); }, false},
    {"boot_target", [](uint32_t c, char* s) { return ZELK_DL_boot_target(c, "boot.fls", &Lines, s); }, false},
    {"boot_bin_target", [](uint32_t c, char* s) { return ZELK_DL_boot_bin_target(c, HeaderImage, nullptr, s); },
     false},
    {"force_target_reset", [](uint32_t c, char* s) { return ZELK_DL_force_target_reset(c, 1, 2, 3, 4, s); }, false},
    {"end_of_process", [](uint32_t c, char* s) { return ZELK_DL_end_of_process(c, s); }, false},
    {"download_fls_file", [](uint32_t c, char* s) { return ZELK_DL_download_fls_file(c, "a.fls", s); }, false},
    {"download_eep_file", [](uint32_t c, char* s) { return ZELK_DL_download_eep_file(c, "a.eep", 1, s); }, false},
    {"download_dffs_file", [](uint32_t c, char* s) { return ZELK_DL_download_dffs_file(c, "a.dffs", 3, s); }, false},
    {"download_cust_file", [](uint32_t c, char* s) { return ZELK_DL_download_cust_file(c, "a.cust", s); }, false},
    {"update_static_eeprom",
     [](uint32_t c, char* s) { return ZELK_DL_update_static_eeprom(c, "a.dep", "x", "ref.eep", s); }, false},
    {"upload_bin_image", [](uint32_t c, char* s) { return ZELK_DL_upload_bin_image(c, 0, 16, "out.bin", 0, s); },
     false},
    {"download_bin_image",
     [](uint32_t c, char* s) { return ZELK_DL_download_bin_image(c, 0, 0, 0, "img.bin", nullptr, s); }, false},
    {"erase_image", [](uint32_t c, char* s) { return ZELK_DL_erase_image(c, 0, 0, 0, s); }, false},
    {"get_sw_version_data with a target buffer",
     [](uint32_t c, char* s) { return ZELK_DL_get_sw_version_data(c, "a.fls", FileData, TargetData, 16, s); },
     false},
    {"abort_process", [](uint32_t c, char* s) { return ZELK_DL_abort_process(c, s); }, false},
    {"start_AT_mode", [](uint32_t c, char* s) { return ZELK_DL_start_AT_mode(c, s); }, true},
    {"stop_AT_mode", [](uint32_t c, char* s) { return ZELK_DL_stop_AT_mode(c, s); }, true},
    {"AT_send",
     [](uint32_t c, char* s) {
       const uint8_t at[] = {'A', 'T', '\r'};
       return ZELK_DL_AT_send(c, at, 3, s);
     },
     true},
};

std::string range_text(uint32_t channel) {
  return "Channel number " + std::to_string(channel) + " is outside the valid range.";
}
std::string no_channel_text(uint32_t channel) {
  return "Can not delete the non-existing channel " + std::to_string(channel) + ".";
}

// Before any channel is opened: channel 0 and 33 (beyond the 32 channels), 257 (which does not
// fit the channel byte and is never taken as channel 1), and 5 (never opened).
TEST_F(Exports, RefusalsWithoutAnOpenChannelInBothWaitModes) {
  for (uint32_t mode : {0u, 1u}) {
    ZELK_DL_set_dll_parameter(DL_PARAM_WAIT_MODE, mode);
    for (const ChannelCall& f : ChannelCalls) {
      for (uint32_t channel : {0u, 33u, 257u, 5u}) {
        char status[ZELK_STATUS_BUFFER_SIZE];
        std::memset(status, 'x', sizeof status);
        EXPECT_EQ(f.call(channel, status), DL_ERROR) << f.name << " " << channel;
        const std::string expected = f.at_mode || channel > 255 ? range_text(channel) : no_channel_text(channel);
        EXPECT_EQ(std::string(status), expected) << f.name << " channel " << channel << " wait mode " << mode;
      }
    }
    for (uint32_t channel : {0u, 33u, 257u, 70000u}) {
      char status[ZELK_STATUS_BUFFER_SIZE] = "x";
      EXPECT_EQ(ZELK_DL_open_comm_port(channel, "COM1", "", 115200, status), DL_ERROR);
      EXPECT_EQ(std::string(status), range_text(channel));
    }
  }
  EXPECT_TRUE(Seen.empty());
}

TEST_F(Exports, RefusalsInTheCodedForm) {
  ZELK_DL_set_dll_parameter(DL_PARAM_CODED_MESSAGES, 1);
  char status[ZELK_STATUS_BUFFER_SIZE];
  EXPECT_EQ(ZELK_DL_close_comm_port(7, status), DL_ERROR);
  EXPECT_STREQ(status, "0|55|%d|7");
  EXPECT_EQ(ZELK_DL_open_comm_port(33, "COM1", "", 115200, status), DL_ERROR);
  EXPECT_STREQ(status, "0|51|%d|33");
  EXPECT_EQ(ZELK_DL_download_fls_file(257, "a.fls", status), DL_ERROR);
  EXPECT_STREQ(status, "0|51|%d|257");
  ZELK_DL_set_dll_parameter(DL_PARAM_CODED_MESSAGES, 0);
  EXPECT_EQ(ZELK_DL_close_comm_port(7, status), DL_ERROR);
  EXPECT_STREQ(status, "Can not delete the non-existing channel 7.");
}

TEST_F(Exports, NullArgumentsAreRefusedOrTakenAsEmpty) {
  for (const ChannelCall& f : ChannelCalls) EXPECT_EQ(f.call(5, nullptr), DL_ERROR) << f.name;
  EXPECT_EQ(ZELK_DL_open_comm_port(0, nullptr, nullptr, 0, nullptr), DL_ERROR);
  char status[ZELK_STATUS_BUFFER_SIZE];
  EXPECT_EQ(ZELK_DL_boot_target(5, nullptr, nullptr, status), DL_ERROR);
  EXPECT_EQ(ZELK_DL_boot_bin_target(5, nullptr, nullptr, status), DL_ERROR);
  EXPECT_STREQ(status, "Can not delete the non-existing channel 5.") << "the channel is checked before the header";
  EXPECT_EQ(ZELK_DL_AT_send(5, nullptr, 100, status), DL_ERROR);
  EXPECT_EQ(ZELK_DL_set_get_control_signal(5, nullptr, "^"), DL_ERROR);
  EXPECT_EQ(ZELK_DL_get_sw_version_data(0, nullptr, nullptr, nullptr, 16, status), DL_ERROR);
  EXPECT_EQ(ZELK_DL_dll_get_parameter(0, nullptr, nullptr), DL_OK);
}

TEST_F(Exports, ControlLinesWithoutAnOpenPort) {
  ControlSignals lines = {SIGNAL_SET_1, SIGNAL_PULSE_0, 0x77, 0x55, 0x66, 0x88};
  EXPECT_EQ(ZELK_DL_set_get_control_signal(5, &lines, "^"), DL_OK);
  EXPECT_EQ(lines.DsrState, 0) << "no port: DSR reads 0";
  EXPECT_EQ(lines.DtrAction, SIGNAL_SET_1);
  EXPECT_EQ(lines.RtsAction, SIGNAL_PULSE_0);
  EXPECT_EQ(lines.Reserved2, 0x77);
  EXPECT_EQ(lines.Reserved4, 0x66);
  EXPECT_EQ(lines.Reserved5, 0x88);
  lines.DsrState = 1;
  EXPECT_EQ(ZELK_DL_set_get_control_signal(300, &lines, nullptr), DL_OK);
  EXPECT_EQ(lines.DsrState, 0);
}

TEST_F(Exports, ParametersRefuseUnknownIdsAndEraseModesAboveTwo) {
  const struct {
    uint32_t id, value;
    int32_t result;
  } cases[] = {
      {DL_PARAM_WAIT_MODE, 5, DL_OK},       {DL_PARAM_BOOT_TIMEOUT, 0, DL_OK},
      {DL_PARAM_ANSWER_TIMEOUT, 1, DL_OK},  {DL_PARAM_ERASE_MODE, 2, DL_OK},
      {DL_PARAM_ERASE_MODE, 3, DL_ERROR},   {DL_PARAM_FORCE_WHOLE_AREA_ERASE, 7, DL_OK},
      {13, 0, DL_ERROR},                    {256, 0, DL_ERROR},
      {0xFFFFFFFFu, 1, DL_ERROR},
  };
  for (const auto& c : cases) EXPECT_EQ(ZELK_DL_set_dll_parameter(c.id, c.value), c.result) << c.id << "=" << c.value;
  ZELK_DL_set_dll_parameter(DL_PARAM_ERASE_MODE, 0);
  ZELK_DL_set_dll_parameter(DL_PARAM_FORCE_WHOLE_AREA_ERASE, 0);
  ZELK_DL_set_dll_parameter(DL_PARAM_BOOT_TIMEOUT, 10000);
  ZELK_DL_set_dll_parameter(DL_PARAM_ANSWER_TIMEOUT, 6000);
}

// The two unimplemented functions send their failure to the callback in either mode and on any
// channel, and nothing at all once the callback is null.
TEST_F(Exports, CallbackAndTheTwoUnimplementedFunctions) {
  EXPECT_EQ(ZELK_DL_init_callback(&record_status), 0);
  for (uint32_t mode : {0u, 1u}) {
    ZELK_DL_set_dll_parameter(DL_PARAM_WAIT_MODE, mode);
    Seen.clear();
    EXPECT_EQ(ZELK_DL_upload_eep_file(7), DL_ERROR);
    EXPECT_EQ(ZELK_DL_verify_flash_image(99), DL_ERROR);
    ASSERT_EQ(Seen.size(), 2u);
    EXPECT_EQ(Seen[0].channel, 7);
    EXPECT_EQ(Seen[0].code, static_cast<StatusCode>(DL_STATUS_FAILED));
    EXPECT_EQ(Seen[0].text, "Function ZELK_DL_upload_eep_file is not yet implemented.");
    EXPECT_EQ(Seen[1].channel, 99);
    EXPECT_EQ(Seen[1].text, "Function ZELK_DL_verify_flash_image is not yet implemented.");
  }
  Seen.clear();
  ZELK_DL_set_dll_parameter(DL_PARAM_CODED_MESSAGES, 1);
  ZELK_DL_upload_eep_file(1);
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].text, "0|0|%s|ZELK_DL_upload_eep_file");

  Seen.clear();
  EXPECT_EQ(ZELK_DL_init_callback(nullptr), 0);
  EXPECT_EQ(ZELK_DL_upload_eep_file(7), DL_ERROR);
  EXPECT_EQ(ZELK_DL_verify_flash_image(7), DL_ERROR);
  EXPECT_TRUE(Seen.empty());
}

// A host table that counts its opens and passes through to stdio.
int HostOpens = 0;
void* count_open(const char* name, const char* mode) {
  ++HostOpens;
  return std::fopen(name, mode);
}
int32_t pass_seek(void* h, int32_t offset, int32_t whence) { return std::fseek(static_cast<FILE*>(h), offset, whence); }
int32_t pass_tell(void* h) { return static_cast<int32_t>(std::ftell(static_cast<FILE*>(h))); }
int32_t pass_close(void* h) { return std::fclose(static_cast<FILE*>(h)); }
int32_t pass_eof(void* h) { return std::feof(static_cast<FILE*>(h)); }
uint32_t pass_read(void* b, uint32_t s, uint32_t n, void* h) {
  return static_cast<uint32_t>(std::fread(b, s, n, static_cast<FILE*>(h)));
}
const FileFunctionTable CountingTable = {count_open, pass_seek, pass_tell, pass_close, pass_eof,
                                         pass_read,  nullptr,   nullptr,   nullptr};

TEST_F(Exports, ChecksumIsTheWholeWordAtByteFortyOrZero) {
  TempDir dir;
  prgfile::File file = prgfile::program_file({1, 2, 3, 4}, 0, 0);  // the format word is not looked at
  file.header.set32(prgfile::off::Checksum, 0x12345678u);
  const std::string full = file.write(dir.file("full.fls"));
  prgfile::File cut = file;
  const std::string just = cut.truncate(44).write(dir.file("just.fls"));
  prgfile::File shorter = file;
  const std::string short_file = shorter.truncate(43).write(dir.file("short.fls"));
  prgfile::File tiny = file;
  const std::string tiny_file = tiny.truncate(20).write(dir.file("tiny.fls"));

  const struct {
    std::string path;
    uint32_t checksum;
  } cases[] = {
      {full, 0x12345678u}, {just, 0x12345678u}, {short_file, 0}, {tiny_file, 0}, {dir.file("missing.fls"), 0},
  };
  for (const auto& c : cases) {
    uint32_t result = 0xDEADBEEF;
    EXPECT_EQ(ZELK_DL_dll_get_parameter(0, &result, c.path.c_str()), DL_OK) << c.path;
    EXPECT_EQ(result, c.checksum) << c.path;
  }
  uint32_t untouched = 0xDEADBEEF;
  EXPECT_EQ(ZELK_DL_dll_get_parameter(1, &untouched, full.c_str()), DL_ERROR);
  EXPECT_EQ(untouched, 0xDEADBEEFu);
  EXPECT_EQ(ZELK_DL_dll_get_parameter(0, nullptr, full.c_str()), DL_OK);

  // Through the host's file functions once they are installed.
  EXPECT_NE(ZELK_DL_set_external_file_handling(&CountingTable), 0);
  HostOpens = 0;
  uint32_t result = 0;
  EXPECT_EQ(ZELK_DL_dll_get_parameter(0, &result, full.c_str()), DL_OK);
  EXPECT_EQ(result, 0x12345678u);
  EXPECT_GE(HostOpens, 1);
  EXPECT_NE(ZELK_DL_set_external_file_handling(nullptr), 0);
}

TEST_F(Exports, VersionDataWithoutATargetNeedsNoChannelAndNeverReadsPastTheHeader) {
  TempDir dir;
  prgfile::File file = prgfile::program_file({9, 9});
  std::vector<uint8_t> version(PRG_SW_VERSION_DATA_SIZE);
  for (size_t i = 0; i < version.size(); ++i) version[i] = static_cast<uint8_t>(i * 7 + 1);
  file.header.set_bytes(prgfile::off::SwVersionData, version.data(), version.size());
  const std::string path = file.write(dir.file("v.fls"));

  std::vector<uint8_t> out(2100, 0xEE);
  char status[ZELK_STATUS_BUFFER_SIZE] = "keep";
  EXPECT_EQ(ZELK_DL_get_sw_version_data(0, path.c_str(), out.data(), nullptr, 10, status), DL_OK);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 10, version.begin()));
  EXPECT_EQ(out[10], 0xEE);

  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(ZELK_DL_get_sw_version_data(3, path.c_str(), out.data(), nullptr, 2000, status), DL_OK);
  EXPECT_TRUE(std::equal(version.begin(), version.end(), out.begin()));
  for (size_t i = version.size(); i < 2000; ++i) ASSERT_EQ(out[i], 0) << "byte " << i << " beyond the header";
  EXPECT_EQ(out[2000], 0xEE) << "nothing beyond the caller's size";

  EXPECT_EQ(ZELK_DL_get_sw_version_data(0, dir.file("none.fls").c_str(), out.data(), nullptr, 10, status), DL_ERROR);
  EXPECT_EQ(std::string(status), "File " + dir.file("none.fls") + " not found.");
  prgfile::File bad = prgfile::program_file({1}, 0, 0x1000);
  const std::string bad_path = bad.write(dir.file("bad.fls"));
  EXPECT_EQ(ZELK_DL_get_sw_version_data(0, bad_path.c_str(), out.data(), nullptr, 10, status), DL_ERROR);
  EXPECT_STREQ(status, "The file header version is wrong.");
}

}  // namespace
