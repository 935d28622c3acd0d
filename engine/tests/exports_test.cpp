// The exports against the engine's own state: parameter defaults and what each parameter sets, a
// refused value leaving the old one, and job exports refused when no worker could be started.
#include <gtest/gtest.h>

#include <string>

#include "ZelkEngine.h"
#include "core.h"
#include "core_test_hooks.h"
#include "engine_env.h"
#include "messages.h"

using enginetest::ScopedRuntimeDir;

namespace {

// The gtest order makes the lifetimes nest: Runtime is constructed before SetUp loads the engine
// and destroyed after TearDown unloads it. Each test loads the engine anew, so what one test sets
// is not meant to reach the next.
class ExportState : public ::testing::Test {
protected:
  void SetUp() override { engine_load(); }
  void TearDown() override { engine_unload(); }
  static uint8_t cap(int i) { return Engine->HostCapabilities[i].load(); }
  ScopedRuntimeDir Runtime;
};

TEST_F(ExportState, ParameterDefaultsAfterLoading) {
  EXPECT_EQ(Engine->WaitMode.load(), DL_MODE_BLOCKING);
  EXPECT_EQ(Engine->BootTimeout.load(), 10000u);
  EXPECT_EQ(Engine->AnswerTimeout.load(), 6000u);
  EXPECT_EQ(Engine->ForcePreErase.load(), 0);
  EXPECT_FALSE(msg_coded());
  EXPECT_EQ(cap(5), 1) << "skip empty blocks";
  EXPECT_EQ(cap(2), 1) << "fast CRC";
  EXPECT_EQ(Engine->LowCpuFlag.load(), 0u);
  EXPECT_EQ(Engine->EraseMode.load(), 0);
  EXPECT_EQ(Engine->FileSizeCheck.load(), 1);
  EXPECT_EQ(cap(7), 1) << "verify erase";
  EXPECT_EQ(cap(8), 0) << "target debug";
  EXPECT_EQ(Engine->ForceWholeAreaErase.load(), 0);
  // The callback starts as a real function, not null; null gets there only when a caller stores
  // it, as CallbackAndFileTableAreStored does.
  EXPECT_EQ(Engine->Callback.load(), &dl_status_nop);
}

TEST_F(ExportState, EachParameterSetsItsValueAndFlagsAreZeroOrOne) {
  EXPECT_EQ(ZELK_DL_set_dll_parameter(DL_PARAM_WAIT_MODE, 0), DL_OK);
  EXPECT_EQ(Engine->WaitMode.load(), DL_MODE_CALLBACK);
  // Any non-zero mode is expected to mean blocking: 5 is stored as DL_MODE_BLOCKING, not refused
  // and not kept as 5.
  EXPECT_EQ(ZELK_DL_set_dll_parameter(DL_PARAM_WAIT_MODE, 5), DL_OK);
  EXPECT_EQ(Engine->WaitMode.load(), DL_MODE_BLOCKING);
  // The largest 32-bit value must come back unchanged, so time-outs are neither clamped nor
  // narrowed.
  EXPECT_EQ(ZELK_DL_set_dll_parameter(DL_PARAM_BOOT_TIMEOUT, 0xFFFFFFFFu), DL_OK);
  EXPECT_EQ(Engine->BootTimeout.load(), 0xFFFFFFFFu);
  EXPECT_EQ(ZELK_DL_set_dll_parameter(DL_PARAM_ANSWER_TIMEOUT, 123), DL_OK);
  EXPECT_EQ(Engine->AnswerTimeout.load(), 123u);

  const struct {
    uint32_t id;
    std::atomic<uint8_t>* value;
  } flags[] = {
      {DL_PARAM_FORCE_PREERASE, &Engine->ForcePreErase},
      {DL_PARAM_SKIP_EMPTY_BLOCKS, &Engine->HostCapabilities[5]},
      {DL_PARAM_FAST_CRC, &Engine->HostCapabilities[2]},
      {DL_PARAM_FILE_SIZE_CHECK, &Engine->FileSizeCheck},
      {DL_PARAM_VERIFY_ERASE, &Engine->HostCapabilities[7]},
      {DL_PARAM_TARGET_DEBUG, &Engine->HostCapabilities[8]},
      {DL_PARAM_FORCE_WHOLE_AREA_ERASE, &Engine->ForceWholeAreaErase},
  };
  // Both steps are needed because the loaded defaults differ. A setter that did nothing would pass
  // the first step for a flag that starts at 1, such as FileSizeCheck, and the second for one that
  // starts at 0, such as ForcePreErase.
  for (const auto& f : flags) {
    EXPECT_EQ(ZELK_DL_set_dll_parameter(f.id, 7), DL_OK);
    EXPECT_EQ(f.value->load(), 1) << f.id;
    EXPECT_EQ(ZELK_DL_set_dll_parameter(f.id, 0), DL_OK);
    EXPECT_EQ(f.value->load(), 0) << f.id;
  }
  EXPECT_EQ(ZELK_DL_set_dll_parameter(DL_PARAM_LOW_CPU, 9), DL_OK);
  EXPECT_EQ(Engine->LowCpuFlag.load(), 1u);
  EXPECT_EQ(ZELK_DL_set_dll_parameter(DL_PARAM_CODED_MESSAGES, 2), DL_OK);
  EXPECT_TRUE(msg_coded());
  EXPECT_EQ(ZELK_DL_set_dll_parameter(DL_PARAM_CODED_MESSAGES, 0), DL_OK);
  EXPECT_FALSE(msg_coded());
  // The capability bytes no parameter owns stay as loaded.
  EXPECT_EQ(cap(0), 1);
  // This byte holds 8, so the capability array is not made of zero-or-one flags throughout.
  EXPECT_EQ(cap(1), 8);
  EXPECT_EQ(cap(3), 0);
  EXPECT_EQ(cap(4), 0);
  EXPECT_EQ(cap(6), 0);
}

TEST_F(ExportState, ARefusedValueLeavesTheOldOne) {
  // The accepted 2 differs from the default 0, so the last check tells a kept value from one reset
  // to its default.
  EXPECT_EQ(ZELK_DL_set_dll_parameter(DL_PARAM_ERASE_MODE, 2), DL_OK);
  EXPECT_EQ(ZELK_DL_set_dll_parameter(DL_PARAM_ERASE_MODE, 3), DL_ERROR);
  EXPECT_EQ(Engine->EraseMode.load(), 2);
  const uint32_t timeout = Engine->BootTimeout.load();
  EXPECT_EQ(ZELK_DL_set_dll_parameter(13, 1), DL_ERROR);
  // 257 is 0x101; cut to eight bits it would become 1.
  EXPECT_EQ(ZELK_DL_set_dll_parameter(257, 1), DL_ERROR) << "not taken as id 1";
  EXPECT_EQ(Engine->BootTimeout.load(), timeout);
}

TEST_F(ExportState, CallbackAndFileTableAreStored) {
  auto cb = [](uint8_t, StatusCode, const char*) {};
  EXPECT_EQ(ZELK_DL_init_callback(cb), 0);
  EXPECT_EQ(Engine->Callback.load(), static_cast<StatusCallback>(cb));
  EXPECT_EQ(ZELK_DL_init_callback(nullptr), 0);
  EXPECT_EQ(Engine->Callback.load(), nullptr);
  // The engine keeps the table's address, so the table must outlive its use. The null call below
  // drops that address before this local goes away and TearDown runs.
  const FileFunctionTable table{};
  EXPECT_NE(ZELK_DL_set_external_file_handling(&table), 0);
  EXPECT_EQ(Engine->FileFunctions.load(), &table);
  EXPECT_NE(ZELK_DL_set_external_file_handling(nullptr), 0);
  EXPECT_EQ(Engine->FileFunctions.load(), nullptr);
}

// This is a plain TEST because the fixture would load the engine before the body could set the
// hook.
TEST(ExportsWithoutWorker, JobExportsRefuseInsteadOfHanging) {
  ScopedRuntimeDir runtime;
  CoreTest.FailWorkerStart = true;
  engine_load();
  ASSERT_FALSE(Engine->WorkerRunning.load());
  // The calls share this buffer, so each text is checked before the next call.
  char status[ZELK_STATUS_BUFFER_SIZE];
  EXPECT_EQ(ZELK_DL_download_fls_file(5, "a.fls", status), DL_ERROR);
  EXPECT_STREQ(status, "Could not allocate memory.");
  EXPECT_EQ(ZELK_DL_end_of_process(5, status), DL_ERROR);
  EXPECT_STREQ(status, "Could not allocate memory.");
  // A refusal for the channel number still comes first.
  EXPECT_EQ(ZELK_DL_boot_target(0, "b.fls", nullptr, status), DL_ERROR);
  EXPECT_STREQ(status, "Can not delete the non-existing channel 0.");
  engine_unload();
}

}  // namespace
