// The pictures drawn at build time: each shape icon shows its shape, centred,
// in one grey; the logo is the red target on a disc, clear at the corners.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <vector>

namespace {

QImage Load(const QString& name) {
  return QImage(QDir(PANE_ART_DIR).filePath(name)).convertToFormat(QImage::Format_ARGB32);
}

// Probes lie well away from every edge, so anti-aliasing cannot blur them.
constexpr int kOpaque = 230;
constexpr int kClear = 20;

struct Probe {
  int x, y;
  bool painted;
};

struct ShapeCase {
  int code;
  const char* name;
  std::vector<Probe> probes;
};

// The 22-pixel shape is centred on (12, 12) of the 24-pixel icon.
const std::vector<ShapeCase> kShapes = {
    {0, "Disc", {{11, 11, true}, {12, 3, true}, {2, 11, true}, {0, 0, false}, {2, 2, false}}},
    {1, "Ring", {{11, 11, false}, {12, 12, false}, {14, 9, false}, {12, 2, true}, {21, 11, true}, {3, 3, false}}},
    {2, "Cross", {{11, 11, true}, {2, 12, true}, {12, 21, true}, {6, 6, false}, {3, 3, false}, {12, 8, true}}},
    {3, "Target", {{4, 12, true}, {12, 4, true}, {8, 12, true}, {17, 9, false}, {6, 9, false}, {2, 2, false}}},
    {4, "Bar", {{12, 12, true}, {11, 2, true}, {11, 21, true}, {2, 12, false}, {21, 12, false}, {6, 6, false}}},
};

TEST(PaneArt, ShapeIconsShowTheirShapes) {
  for (const auto& c : kShapes) {
    SCOPED_TRACE(c.name);
    const QImage icon = Load(QString("Shape%1.png").arg(c.code));
    ASSERT_EQ(icon.size(), QSize(24, 24));
    for (const Probe& p : c.probes) {
      const int alpha = qAlpha(icon.pixel(p.x, p.y));
      if (p.painted)
        EXPECT_GE(alpha, kOpaque) << "at " << p.x << "," << p.y;
      else
        EXPECT_LE(alpha, kClear) << "at " << p.x << "," << p.y;
    }
  }
}

// Every shape is symmetric about both axes through the icon's centre, so an
// off-centre drawing shows as a mismatch with its mirror image.
TEST(PaneArt, ShapeIconsAreCentredAndOneGrey) {
  for (const auto& c : kShapes) {
    SCOPED_TRACE(c.name);
    const QImage icon = Load(QString("Shape%1.png").arg(c.code));
    ASSERT_EQ(icon.size(), QSize(24, 24));
    int painted = 0;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 24; ++x) {
        const QRgb px = icon.pixel(x, y);
        EXPECT_NEAR(qAlpha(px), qAlpha(icon.pixel(23 - x, y)), 8) << x << "," << y;
        EXPECT_NEAR(qAlpha(px), qAlpha(icon.pixel(x, 23 - y)), 8) << x << "," << y;
        if (qAlpha(px) < kOpaque) continue;
        ++painted;
        // Premultiplied storage rounds a component by one either way.
        for (int component : {qRed(px), qGreen(px), qBlue(px)}) EXPECT_NEAR(component, 0x40, 1) << x << "," << y;
      }
    }
    EXPECT_GT(painted, 20);
    // Nothing outside the 22-pixel square.
    for (int i = 0; i < 24; ++i)
      for (QPoint p : {QPoint(i, 0), QPoint(i, 23), QPoint(0, i), QPoint(23, i)})
        EXPECT_EQ(qAlpha(icon.pixel(p)), 0) << p.x() << "," << p.y();
  }
}

TEST(PaneArt, LogoIsTheRedTargetOnADisc) {
  const QImage logo = Load("IconLogo.png");
  ASSERT_EQ(logo.size(), QSize(64, 64));
  for (QPoint corner : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63)})
    EXPECT_EQ(qAlpha(logo.pixel(corner)), 0) << corner.x() << "," << corner.y();
  // On the target's inner ring (radii 5 to 10 around the centre): red.
  const QColor ring = logo.pixelColor(39, 29);
  EXPECT_EQ(ring.alpha(), 255);
  EXPECT_GT(ring.red(), 200);
  EXPECT_LT(ring.green(), 90);
  EXPECT_LT(ring.blue(), 90);
  // Between the rings: the pale disc shows through.
  const QColor gap = logo.pixelColor(32 + 12, 32 - 4);
  EXPECT_EQ(gap.alpha(), 255);
  EXPECT_GT(gap.green(), 180);
  EXPECT_GT(gap.red(), 180);
}

}  // namespace
