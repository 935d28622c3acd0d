// The job set-ups on an open channel: every refusal with its text and a record left as it was, the
// values and flags an accepted job is handed over with, the boot set-ups' loader copies and headers,
// the FLS digest check, and opening, closing and aborting a channel across its layers.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nettle/sha1.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "channel.h"
#include "core.h"
#include "engine_env.h"
#include "prgfile.h"
#include "pty_port.h"

namespace {

using Bytes = std::vector<uint8_t>;
using prgfile::off::BootDigest;
// The fixture opens this channel for each test. Numbers 5, 6 and 9 stay free for the cases that
// need a channel that is not open yet.
constexpr uint8_t CH = 3;

// The step of 7 is odd, so the pattern runs through all 256 byte values before it repeats, and
// data taken from a wrong offset rarely passes as the right data. With seed 1 the bytes start 1,
// 8, 15, 22.
Bytes counting(size_t n, uint8_t seed = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

// Gives the SHA-1 of the data as five words, H0 first, in the form the digest setter of a test
// header takes. The digest bytes are joined high byte first, so 12 34 56 78 becomes 0x12345678
// whatever the byte order of the host.
std::array<uint32_t, 5> sha1_words(const Bytes& data) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, data.size(), data.data());
  uint8_t d[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, sizeof d, d);
  std::array<uint32_t, 5> w{};
  for (int i = 0; i < 5; ++i) w[i] = uint32_t(d[4 * i]) << 24 | d[4 * i + 1] << 16 | d[4 * i + 2] << 8 | d[4 * i + 3];
  return w;
}

// What a refusal must leave as it was.
struct Snapshot {
  // The members are filled by position in snapshot(), so a new one has to go into both lists at
  // the same place, and into operator== as well, or a change to it goes unnoticed.
  uint8_t state, result_code;
  std::string result_text, job_file, boot_file;
  uint32_t flags, start, length, file_position;
  PrgHeader boot_header, job_header;
  // The three pointers are compared as addresses, so a refused job that drops the loader copy, the
  // line actions or the memory buffer shows up even though the contents are not looked at.
  const uint8_t* psi;
  const ControlSignals* lines;
  uint8_t* memory;
  bool operator==(const Snapshot& o) const {
    // Strings and headers are held as copies, so the comparison still sees the old values after
    // the record changes. memcmp covers the whole headers, including fields that no test names.
    return state == o.state && result_code == o.result_code && result_text == o.result_text &&
           job_file == o.job_file && boot_file == o.boot_file && flags == o.flags && start == o.start &&
           length == o.length && file_position == o.file_position &&
           std::memcmp(&boot_header, &o.boot_header, sizeof boot_header) == 0 &&
           std::memcmp(&job_header, &o.job_header, sizeof job_header) == 0 && psi == o.psi && lines == o.lines &&
           memory == o.memory;
  }
};

class ChannelSetup : public ::testing::Test {
protected:
  // The lock taken here stays with the test thread through the test body. The worker needs it for
  // its passes, so a job that is set up stays exactly as the set-up left it and the tests can read
  // the record without a race.
  void SetUp() override {
    engine_load();
    Lock();
    // If the open fails, the fatal assertion ends SetUp and the test body is skipped, but TearDown
    // still runs. That is why the lock is taken before this line: the Unlock there has its partner
    // on both paths.
    ASSERT_EQ(dl_open_channel(CH, Port.device_name().c_str(), "ctl", 115200, Status), JOB_STARTED) << Status;
    EXPECT_STREQ(Status, "Channel 3 is succesfully opened.");
  }
  // The channel is closed while the lock is still held, and the lock is given back before the
  // unload, because unloading waits for the worker to end and the worker could be waiting for this
  // lock.
  void TearDown() override {
    dl_close_channel(CH, Status);
    Unlock();
    engine_unload();
  }
  void Lock() { Engine->LoopMutex.lock(); }
  void Unlock() { Engine->LoopMutex.unlock(); }

  // Looks the record up afresh on each call. It is null once the channel is closed, so the result
  // has to be used before a close.
  DownloadChannel* record() { return dl_find_channel(CH); }
  // The values stand in the order of the members of Snapshot. The channel must be open, since the
  // record is read without a null check.
  Snapshot snapshot() {
    DownloadChannel* r = record();
    return {r->state,         r->result_code, r->result_text, r->job_file_name, r->boot_file_name,
            r->process_flags, r->start_address, r->length,    r->file_position, r->boot_header,
            r->job_header,    r->boot_request.psi, r->boot_line_actions, r->memory_buffer};
  }
  std::string file(const std::string& name, const prgfile::File& f) { return f.write(Files.file(name)); }

  // A boot file whose memory map the program files below share, booted and then left idle.
  void boot_with(const prgfile::File& f, const std::string& name = "boot.fls") {
    // The path is kept because the memory map refusal names the boot file in its text and because
    // later boots use the same file again.
    BootPath = file(name, f);
    ASSERT_EQ(dl_setup_boot(CH, BootPath.c_str(), &Lines, DL_MODE_CALLBACK, Status), JOB_STARTED) << Status;
    // No boot runs here: the worker is held off, so the state is set to idle by hand. The record
    // keeps the boot header, which later jobs are checked against, and the loader copies until
    // dl_boot_done is called.
    record()->state = DS_IDLE;
  }
  // The odd length 0x41 is deliberate: the EEPROM update rounds it up to 0x42, while the plain
  // EEPROM download keeps it.
  static prgfile::File mapped(prgfile::File f) {
    f.header.set32(prgfile::off::EepStart, 0x200).set32(prgfile::off::EepLength, 0x41);
    return f;
  }
  // Gives the file the memory map of `like`, as files built for the same phone have.
  static prgfile::File same_map(prgfile::File f, const prgfile::File& like) {
    f.header.copy_area(like.header, prgfile::off::MemoryMap, prgfile::MEMORY_MAP_SIZE);
    return f;
  }

  // Members are built from top to bottom and destroyed in reverse, so Folder must stand before
  // Port, which is built on it. TearDown unloads the engine before any of them goes.
  enginetest::ScopedRuntimeDir Runtime;
  enginetest::TempDir Files;
  testsupport::PortFolder Folder;
  testsupport::PtyPort Port{Folder, "COM3"};
  char Status[400] = {};
  // Only the address matters to the tests: boot_with hands it over, and the record must point to
  // this object until the boot is done.
  ControlSignals Lines{};
  std::string BootPath;
};

TEST_F(ChannelSetup, RefusalsGiveTheirTextAndChangeNothing) {
  boot_with(mapped(prgfile::boot_file(5, counting(40), counting(60))));
  const std::string fls = file("a.fls", mapped(prgfile::program_file(counting(64))));
  const std::string other_map = file("map.fls", prgfile::program_file(counting(64)));
  const std::string old_format = file("old.fls", prgfile::program_file(counting(64), 0, 0x40000004));
  const std::string nor_boot = BootPath;
  auto digest_file = [&](uint32_t length, bool wrong_h2) {
    const Bytes data = counting(64);
    prgfile::File f = mapped(prgfile::program_file(data));
    std::array<uint32_t, 5> w = sha1_words(Bytes(data.begin(), data.begin() + 16));
    if (wrong_h2) w[2] ^= 1;
    f.header.set32(prgfile::off::BootDigestPresent, 1)
        .set32(prgfile::off::DigestDataAddr, 0)
        .set32(prgfile::off::DigestDataLength, length)
        .digest(w);
    return file("digest.fls", f);
  };
  prgfile::File dffs_file = prgfile::program_file(counting(64));
  const std::string dffs = file("a.dffs", dffs_file);
  prgfile::Header bad_builtin;
  bad_builtin.set32(prgfile::off::PrgFormat, 0x80000007);
  prgfile::Header short_builtin;
  short_builtin.set32(prgfile::off::DataOffset, 100);
  const std::string missing = Files.file("missing.fls");
  // A boot file whose loaders are cut off, a job file whose header is, and a FIFO in a file's place
  // (an open of it that blocked would hang here).
  const std::string cut_boot = file("cut.fls", prgfile::boot_file(5, counting(40), counting(60)).truncate(2468 + 20));
  const std::string cut_job = file("cutjob.fls", prgfile::program_file(counting(64)).truncate(1000));
  const std::string fifo = Files.file("fifo.fls");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    const char* what;
    std::function<uint8_t()> call;
    std::string text;
  } cases[] = {
      {"boot from a missing file", [&] { return dl_setup_boot(CH, missing.c_str(), nullptr, 1, Status); },
       "File " + missing + " not found."},
      {"boot file with its loaders cut off", [&] { return dl_setup_boot(CH, cut_boot.c_str(), nullptr, 1, Status); },
       "File Error: " + cut_boot + ": end of file"},
      {"boot from a FIFO", [&] { return dl_setup_boot(CH, fifo.c_str(), nullptr, 1, Status); },
       "File Error: " + fifo + ": not a regular file"},
      {"job file with its header cut off", [&] { return dl_setup_download_fls(CH, cut_job.c_str(), 1, Status); },
       "File Error: " + cut_job + ": end of file"},
      {"job file that is a FIFO", [&] { return dl_setup_download_cust(CH, fifo.c_str(), 1, Status); },
       "File Error: " + fifo + ": not a regular file"},
      {"binary download of the rest of a FIFO", [&] { return dl_setup_download_bin(CH, 0, 0, 0, fifo.c_str(), nullptr, 1, Status); },
       "File Error: " + fifo + ": not a regular file"},
      {"boot file without all format bits", [&] { return dl_setup_boot(CH, old_format.c_str(), nullptr, 1, Status); },
       "The file header version is wrong."},
      {"built-in header with another format word", [&] { return dl_setup_boot_bin(CH, bad_builtin.data(), 1, Status); },
       "The file header version is wrong."},
      {"built-in header shorter than its target configuration",
       [&] { return dl_setup_boot_bin(CH, short_builtin.data(), 1, Status); }, "The file header version is wrong."},
      {"FLS with another memory map", [&] { return dl_setup_download_fls(CH, other_map.c_str(), 1, Status); },
       "The memory map does not match between files " + BootPath + " and " + other_map},
      {"customization file with a job header of no format bits",
       [&] { return dl_setup_download_cust(CH, old_format.c_str(), 1, Status); }, "The file header version is wrong."},
      {"DFFS static part of a file without parts",
       [&] { return dl_setup_download_dffs(CH, dffs.c_str(), 1, 1, Status); },
       "The DFFS file does not suport download of static part alone."},
      {"DFFS dynamic part of a file without parts",
       [&] { return dl_setup_download_dffs(CH, dffs.c_str(), 2, 1, Status); },
       "The DFFS file does not suport download of dynamic part alone."},
      {"erase-all on NOR",
       [&] {
         Engine->EraseMode = 1;
         const uint8_t r = dl_setup_download_fls(CH, fls.c_str(), 1, Status);
         Engine->EraseMode = 0;
         return r;
       },
       "The erase-all mode is not implemented for NOR flash types yet"},
      {"digest present without data",
       [&] { return dl_setup_download_fls(CH, digest_file(0, false).c_str(), 1, Status); },
       "The expected signature was not found in the boot loader file."},
      {"digest differing in H2", [&] { return dl_setup_download_fls(CH, digest_file(16, true).c_str(), 1, Status); },
       "The signature check of the boot loader file failed. "},
      {"binary download with a missing header file",
       [&] { return dl_setup_download_bin(CH, 0, 16, 0, fls.c_str(), missing.c_str(), 1, Status); },
       "File " + missing + " not found."},
      {"binary download of the rest from past the end",
       [&] { return dl_setup_download_bin(CH, 0, 0, 1u << 20, fls.c_str(), nullptr, 1, Status); },
       "File Error: " + fls + ": end of file"},
      {"upload with a missing header file",
       [&] { return dl_setup_upload_bin(CH, 0, 16, missing.c_str(), 1, 1, Status); },
       "File " + missing + " not found."},
      {"job on a channel that is not open", [&] { return dl_setup_download_fls(9, fls.c_str(), 1, Status); },
       "Can not delete the non-existing channel 9."},
      {"reset of a channel that is not open", [&] { return dl_setup_reset(9, 0, 0, 0, 0, 1, Status); },
       "Can not delete the non-existing channel 9."},
      {"AT stop outside AT mode", [&] { return dl_at_stop(CH, Status); }, "Channel 3 is not in AT mode. Nothing done."},
      {"AT send outside AT mode", [&] { return dl_at_send(CH, reinterpret_cast<const uint8_t*>("AT\r"), 3, Status); },
       "Channel 3 is not in AT mode. Nothing done."},
      {"AT start on a channel that is not open", [&] { return dl_at_start(9, Status); },
       "Channel number 9 is outside the valid range."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Snapshot before = snapshot();
    std::strcpy(Status, "untouched");
    EXPECT_EQ(c.call(), JOB_FAILED);
    EXPECT_EQ(Status, c.text);
    EXPECT_TRUE(snapshot() == before);
  }
  (void)nor_boot;
}

// The download stays at its start because the worker is held off, which keeps the channel busy for
// the calls that follow. One snapshot serves for four refusals, as none of them may touch the
// running job.
TEST_F(ChannelSetup, ABusyChannelRefusesEveryJobButResetAndEndOfProcess) {
  boot_with(mapped(prgfile::boot_file(5)));
  const std::string fls = file("a.fls", mapped(prgfile::program_file(counting(64))));
  ASSERT_EQ(dl_setup_download_fls(CH, fls.c_str(), DL_MODE_CALLBACK, Status), JOB_STARTED) << Status;
  const Snapshot running = snapshot();
  EXPECT_EQ(dl_setup_boot(CH, BootPath.c_str(), nullptr, 1, Status), JOB_FAILED);
  EXPECT_STREQ(Status, "Can not start boot when not in idle state.");
  EXPECT_EQ(dl_setup_erase(CH, 0, 0, 0, 1, Status), JOB_FAILED);
  EXPECT_STREQ(Status, "Can not start boot when not in idle state.");
  EXPECT_EQ(dl_setup_update_eeprom(CH, "x.dep", "p", fls.c_str(), 1, Status), JOB_FAILED);
  EXPECT_STREQ(Status, "Channel 3 is not in idle. Nothing done.");
  EXPECT_EQ(dl_at_start(CH, Status), JOB_FAILED);
  EXPECT_STREQ(Status, "Channel 3 is not in idle. Nothing done.");
  EXPECT_TRUE(snapshot() == running);
  // A reset replaces the running job.
  EXPECT_EQ(dl_setup_reset(CH, 1, 2, 3, 4, DL_MODE_BLOCKING, Status), JOB_WAIT);
  EXPECT_EQ(record()->state, DS_RESET);
  EXPECT_EQ(Bytes(record()->payload, record()->payload + 4), (Bytes{1, 2, 3, 4}));
  // The reset above is still pending here, so this also shows that an end of process replaces a
  // job that has not run yet.
  EXPECT_EQ(dl_setup_end_of_process(CH, DL_MODE_CALLBACK, Status), JOB_STARTED);
  EXPECT_EQ(record()->state, DS_END_OF_PROCESS);
}

TEST_F(ChannelSetup, FileDownloadsAreHandedOverWithTheirValuesAndFlags) {
  prgfile::File fls = mapped(prgfile::program_file(counting(64), 0x1000));
  // The version address 0x1010 lies 0x10 above the load address 0x1000, so the version is read
  // from byte 16 of the image. The bytes 34 12 there give 0x1234, low byte first.
  fls.header.set32(prgfile::off::SwEepVersionAddr, 0x1010).region(0, 0x1000, 0x40, 0x40);
  // The image replaces the 64 bytes given above, so the job length is 20. Bytes 4 to 7 are 50 60
  // 70 80 and come back as the scratch word 0x80706050.
  fls.image({0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0, 0});
  boot_with(same_map(prgfile::boot_file(5), fls));
  const std::string fls_path = file("a.fls", fls);
  // The switch applies to the whole engine, so it is cleared again right after the set-up, before
  // the downloads below check their exact flags.
  Engine->ForcePreErase = 1;
  ASSERT_EQ(dl_setup_download_fls(CH, fls_path.c_str(), DL_MODE_CALLBACK, Status), JOB_STARTED) << Status;
  Engine->ForcePreErase = 0;
  DownloadChannel* r = record();
  EXPECT_EQ(r->state, DS_JOB_START);
  // The whole flag word is compared, so a flag too many fails just like a missing one.
  EXPECT_EQ(r->process_flags, uint32_t(PF_REGIONS | PF_PREERASE | PF_FLS | PF_ERASE_DYN_EEP));
  EXPECT_EQ(r->start_address, 0x1000u);
  EXPECT_EQ(r->length, 20u);
  EXPECT_EQ(r->file_position, 2468u);
  EXPECT_EQ(r->new_eep_version, 0x1234);
  EXPECT_EQ(r->scratch_word, 0x80706050u);
  EXPECT_EQ(r->job_file_name, fls_path);
  EXPECT_EQ(r->wait_mode, DL_MODE_CALLBACK);
  // With the worker held off, nothing ends the job. The test puts the channel back to idle itself,
  // as the next set-up would otherwise be refused as busy.
  r->state = DS_IDLE;

  // A USB loader image gets no erase flag, whatever the erase mode.
  prgfile::File usbl = same_map(prgfile::program_file({0, 0, 0, 0, 'U', 'S', 'B', 'L'}), fls);
  usbl.image(Bytes{0, 0, 0, 0, 'U', 'S', 'B', 'L', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
  const std::string usbl_path = file("usbl.fls", usbl);
  // Mode 1 is the telling one: an ordinary FLS file is refused in it on NOR flash, while this
  // image is accepted.
  for (uint8_t mode : {0, 1, 2}) {
    Engine->EraseMode = mode;
    ASSERT_EQ(dl_setup_download_fls(CH, usbl_path.c_str(), DL_MODE_CALLBACK, Status), JOB_STARTED) << Status;
    EXPECT_EQ(r->process_flags, uint32_t(PF_FLS));
    r->state = DS_IDLE;
  }
  Engine->EraseMode = 0;

  // The file's own load address is 0, yet the job starts at 0x200, the EEPROM start of the memory
  // map.
  prgfile::File eep = same_map(prgfile::program_file(counting(0x41), 0, 0xC0000000), fls);
  ASSERT_EQ(dl_setup_download_eep(CH, file("a.eep", eep).c_str(), 1, DL_MODE_CALLBACK, Status), JOB_STARTED);
  EXPECT_EQ(r->process_flags, uint32_t(PF_EEP | PF_EEP_TEST_MODE | PF_SPLIT_ID));
  EXPECT_EQ(r->start_address, 0x200u);
  EXPECT_EQ(r->length, 0x41u);
  r->state = DS_IDLE;

  // The start is 0x8000 + 0x10 = 0x8010, and the same 0x10 moves the file position to 2468 + 16 =
  // 2484. The length 0x30 is what remains of the 64 data bytes. The file does not get the boot
  // file's memory map and is accepted all the same.
  prgfile::File dffs = prgfile::program_file(counting(64), 0, 0xA0000003);
  dffs.header.set32(prgfile::off::DffsStart, 0x8000).set32(prgfile::off::DffsDataOffset, 0x10).set32(
      prgfile::off::DffsLength, 0x30);
  // The 3 joins the two selections of the refusal cases, 1 for the static and 2 for the dynamic
  // part, so both flags are expected.
  ASSERT_EQ(dl_setup_download_dffs(CH, file("a.dffs", dffs).c_str(), 3, DL_MODE_CALLBACK, Status), JOB_STARTED);
  EXPECT_EQ(r->process_flags, uint32_t(PF_DFFS | PF_HOST_CHECKSUM | PF_DFFS_STATIC | PF_DFFS_DYNAMIC));
  EXPECT_EQ(r->parts_left, 1);
  EXPECT_EQ(r->start_address, 0x8010u);
  EXPECT_EQ(r->length, 0x30u);
  EXPECT_EQ(r->file_position, 2468u + 0x10);
  r->state = DS_IDLE;

  prgfile::File ref = same_map(prgfile::program_file(counting(64)), fls);
  ASSERT_EQ(dl_setup_update_eeprom(CH, "u.dep", "pre", file("ref.eep", ref).c_str(), DL_MODE_CALLBACK, Status),
            JOB_STARTED)
      << Status;
  // An update begins with an upload into memory, which is why a buffer exists already at set-up
  // and why the flags name memory as both target and source.
  EXPECT_EQ(r->state, DS_UPLOAD_START);
  EXPECT_EQ(r->length, 0x42u);  // an odd EEPROM length rounded up
  EXPECT_NE(r->memory_buffer, nullptr);
  EXPECT_EQ(r->dep_file_name, "u.dep");
  EXPECT_EQ(r->prefix, "pre");
  EXPECT_EQ(r->process_flags, uint32_t(PF_TO_MEMORY | PF_FROM_MEMORY | PF_EEP_MERGE | PF_HOST_CHECKSUM));
  // An abort frees the update's buffer and keeps the port name.
  EXPECT_EQ(dl_abort(CH, Status), JOB_STARTED);
  EXPECT_EQ(r->memory_buffer, nullptr);
  EXPECT_EQ(r->state, DS_IDLE);
  EXPECT_EQ(r->port_name, Port.device_name());
}

TEST_F(ChannelSetup, TheDigestOfTheBootLoaderIsCheckedOverTheFileData) {
  const Bytes data = counting(64);
  prgfile::File f = prgfile::program_file(data, 0x100);
  // The boot file takes over this file's memory map, so the map check passes and only the digest
  // decides.
  boot_with(same_map(prgfile::boot_file(5), f));
  f.header.set32(prgfile::off::BootDigestPresent, 1)
      .set32(prgfile::off::DigestDataAddr, 0x108)
      .set32(prgfile::off::DigestDataLength, 20)
      .digest(sha1_words(Bytes(data.begin() + 8, data.begin() + 28)));
  ASSERT_EQ(dl_setup_download_fls(CH, file("d.fls", f).c_str(), DL_MODE_CALLBACK, Status), JOB_STARTED) << Status;
}

TEST_F(ChannelSetup, BinaryAndEraseJobsGetTheirRegionSplit) {
  prgfile::File boot = mapped(prgfile::boot_file(5));
  // The length is one full region of 0x4000000 plus 0x20000, so the erase below needs exactly two
  // regions.
  boot.header.set32(prgfile::off::FlashStart, 0xA0000000).set32(prgfile::off::FlashLength, 0x4020000);
  boot_with(boot);
  DownloadChannel* r = record();
  // With zeros for the range the job takes the whole flash from the boot header. The used lengths
  // stay short of the areas: 0x4000000 - 2 = 0x3FFFFFE in the first region and 0x20000 - 4 =
  // 0x1FFFC in the second.
  ASSERT_EQ(dl_setup_erase(CH, 0, 0, 0, DL_MODE_CALLBACK, Status), JOB_STARTED) << Status;
  EXPECT_EQ(r->process_flags, uint32_t(PF_REGIONS | PF_PREERASE | PF_ERASE_ONLY));
  EXPECT_EQ(r->job_header.LoadRegions[0].Start, 0xA0000000u);
  EXPECT_EQ(r->job_header.LoadRegions[0].UsedLength, 0x3FFFFFEu);
  EXPECT_EQ(r->job_header.LoadRegions[1].Start, 0xA4000000u);
  EXPECT_EQ(r->job_header.LoadRegions[1].UsedLength, 0x1FFFCu);
  // A used length of 0 marks the region after the last one in use.
  EXPECT_EQ(r->job_header.LoadRegions[2].UsedLength, 0u);
  r->state = DS_IDLE;

  const std::string image = file("raw.bin", prgfile::program_file(counting(100)));
  // The length is one byte more than a region holds, the smallest that forces a split. The second
  // region starts at 0x100 + 0x4000000 = 0x4000100 and has that single byte.
  ASSERT_EQ(dl_setup_download_bin(CH, 0x100, 0x4000001, 8, image.c_str(), nullptr, DL_MODE_CALLBACK, Status),
            JOB_STARTED);
  EXPECT_EQ(r->job_header.LoadRegions[0].Start, 0x100u);
  EXPECT_EQ(r->job_header.LoadRegions[0].AreaLength, 0x4000000u);
  EXPECT_EQ(r->job_header.LoadRegions[1].Start, 0x4000100u);
  EXPECT_EQ(r->job_header.LoadRegions[1].UsedLength, 1u);
  EXPECT_EQ(r->process_flags, uint32_t(PF_REGIONS | PF_BIN_IMAGE | PF_HOST_CHECKSUM));
  EXPECT_EQ(r->file_position, 8u);
  r->state = DS_IDLE;
  // Length 0: the rest of the file from the offset.
  ASSERT_EQ(dl_setup_download_bin(CH, 0x100, 0, 8, image.c_str(), nullptr, DL_MODE_CALLBACK, Status), JOB_STARTED);
  // A binary download counts the file's header as data too: 2468 + 100 bytes less the offset 8
  // gives 2560.
  EXPECT_EQ(r->length, 2468u + 100 - 8);
  r->state = DS_IDLE;

  // The 0 after the path says that it is not a header file to read, so out.bin need not exist.
  // With 1 in that place a missing file is refused.
  ASSERT_EQ(dl_setup_upload_bin(CH, 0x500, 0x40, Files.file("out.bin").c_str(), 0, DL_MODE_CALLBACK, Status),
            JOB_STARTED);
  EXPECT_EQ(r->state, DS_UPLOAD_START);
  // The region is opened to its full extent and does not follow the requested start 0x500 or
  // length 0x40.
  EXPECT_EQ(r->job_header.LoadRegions[0].AreaLength, 0xFFFFFFFFu);
  EXPECT_EQ(r->job_header.LoadRegions[0].UsedLength, 0xFFFFFFFFu);
  EXPECT_EQ(r->job_header.FlashLength, 0x4020000u);  // the boot header's copy
}

TEST_F(ChannelSetup, BootSetUpsKeepTheLoadersAndAZeroedBuiltInHeader) {
  // Different seeds and lengths make sure that swapped loaders cannot pass for each other.
  const Bytes psi = counting(40, 1), ebl = counting(70, 2);
  boot_with(mapped(prgfile::boot_file(9, psi, ebl)));
  DownloadChannel* r = record();
  ASSERT_NE(r->boot_request.psi, nullptr);
  EXPECT_EQ(Bytes(r->boot_request.psi, r->boot_request.psi + r->boot_request.psi_length), psi);
  EXPECT_EQ(Bytes(r->boot_request.ebl, r->boot_request.ebl + r->boot_request.ebl_length), ebl);
  EXPECT_EQ(r->boot_request.target_config[0], 9);
  EXPECT_EQ(r->boot_line_actions, &Lines);
  // The end of the boot frees the copies.
  dl_boot_done(CH, BOOT_DONE_FAILED, nullptr);
  EXPECT_EQ(r->boot_result, 0);
  EXPECT_EQ(r->boot_done, 1);
  EXPECT_EQ(r->boot_request.psi, nullptr);
  EXPECT_EQ(r->psi_copy, nullptr);
  EXPECT_EQ(r->boot_line_actions, nullptr);

  // A header image of 300 bytes fills a zeroed header: nothing of the boot file's header stays.
  prgfile::Header image;
  // The data offset also gives the length of the header image, so 300 bytes are taken over and the
  // rest stays zero.
  image.set32(prgfile::off::DataOffset, 300).set32(prgfile::off::ChipsetId, 8).set32(prgfile::off::FlashSize, 77);
  image.set32(2000, 0xDEADBEEF);  // beyond the image's length
  ASSERT_EQ(dl_setup_boot_bin(CH, image.data(), DL_MODE_CALLBACK, Status), JOB_STARTED) << Status;
  EXPECT_EQ(r->boot_header.ChipsetId, 8u);
  EXPECT_EQ(r->boot_header.FlashSize, 77u);
  // The boot file had 0x200 here, so the zero shows that its header was cleared and not merely
  // written over.
  EXPECT_EQ(r->boot_header.EepStart, 0u);
  // SwVersionData begins at header offset 936, so index 1064 is the byte at offset 2000, where the
  // image holds a value that must not be copied.
  EXPECT_EQ(r->boot_header.SwVersionData[2000 - 936], 0);
  EXPECT_EQ(r->boot_request.psi, nullptr);
  EXPECT_EQ(r->boot_line_actions, nullptr);
  // A built-in boot brings no file of its own, and the name of the last boot file stays in the
  // record.
  EXPECT_EQ(r->boot_file_name, BootPath);
}

TEST_F(ChannelSetup, ClosingABusyChannelClosesItForGood) {
  boot_with(mapped(prgfile::boot_file(5)));
  // boot_with leaves the channel idle, so this second boot is what makes it busy before the close.
  ASSERT_EQ(dl_setup_boot(CH, BootPath.c_str(), nullptr, DL_MODE_CALLBACK, Status), JOB_STARTED);
  EXPECT_EQ(dl_close_channel(CH, Status), JOB_STARTED) << Status;
  EXPECT_STREQ(Status, "Channel 3 is succesfully closed.");
  EXPECT_EQ(dl_find_channel(CH), nullptr);
  EXPECT_EQ(dl_close_channel(CH, Status), JOB_FAILED);
  EXPECT_STREQ(Status, "Can not delete the non-existing channel 3.");
  // Opening the same number on the same port again shows that the close released both.
  ASSERT_EQ(dl_open_channel(CH, Port.device_name().c_str(), "", 115200, Status), JOB_STARTED) << Status;
}

TEST_F(ChannelSetup, OpeningRefusalsLeaveNoHalfOpenChannel) {
  EXPECT_EQ(dl_open_channel(CH, Port.device_name().c_str(), "", 115200, Status), JOB_FAILED);
  EXPECT_STREQ(Status, "Channel 3 cannot be opened twice.");
  // The refused second open must not take the first channel down with it.
  EXPECT_NE(dl_find_channel(CH), nullptr);
  // COM9 has no port in the test folder, the second name has no port form, and /dev/null exists
  // and can be opened but is no terminal, so the refusal has to come at different points.
  for (const char* name : {"\\\\.\\COM9", "InvalidPortName", "/dev/null"}) {
    EXPECT_EQ(dl_open_channel(5, name, "", 115200, Status), JOB_FAILED) << name;
    EXPECT_EQ(Status, std::string("Port ") + name + " could not be opened.");
    // No record may remain, or a later open of channel 5 would be refused as a second one.
    EXPECT_EQ(dl_find_channel(5), nullptr);
  }
  for (uint8_t channel : {0, 33}) {
    EXPECT_EQ(dl_open_channel(channel, Port.device_name().c_str(), "", 115200, Status), JOB_FAILED);
    EXPECT_EQ(Status, "Channel number " + std::to_string(channel) + " is outside the valid range.");
  }
  // A USB port opens before its phone is there.
  EXPECT_EQ(dl_open_channel(6, "\\\\.\\USB7", "", 115200, Status), JOB_STARTED) << Status;
  EXPECT_TRUE(dl_usb_mode());
  // TearDown closes only channel 3, so this one is closed here.
  EXPECT_EQ(dl_close_channel(6, Status), JOB_STARTED) << Status;
}

}  // namespace

namespace {

TEST_F(ChannelSetup, AnAtSendLongerThanOneLinkSendGoesOutWhole) {
  // AT mode needs an idle channel but no boot, so the channel is used just as SetUp left it.
  ASSERT_EQ(dl_at_start(CH, Status), JOB_STARTED) << Status;
  Bytes text = counting(70000, 5);
  ASSERT_EQ(dl_at_send(CH, text.data(), uint32_t(text.size()), Status), JOB_STARTED);
  const Bytes sent = text;
  // Wiping the buffer before the worker can run proves that the send took its own copy; otherwise
  // zeros would arrive at the far end.
  std::fill(text.begin(), text.end(), 0);  // the caller's buffer may go at once
  // The worker does the sending and needs the lock for it, so holding on here would leave the read
  // below without data. The read has to run alongside, since a pseudo-terminal buffers far less
  // than 70000 bytes.
  Unlock();
  const Bytes got = Port.far_read(sent.size(), 5000);
  // The lock is taken back before the record is used again, and TearDown expects to find it held.
  Lock();
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  EXPECT_EQ(dl_at_stop(CH, Status), JOB_STARTED);
}

}  // namespace

namespace {

// A loader record may name up to 4 GiB: one that reaches past the end of the file is refused as a
// short read is, before any memory is taken for it. Memory is capped here so that taking it would
// fail (the sanitizers' own mappings do not stand such a cap).
TEST_F(ChannelSetup, ALoaderRecordPastTheEndOfTheFileIsRefusedBeforeItsMemoryIsTaken) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "no address-space cap under a sanitizer";
#else
  const struct {
    const char* what;
    std::size_t offset_field, length_field;
    uint32_t offset, length;
  } rows[] = {
      {"a PSI of nearly 4 GiB", prgfile::off::PsiOffset, prgfile::off::PsiLength, 2468, 0xFFFFFF00u},
      {"an EBL of 3 GiB", prgfile::off::EblOffset, prgfile::off::EblLength, 2468 + 40, 0xC0000000u},
      {"an EBL whose end wraps past 4 GiB", prgfile::off::EblOffset, prgfile::off::EblLength, 0xFFFFFFF0u, 0x20},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // 100 loader bytes behind the header, of which the record claims far more.
    prgfile::File f = prgfile::boot_file(5);
    f.place(2468, counting(100));
    f.header.set32(row.offset_field, row.offset).set32(row.length_field, row.length);
    const std::string path = file("huge.fls", f);
    const Snapshot before = snapshot();

    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    ASSERT_GT(pages, 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    rlimit capped = old;
    capped.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    const uint8_t result = dl_setup_boot(CH, path.c_str(), nullptr, DL_MODE_CALLBACK, Status);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);

    EXPECT_EQ(result, JOB_FAILED);
    EXPECT_EQ(std::string(Status), "File Error: " + path + ": end of file");
    EXPECT_TRUE(snapshot() == before);
  }
#endif
}

}  // namespace
