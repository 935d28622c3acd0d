// Skins, the title picture, the gradient masks and the section icons.
#include "Skins.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <QPainter>
#include <QPainterPath>

#include "Info.h"
#include "Utils.h"

TImage::TImage(QWidget* parent) : QLabel(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TImage::SetPicture(const QImage& picture) {
  Bitmap = picture;
  if (Bitmap.isNull())
    clear();
  else
    setPixmap(QPixmap::fromImage(Bitmap));
}

void TImage::AutoSize() {
  if (!Bitmap.isNull()) resize(Bitmap.size());
}

TSkin Skins[6] = {
    {"Windows Default", clBtnFace, clBtnFace, clBtnFace, 0},
    {"Ocean Sky", 0xFDDAAC, 0xFDDAAC, 0xFFFFFF, 1},
    {"Windows Light", clBtnFace, clBtnFace, 0xFFFFFF, 1},
    {"Sun", 0xC2EBFC, 0xFFFFFF, 0xC2EBFC, 1},
    {"Pink World", 0xC795FD, 0xC795FD, 0xFFFFFF, 1},
    {"User Defined", clBtnFace, clBtnFace, clBtnFace, 1},
};

namespace {
QImage& Title() {
  static QImage title;
  return title;
}
}  // namespace

const TSkin& CurrentSkin() {
  int row = Info ? Info->Skin : 0;
  if (row < 0 || row >= SkinCount) row = 0;
  return Skins[row];
}

TColor SkinColor() { return CurrentSkin().ColBG; }

const QImage& TitlePicture() { return Title(); }

void SetTitlePicture(const QImage& picture) { Title() = picture; }

void ApplySkinTitle(TImage* image) {
  if (!image) return;
  if (CurrentSkin().GradIndex != 0 && !Title().isNull())
    image->SetPicture(Title());
  else
    image->SetPicture(QImage());
}

void BuildGradient(int count, uint32_t* table, uint32_t from, uint32_t to) {
  if (count <= 0 || !table) return;
  if (count < 2) {
    for (int i = 0; i < count; ++i) table[i] = to;
    return;
  }
  int32_t step[3], acc[3];
  for (int lane = 0; lane < 3; ++lane) {
    int32_t f = static_cast<int32_t>((from >> (8 * lane)) & 0xFF);
    int32_t t = static_cast<int32_t>((to >> (8 * lane)) & 0xFF);
    // A signed division, truncated toward zero: a falling lane has a negative step.
    step[lane] = ((t - f) * 65536) / (count - 1);
    acc[lane] = f * 65536;
  }
  for (int i = 0; i < count - 1; ++i) {
    uint32_t entry = 0;
    for (int lane = 0; lane < 3; ++lane) {
      entry |= (static_cast<uint32_t>(acc[lane] / 65536) & 0xFF) << (8 * lane);
      acc[lane] += step[lane];
    }
    table[i] = entry;
  }
  table[count - 1] = to;
}

uint32_t SwapRedBlue(TColor color) {
  if (IsSystemColor(color)) {
    QColor q = ToQColor(color);
    return (static_cast<uint32_t>(q.red()) << 16) | (static_cast<uint32_t>(q.green()) << 8) |
           static_cast<uint32_t>(q.blue());
  }
  uint32_t c = static_cast<uint32_t>(color);
  return ((c & 0xFF) << 16) | (c & 0xFF00) | (c >> 16);
}

QImage& NewImageBitmap(TImage* image, int width, int height, QImage::Format format) {
  QImage bitmap(width, height, format);
  bitmap.fill(0);
  image->SetPicture(bitmap);
  image->resize(width, height);
  return const_cast<QImage&>(image->Picture());
}

QImage CopyBitmap(const QImage& bitmap) { return bitmap.isNull() ? QImage() : bitmap.copy(); }

void ReduceFlicker(QWidget*) {}

namespace {

uint32_t Grey(int level) {
  uint32_t g = static_cast<uint32_t>(std::clamp(level, 0, 255));
  return 0xFF000000u | (g << 16) | (g << 8) | g;
}

// Rises from 40 at the left to 255 at seven tenths of the width, then falls to black at the right.
int RampLevel(int x) {
  const double peak = 0.7 * (MaskWidth - 1);
  if (x <= peak) return static_cast<int>(40 + (255 - 40) * (x / peak) + 0.5);
  return static_cast<int>(255 * ((MaskWidth - 1) - x) / ((MaskWidth - 1) - peak) + 0.5);
}

}  // namespace

QImage MakeGradientMask(int pattern) {
  if (pattern < 1 || pattern > 3) return QImage();
  QImage mask(MaskWidth, MaskHeight, QImage::Format_RGB32);
  std::minstd_rand noise(20161);  // a fixed seed: the wood looks the same on every start
  for (int y = 0; y < MaskHeight; ++y) {
    auto* line = reinterpret_cast<uint32_t*>(mask.scanLine(y));
    for (int x = 0; x < MaskWidth; ++x) {
      int level = 0;
      switch (pattern) {
        case 1: level = RampLevel(x); break;
        case 2: {
          double warp = 14.0 * std::sin(y * 0.13 + x * 0.004) + 5.0 * std::sin(y * 0.41);
          double grain = std::sin((x + warp) * 0.085) + 0.35 * std::sin((x + 2 * warp) * 0.23);
          level = 128 + static_cast<int>(30 * grain) + static_cast<int>(noise() % 17) - 8;
          break;
        }
        case 3: {
          // A bright band near the top fading to dark at the bottom, darker at both ends.
          double v = y / double(MaskHeight - 1);
          double profile = v < 0.2 ? 200 + 55 * (v / 0.2) : 255 - 215 * ((v - 0.2) / 0.8);
          int edge = std::min(x, MaskWidth - 1 - x);
          double edgeFactor = edge >= 7 ? 1.0 : 0.55 + 0.45 * (edge / 7.0);
          level = static_cast<int>(profile * edgeFactor + 0.5);
          break;
        }
      }
      line[x] = Grey(level);
    }
  }
  return mask;
}

QImage BuildTitlePicture(const TSkin& skin, const QImage& mask) {
  if (mask.isNull()) return QImage();
  QImage source = mask.format() == QImage::Format_RGB32 ? mask : mask.convertToFormat(QImage::Format_RGB32);
  uint32_t gradient[256];
  BuildGradient(256, gradient, SwapRedBlue(skin.ColGrad1), SwapRedBlue(skin.ColGrad2));
  QImage title(source.width(), source.height(), QImage::Format_RGB32);
  // Both pictures have rows of exactly four bytes a pixel, so one pass over the pixels covers them.
  const auto* in = reinterpret_cast<const uint32_t*>(source.constBits());
  auto* out = reinterpret_cast<uint32_t*>(title.bits());
  const qsizetype count = static_cast<qsizetype>(source.width()) * source.height();
  for (qsizetype i = 0; i < count; ++i) out[i] = 0xFF000000u | gradient[in[i] & 0xFF];
  return title;
}

QImage MakeIcon(TIcon icon) {
  const bool arrow = icon == TIcon::ListDown || icon == TIcon::ListUp;
  const int size = arrow ? 9 : 24;
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QPen outline(QColor(40, 40, 40), 1.2);
  switch (icon) {
    case TIcon::Software: {  // a chip with pins
      p.setPen(outline);
      p.setBrush(QColor(60, 90, 160));
      p.drawRoundedRect(QRectF(5.5, 5.5, 13, 13), 1.5, 1.5);
      p.setPen(QPen(QColor(150, 150, 150), 1.5));
      for (int i = 0; i < 3; ++i) {
        double c = 8.5 + 3.5 * i;
        p.drawLine(QPointF(c, 1.5), QPointF(c, 5));
        p.drawLine(QPointF(c, 19), QPointF(c, 22.5));
        p.drawLine(QPointF(1.5, c), QPointF(5, c));
        p.drawLine(QPointF(19, c), QPointF(22.5, c));
      }
      break;
    }
    case TIcon::Eeprom: {  // a memory module
      p.setPen(outline);
      p.setBrush(QColor(40, 130, 70));
      p.drawRect(QRectF(2.5, 6.5, 19, 10));
      p.setBrush(QColor(30, 30, 30));
      for (int i = 0; i < 3; ++i) p.drawRect(QRectF(4.5 + 6 * i, 8.5, 4, 6));
      p.setPen(QPen(QColor(200, 170, 60), 1.5));
      for (int i = 0; i < 8; ++i) p.drawLine(QPointF(4 + 2.3 * i, 17), QPointF(4 + 2.3 * i, 20));
      break;
    }
    case TIcon::Customization: {  // a page with a pencil stroke
      p.setPen(outline);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(4.5, 2.5, 13, 18));
      p.setPen(QPen(QColor(120, 120, 120), 1));
      for (int i = 0; i < 4; ++i) p.drawLine(QPointF(7, 7 + 3 * i), QPointF(15, 7 + 3 * i));
      p.setPen(QPen(QColor(200, 120, 30), 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(12, 19), QPointF(21, 10));
      break;
    }
    case TIcon::Communication: {  // a plug on its cable
      p.setPen(QPen(QColor(50, 50, 50), 2));
      QPainterPath cable;
      cable.moveTo(3, 21);
      cable.cubicTo(6, 12, 10, 18, 12, 12);
      p.setBrush(Qt::NoBrush);
      p.drawPath(cable);
      p.setPen(outline);
      p.setBrush(QColor(90, 90, 90));
      p.drawRoundedRect(QRectF(10.5, 5.5, 9, 8), 1, 1);
      p.setPen(QPen(QColor(200, 180, 80), 1.6));
      p.drawLine(QPointF(19.5, 7.5), QPointF(22.5, 7.5));
      p.drawLine(QPointF(19.5, 11.5), QPointF(22.5, 11.5));
      break;
    }
    case TIcon::BinaryFile: {  // a page of bits
      p.setPen(outline);
      p.setBrush(QColor(235, 235, 245));
      p.drawRect(QRectF(4.5, 2.5, 15, 19));
      p.setBrush(QColor(60, 60, 140));
      p.setPen(Qt::NoPen);
      for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col)
          if ((row + col) % 2 == 0)
            p.drawRect(QRectF(7 + 4 * col, 5 + 4 * row, 2, 3));
          else
            p.drawEllipse(QRectF(7 + 4 * col, 5 + 4 * row, 2.5, 3));
      break;
    }
    case TIcon::ListDown:
    case TIcon::ListUp: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(20, 20, 20));
      QPolygonF tri;
      if (icon == TIcon::ListDown)
        tri << QPointF(0.5, 2.5) << QPointF(8.5, 2.5) << QPointF(4.5, 7);
      else
        tri << QPointF(0.5, 7) << QPointF(8.5, 7) << QPointF(4.5, 2.5);
      p.drawPolygon(tri);
      break;
    }
  }
  return image;
}
