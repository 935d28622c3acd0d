// The boot sequences' tables at their edges: how each chipset's judge takes every possible first ROM
// answer byte, and which built-in PSI a chipset-9 or chipset-8 boot takes on each side of its ranges.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "bootseq.h"
#include "builtin_loaders.h"
#include "core.h"

namespace {

class BootTables : public ::testing::Test {
protected:
  void SetUp() override { engine_load(); }
  void TearDown() override { engine_unload(); }
};

TEST_F(BootTables, EveryRomAnswerByteIsJudgedByItsChipsetsList) {
  // Chipsets 2, 5, 6 and 9 share this set. 0x0B stays out of it because it means a loader is
  // already running, which has its own result.
  const std::set<int> seq_a_ready = {0xB0, 0xC0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
                                     0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6};
  for (uint32_t chipset : {1u, 2u, 5u, 6u, 7u, 8u, 9u}) {
    const ChipsetBoot* chip = boot_chipset(chipset);
    ASSERT_NE(chip, nullptr) << chipset;
    for (int byte = 0; byte < 256; ++byte) {
      // Only the first byte varies. The other two stay fixed, so a changed verdict can come from
      // the first byte alone.
      const uint8_t answer[3] = {uint8_t(byte), 0x00, 0x25};
      RomAnswer want = RomAnswer::Ignore;
      if (chipset == 8) {
        if (byte >= 0x80 && byte <= 0x8F) want = RomAnswer::Ready;
      } else if (chipset == 1 || chipset == 7) {
        // Chipsets 1 and 7 are the strict ones: zero is ignored, 0x81 and 0xA0 are ready, and any
        // other byte is expected to be Invalid. The other chipsets here ignore what they do not
        // know.
        want = byte == 0 ? RomAnswer::Ignore : byte == 0x81 || byte == 0xA0 ? RomAnswer::Ready : RomAnswer::Invalid;
      } else if (seq_a_ready.count(byte)) {
        want = RomAnswer::Ready;
      } else if (byte == 0x0B) {
        want = RomAnswer::Running;
      }
      EXPECT_EQ(chip->judge_answer(answer), want) << "chipset " << chipset << " byte " << byte;
    }
  }
}

TEST_F(BootTables, BuiltInPsiAtTheEdgesOfItsRanges) {
  uint32_t count = 0;
  const EmbeddedLoader* images = boot_builtin_images(&count);
  // An assertion, because the image numbers below index this array and a wrong count would make
  // those lookups meaningless.
  ASSERT_EQ(count, uint32_t(LOADER_IMAGE_COUNT));
  struct Case {
    uint32_t chipset;
    uint8_t first, third;
    BuiltinLoader image;
  } cases[] = {
      {9, 0xE1, 0, LOADER_PSI_A_C9_FIRST},  {9, 0xE2, 0, LOADER_PSI_A_C9_SECOND},
      {9, 0xE6, 0, LOADER_PSI_A_C9_SECOND}, {9, 0xE7, 0, LOADER_PSI_A_C9_FIRST},
      {8, 0x85, 0x0F, LOADER_PSI_B_C8},     {8, 0x85, 0x10, LOADER_PSI_B_C8_LONG},
      {8, 0x85, 0x1F, LOADER_PSI_B_C8_LONG}, {8, 0x85, 0x20, LOADER_PSI_B_C8},
  };
  for (const Case& c : cases) {
    // Compares addresses, not contents, so the right table entry must be chosen even if two images
    // held the same bytes.
    EXPECT_EQ(boot_builtin_loader(LoaderKind::Psi, c.chipset, 0, c.first, c.third), &images[c.image])
        << "chipset " << c.chipset << " first " << int(c.first) << " third " << int(c.third);
  }
}

}  // namespace
