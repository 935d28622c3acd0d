// The rules of the job set-ups that need no channel: region splits, line actions, and the FLS erase
// and DFFS part flags.
#include <gtest/gtest.h>

#include <vector>

#include "channel.h"

namespace {

// Runs either split function and turns its output into pairs that gtest can compare and print. The
// array has room for four pieces, the most that the cases below produce.
std::vector<std::pair<uint32_t, uint32_t>> spans(uint32_t (*split)(uint32_t, uint32_t, RegionSpan*), uint32_t start,
                                                 uint32_t length) {
  RegionSpan out[4];
  const uint32_t n = split(start, length, out);
  std::vector<std::pair<uint32_t, uint32_t>> v;
  for (uint32_t i = 0; i < n; ++i) v.emplace_back(out[i].start, out[i].length);
  return v;
}

using Spans = std::vector<std::pair<uint32_t, uint32_t>>;

// Full pieces of 0x4000000 come first and the remainder last. From 0x100, a length of 0x4000001
// gives one full piece and a single byte at 0x4000100. An exact multiple leaves no empty piece
// behind.
TEST(ChannelRules, BinarySplitInPiecesOf64MiB) {
  struct Case {
    uint32_t start, length;
    Spans expected;
  } cases[] = {
      {0x100, 0x4000001, {{0x100, 0x4000000}, {0x4000100, 1}}},
      {0, 0x4000000, {{0, 0x4000000}}},
      {0, 0x8000000, {{0, 0x4000000}, {0x4000000, 0x4000000}}},
      {0, 0xC000000, {{0, 0x4000000}, {0x4000000, 0x4000000}, {0x8000000, 0x4000000}}},
      {0, 0xC000001, {{0, 0x4000000}, {0x4000000, 0x4000000}, {0x8000000, 0x4000000}, {0xC000000, 1}}},
      {0x10, 5, {{0x10, 5}}},
  };
  for (const Case& c : cases) EXPECT_EQ(spans(dl_split_binary, c.start, c.length), c.expected) << c.length;
}

// A length that fits in one piece stays whole. In a longer one each piece ends 2 bytes early,
// while the starts still step by 0x4000000: 0xC000010 leaves a rest of 0x10, which becomes 0xE. A
// rest of 1 would go below zero, so it becomes 2.
TEST(ChannelRules, EraseSplitStopsEachPieceOneWordShort) {
  struct Case {
    uint32_t start, length;
    Spans expected;
  } cases[] = {
      // An erase of the whole flash of a header with FlashLength 0x4020000.
      {0xA0000000, 0x4020000 - 2, {{0xA0000000, 0x3FFFFFE}, {0xA4000000, 0x1FFFC}}},
      {0, 0x4000000, {{0, 0x4000000}}},
      {0, 0x8000000, {{0, 0x3FFFFFE}, {0x4000000, 0x3FFFFFE}}},
      {0, 0xC000010, {{0, 0x3FFFFFE}, {0x4000000, 0x3FFFFFE}, {0x8000000, 0x3FFFFFE}, {0xC000000, 0xE}}},
      // One byte past a piece: the rest is one word, not a length that wraps round.
      {0, 0x4000001, {{0, 0x3FFFFFE}, {0x4000000, 2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(spans(dl_split_erase, c.start, c.length), c.expected) << c.length;
}

// Actions 1 and 2 set a fixed level. Actions 3 and 4 depend on whether the text starts with a
// caret, and are each other's opposite. Any other number gives -1, meaning no level.
TEST(ChannelRules, SignalActionsAgainstThePhaseText) {
  struct Case {
    uint8_t action;
    int plain, caret;
  } cases[] = {{0, -1, -1}, {1, 0, 0}, {2, 1, 1}, {3, 0, 1}, {4, 1, 0}, {5, -1, -1}, {0xFF, -1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(dl_signal_level(c.action, ""), c.plain) << int(c.action);
    // A null text must count as an empty one.
    EXPECT_EQ(dl_signal_level(c.action, nullptr), c.plain) << int(c.action);
    EXPECT_EQ(dl_signal_level(c.action, "^x"), c.caret) << int(c.action);
  }
}

// With the USB loader no flag is set, whatever the mode. Otherwise mode 1 erases everything but
// needs NAND, and gives error 85 without it. The other modes erase only the dynamic EEPROM part.
TEST(ChannelRules, FlsEraseFlags) {
  struct Case {
    bool usb_loader;
    uint32_t mode, nand;
    uint32_t flags;
    uint16_t error;
  } cases[] = {
      {true, 1, 0, 0, 0},          {true, 0, 1, 0, 0},
      {false, 1, 1, PF_ERASE_ALL, 0}, {false, 1, 0, 0, 85},
      {false, 0, 0, PF_ERASE_DYN_EEP, 0}, {false, 2, 1, PF_ERASE_DYN_EEP, 0},
  };
  for (const Case& c : cases) {
    const FlsEraseRule rule = dl_fls_erase_rule(c.usb_loader, c.mode, c.nand);
    EXPECT_EQ(rule.flags, c.flags);
    EXPECT_EQ(rule.error, c.error);
  }
}

// The two formats differ only in bit 29 (0x20000000). Without it, parts 1 and 2 cannot be handled
// alone and give errors 78 and 79, while part 3, both together, works. With it, parts 1 to 3 are
// accepted and parts_left is 1. Part 4 sets nothing and is no error.
TEST(ChannelRules, DffsParts) {
  struct Case {
    uint8_t part;
    uint32_t format;
    uint32_t flags;
    uint8_t parts_left;
    uint16_t error;
  } cases[] = {
      {1, 0x80000003, 0, 0, 78},
      {2, 0x80000003, 0, 0, 79},
      {1, 0xA0000003, PF_DFFS_STATIC, 1, 0},
      {2, 0xA0000003, PF_DFFS_DYNAMIC, 1, 0},
      {3, 0xA0000003, PF_DFFS_STATIC | PF_DFFS_DYNAMIC, 1, 0},
      {3, 0x80000003, PF_DFFS_STATIC | PF_DFFS_DYNAMIC, 0, 0},
      {4, 0xA0000003, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const DffsParts p = dl_dffs_parts(c.part, c.format);
    EXPECT_EQ(p.flags, c.flags) << int(c.part);
    EXPECT_EQ(p.parts_left, c.parts_left) << int(c.part);
    EXPECT_EQ(p.error, c.error) << int(c.part);
  }
}

}  // namespace
