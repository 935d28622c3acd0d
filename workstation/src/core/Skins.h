// Skins: the colour table every window paints itself with, the title picture that the section
// headers and title strips show, the three gradient masks and the section icons (all drawn in code),
// and the picture holder TImage that stands for the forms' image controls.
#pragma once

#include <cstdint>
#include <string>

#include <QImage>
#include <QLabel>

#include "Colors.h"

// An image control: a label that shows one picture, stretched over the control or at its own size.
class TImage : public QLabel {
 public:
  explicit TImage(QWidget* parent = nullptr);

  // The picture shown; a null image means none.
  const QImage& Picture() const { return Bitmap; }
  // A null image clears the control.
  void SetPicture(const QImage& picture);
  void SetStretch(bool stretch) { setScaledContents(stretch); }
  // Sizes the control to its picture.
  void AutoSize();

 private:
  QImage Bitmap;
};

struct TSkin {
  std::string Name;
  TColor ColBG;
  TColor ColGrad1;
  TColor ColGrad2;
  int32_t GradIndex;  // 0 none, 1 default gradient, 2 wood, 3 smooth button
};

// The six rows; row 5 is the user-defined skin, which the main window and the settings dialog write.
constexpr int UserSkinRow = 5;
extern TSkin Skins[6];

// The row that TInfo's Skin selects (row 0 while there is no settings record).
const TSkin& CurrentSkin();
// ColBG of the current skin: every window paints its background and panels with it.
TColor SkinColor();

// The title picture last built (null when the skin has no gradient).
const QImage& TitlePicture();
void SetTitlePicture(const QImage& picture);
// Gives the image the title picture when there is one, else clears it.
void ApplySkinTitle(TImage* image);

// Colours as 0x00RRGGBB. Entry i of count entries runs from `from` to `to` in 16.16 fixed point, each
// byte lane on its own with a signed step; the last entry is exactly `to`. A count below 2 has no
// steps, so every entry is `to`.
void BuildGradient(int count, uint32_t* table, uint32_t from, uint32_t to);
// The colour with its lowest and third bytes exchanged (0x00BBGGRR to 0x00RRGGBB); a system colour
// is resolved to its RGB value first. The fourth byte lands in the second.
uint32_t SwapRedBlue(TColor color);

// Gives the image a new picture of that size and format (filled black) and sizes the image to it.
QImage& NewImageBitmap(TImage* image, int width, int height, QImage::Format format);
// A copy of the picture (null for null); the caller owns it.
QImage CopyBitmap(const QImage& bitmap);

// Form-wide flicker reduction. Qt's backing store already double-buffers every window, so there is
// nothing left to do; the name stays so that the forms read as designed.
void ReduceFlicker(QWidget* component);

// The gradient masks, 500 x 50 grey levels in 32-bit pixels: pattern 1 a ramp peaking at seven
// tenths of the width and black at the right edge, 2 wood streaks, 3 a button profile. Any other
// pattern gives a null image.
constexpr int MaskWidth = 500;
constexpr int MaskHeight = 50;
QImage MakeGradientMask(int pattern);
// The title picture of a skin over a mask: each pixel the gradient entry (ColGrad1 to ColGrad2, 256
// entries) picked by the lowest byte of the mask pixel, alpha 0xFF. A null mask gives a null picture.
QImage BuildTitlePicture(const TSkin& skin, const QImage& mask);

// The pictures of the section headers, the binary title and the list expand buttons.
enum class TIcon { Software, Eeprom, Customization, Communication, BinaryFile, ListDown, ListUp };
QImage MakeIcon(TIcon icon);
