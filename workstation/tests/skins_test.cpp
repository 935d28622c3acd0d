// The skin table, the gradient, the title picture and the masks it is built over.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include "Info.h"
#include "Skins.h"
#include "Utils.h"

namespace {
// Lane 0 is the lowest byte, so lane 2 of 0x0064FF00 is 0x64.
uint32_t Lane(uint32_t colour, int lane) { return (colour >> (8 * lane)) & 0xFF; }
// Reading one channel is enough because the masks are grey, and blue is the lowest byte, the one
// BuildTitlePicture looks up.
int GreyOf(const QImage& image, int x, int y) { return qBlue(image.pixel(x, y)); }
}  // namespace

TEST(Gradient, BlackToWhiteGivesEachEntryItsGreyLevel) {
  uint32_t table[256];
  BuildGradient(256, table, 0x000000, 0xFFFFFF);
  // From 0 to 255 over 255 steps, each lane gains exactly one per entry, so no rounding can hide
  // an error here.
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(table[i], i * 0x010101u) << i;
}

// A lane moves by its difference times 65536 divided by count - 1, cut to a whole number. For 0 to
// 100 that is 25700, so entry 254 holds 6527800 / 65536 = 99.6, read as 99. Entry 255 would also
// come out as 99 by stepping, so the expected 100 requires the end colour to be stored there
// directly.
TEST(Gradient, LanesStepInFixedPointWithASignedStep) {
  struct Case {
    uint32_t from, to;
    int entry;
    uint32_t expected;  // in the lowest lane
  };
  const Case cases[] = {
      {0, 100, 1, 0},    // step 25700: 0.39
      {0, 100, 254, 99},
      {0, 100, 255, 100},
      {100, 0, 1, 99},   // a falling lane: the step is negative and truncates toward zero
      {100, 0, 254, 0},
      {100, 0, 255, 0},
  };
  for (const Case& c : cases) {
    uint32_t table[256];
    BuildGradient(256, table, c.from, c.to);
    EXPECT_EQ(Lane(table[c.entry], 0), c.expected) << c.from << "->" << c.to << " entry " << c.entry;
  }
  // Each lane on its own: the other two stay apart.
  uint32_t table[256];
  // Lane 2 falls from 100 while lane 0 rises to 100, so a borrow or carry leaking between lanes
  // would show up in entries 1 and 254.
  BuildGradient(256, table, 0x0064FF00, 0x00000064);
  EXPECT_EQ(table[0], 0x0064FF00u);
  EXPECT_EQ(Lane(table[1], 2), 99u);
  EXPECT_EQ(Lane(table[254], 0), 99u);
  EXPECT_EQ(table[255], 0x00000064u);
}

TEST(Gradient, LastEntryIsTheEndColourAndShortTablesHoldOnlyIt) {
  uint32_t table[256];
  for (int count : {2, 3, 7, 256}) {
    BuildGradient(count, table, 0x123456, 0xABCDEF);
    EXPECT_EQ(table[0], 0x123456u) << count;
    EXPECT_EQ(table[count - 1], 0xABCDEFu) << count;
  }
  table[0] = 0;
  table[1] = 0x77;
  // With one entry there are no steps to divide by, and the end colour wins over the start colour.
  BuildGradient(1, table, 0x123456, 0xABCDEF);
  EXPECT_EQ(table[0], 0xABCDEFu);
  EXPECT_EQ(table[1], 0x77u);  // nothing past the count is touched
  // A count of zero must simply return; the call has no expectation beyond not crashing.
  BuildGradient(0, table, 0, 0);
}

TEST(Gradient, SwapRedBlueResolvesSystemColoursFirst) {
  EXPECT_EQ(SwapRedBlue(0x00112233), 0x00332211u);
  EXPECT_EQ(SwapRedBlue(0x01000000), 0x00000100u);  // the fourth byte lands in the second
  EXPECT_EQ(SwapRedBlue(0x0000FF00), 0x0000FF00u);
  // The expected value is read from the palette at run time, so the test doesn't depend on the
  // desktop theme. The mask drops the alpha byte that rgb() carries.
  QColor face = QApplication::palette().color(QPalette::Button);
  EXPECT_EQ(SwapRedBlue(clBtnFace), static_cast<uint32_t>(face.rgb() & 0xFFFFFF));
}

TEST(TitlePicture, EachPixelIsTheGradientEntryOfItsMaskLevel) {
  QImage mask(MaskWidth, MaskHeight, QImage::Format_RGB32);
  // Levels repeat every 256 columns, so column 300 would carry level 44 again.
  for (int y = 0; y < MaskHeight; ++y)
    for (int x = 0; x < MaskWidth; ++x) mask.setPixel(x, y, qRgb(x % 256, x % 256, x % 256));
  const TSkin& ocean = Skins[1];
  QImage title = BuildTitlePicture(ocean, mask);
  ASSERT_EQ(title.size(), QSize(MaskWidth, MaskHeight));
  EXPECT_EQ(title.format(), QImage::Format_RGB32);
  uint32_t gradient[256];
  // Skin colours keep red in the lowest byte while QRgb keeps blue there. Swapping both ends first
  // lets gradient entries serve as pixels once the alpha byte is added.
  BuildGradient(256, gradient, SwapRedBlue(ocean.ColGrad1), SwapRedBlue(ocean.ColGrad2));
  for (int y : {0, 17, MaskHeight - 1})
    for (int x = 0; x < MaskWidth; ++x)
      ASSERT_EQ(title.pixel(x, y), 0xFF000000u | gradient[x % 256]) << x << "," << y;
  // Only the lowest byte of the mask pixel picks the entry.
  QImage odd(1, 1, QImage::Format_RGB32);
  // Red is 0xFF and blue is 0x10, so a lookup by any channel but blue would miss entry 16.
  odd.setPixel(0, 0, 0xFFFF0010);
  EXPECT_EQ(BuildTitlePicture(ocean, odd).pixel(0, 0), 0xFF000000u | gradient[0x10]);
}

TEST(TitlePicture, SunRunsFromWhiteToItsColour) {
  const TSkin& sun = Skins[3];
  EXPECT_EQ(sun.Name, "Sun");
  QImage mask(256, 1, QImage::Format_RGB32);
  for (int x = 0; x < 256; ++x) mask.setPixel(x, 0, qRgb(x, x, x));
  QImage title = BuildTitlePicture(sun, mask);
  EXPECT_EQ(title.pixel(0, 0), 0xFFFFFFFFu);
  // TColor 0xC2EBFC: red 0xFC, green 0xEB, blue 0xC2.
  EXPECT_EQ(title.pixel(255, 0), qRgb(0xFC, 0xEB, 0xC2));
}

// CurrentSkin follows the global Info, which points at a local here and must be put back before
// that local goes away. The checks are all EXPECT, not ASSERT, so a failure still reaches the
// restoring lines at the end.
TEST(TitlePicture, SkinsWithoutAPatternGiveNoPictureAndClearTheImage) {
  TInfo info;
  TInfo* saved = Info;
  Info = &info;
  TImage image;

  // A skin with a pattern goes first so that the image holds a picture; only then does the later
  // null check prove that ApplySkinTitle clears it.
  info.Skin = 1;
  SetTitlePicture(BuildTitlePicture(CurrentSkin(), MakeGradientMask(CurrentSkin().GradIndex)));
  ApplySkinTitle(&image);
  EXPECT_FALSE(image.Picture().isNull());
  EXPECT_EQ(SkinColor(), 0xFDDAAC);

  info.Skin = 0;
  EXPECT_TRUE(MakeGradientMask(CurrentSkin().GradIndex).isNull());
  SetTitlePicture(BuildTitlePicture(CurrentSkin(), MakeGradientMask(CurrentSkin().GradIndex)));
  ApplySkinTitle(&image);
  EXPECT_TRUE(image.Picture().isNull());
  EXPECT_EQ(SkinColor(), clBtnFace);

  // The table is shared by all tests and writable, and TableRowsAndCopies expects this row to have
  // GradIndex 1, so the row is saved and restored.
  TSkin savedUser = Skins[UserSkinRow];
  // No mask exists for pattern 7, so the null mask has to pass through BuildTitlePicture as a null
  // title.
  Skins[UserSkinRow].GradIndex = 7;
  info.Skin = UserSkinRow;
  SetTitlePicture(BuildTitlePicture(CurrentSkin(), MakeGradientMask(CurrentSkin().GradIndex)));
  EXPECT_TRUE(TitlePicture().isNull());
  ApplySkinTitle(&image);
  EXPECT_TRUE(image.Picture().isNull());
  Skins[UserSkinRow] = savedUser;
  // The title picture is global as well, so it is emptied for whatever runs next.
  SetTitlePicture(QImage());
  Info = saved;
}

TEST(Masks, HaveTheDescribedShapes) {
  for (int pattern : {1, 2, 3}) {
    QImage mask = MakeGradientMask(pattern);
    ASSERT_EQ(mask.size(), QSize(500, 50)) << pattern;
    EXPECT_EQ(mask.format(), QImage::Format_RGB32);
    for (int x = 0; x < 500; x += 7) {
      QRgb p = mask.pixel(x, 25);
      ASSERT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) << pattern << " x " << x;
    }
  }
  // Pattern 1 climbs to full white at column 349, then falls to black at the last column, with
  // every row alike.
  QImage ramp = MakeGradientMask(1);
  EXPECT_EQ(GreyOf(ramp, 349, 0), 255);
  EXPECT_EQ(GreyOf(ramp, 499, 10), 0);
  EXPECT_LT(GreyOf(ramp, 0, 0), GreyOf(ramp, 200, 0));
  EXPECT_GT(GreyOf(ramp, 349, 0), GreyOf(ramp, 450, 0));
  EXPECT_EQ(GreyOf(ramp, 123, 0), GreyOf(ramp, 123, 49));

  QImage wood = MakeGradientMask(2);
  EXPECT_EQ(wood, MakeGradientMask(2));  // a fixed seed
  for (int y = 0; y < 50; y += 5)
    for (int x = 0; x < 500; x += 3) {
      // Samples every third column of every fifth row, which is enough to catch levels straying
      // outside 80 to 176.
      int g = GreyOf(wood, x, y);
      ASSERT_TRUE(g >= 80 && g <= 176) << x << "," << y << " " << g;
    }

  // Pattern 3 is brightest towards the middle and darkens at both ends and at the bottom edge.
  QImage button = MakeGradientMask(3);
  EXPECT_GT(GreyOf(button, 250, 10), GreyOf(button, 250, 49));
  EXPECT_LT(GreyOf(button, 0, 10), GreyOf(button, 250, 10));
  EXPECT_LT(GreyOf(button, 499, 10), GreyOf(button, 250, 10));

  // Patterns 1 to 3 are the valid range; the neighbours on both sides give a null image.
  EXPECT_TRUE(MakeGradientMask(0).isNull());
  EXPECT_TRUE(MakeGradientMask(4).isNull());
}

TEST(Skins, TableRowsAndCopies) {
  const char* names[] = {"Windows Default", "Ocean Sky", "Windows Light", "Sun", "Pink World", "User Defined"};
  // Row order matters because Info's Skin value is used as an index into this table.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Skins[i].Name, names[i]);
  EXPECT_EQ(Skins[4].ColBG, 0xC795FD);
  EXPECT_EQ(Skins[UserSkinRow].GradIndex, 1);
  EXPECT_TRUE(CopyBitmap(QImage()).isNull());
  QImage icon = MakeIcon(TIcon::ListDown);
  QImage copy = CopyBitmap(icon);
  EXPECT_EQ(copy, icon);
  // QImage shares its pixels on plain assignment, so differing addresses prove a deep copy.
  // constBits is needed because bits() would detach the image and make the addresses differ
  // anyway.
  EXPECT_NE(copy.constBits(), icon.constBits());
  TImage image;
  QImage& made = NewImageBitmap(&image, 500, 50, QImage::Format_RGB32);
  EXPECT_EQ(made.size(), QSize(500, 50));
  EXPECT_EQ(image.size(), QSize(500, 50));
}
