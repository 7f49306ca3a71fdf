// The logo view draws the bundle's IconLogo.png at its own size at the view's
// origin (the bottom-left corner of an unflipped view), transparent around it.
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include "pane/IconLogoView.h"
#include "platform/core/Service.h"
#include "platform/qt/QtImage.h"
#include "tests/pane/PaneFixture.h"

namespace panetest {
namespace {

// The fake desktop's files map serves the logo at this path.
const std::string kLogo = std::string(kBundle) + "/Contents/Resources/IconLogo.png";

// Encodes an opaque red image of the given size as PNG bytes, to be placed as the logo file's
// contents.
std::string Png(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(QColor(200, 0, 0, 255));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

class LogoTest : public PaneFixture {
 protected:
  // The image service is installed only after the base fixture is set up, and uninstalled before
  // it tears down.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PaneFixture::SetUp());
    platform::Service<platform::ImageService>::Install(platform::qt::MakeQtImageService());
  }
  void TearDown() override {
    platform::Service<platform::ImageService>::Install(nullptr);
    PaneFixture::TearDown();
  }
  // Draws a new view into a transparent 64 x 64 canvas, asking for `asked`.
  QImage Draw(const platform::NSRect& asked) {
    IconLogoView view(platform::NSRect{0, 0, 64, 64});
    QImage canvas(64, 64, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    platform::qt::PaintScope scope(&painter, 64);
    view.drawRect(asked);
    return canvas;
  }
};

// A 20 by 10 image at the bottom-left of a 64-pixel-tall canvas covers columns 0 to 19 and rows 54
// to 63: (0,63) and (19,54) are its inside corners, (20,63) is just to the right, (0,53) just
// above and (40,20) far off. Each asked rectangle, even one partly off the canvas, gives the same
// result.
TEST_F(LogoTest, DrawnAtTheOriginAtItsOwnSizeWhateverRectangleIsAsked) {
  desktop->files[kLogo] = Png(20, 10);
  for (platform::NSRect asked : {platform::NSRect{0, 0, 64, 64}, platform::NSRect{30, 30, 4, 4},
                                 platform::NSRect{-10, 5, 200, 1}}) {
    QImage canvas = Draw(asked);
    EXPECT_EQ(qAlpha(canvas.pixel(0, 63)), 255);
    EXPECT_EQ(qAlpha(canvas.pixel(19, 54)), 255);
    EXPECT_EQ(qAlpha(canvas.pixel(20, 63)), 0);
    EXPECT_EQ(qAlpha(canvas.pixel(0, 53)), 0);
    EXPECT_EQ(qAlpha(canvas.pixel(40, 20)), 0);
  }
  // Not opaque even with an empty frame.
  EXPECT_FALSE(IconLogoView(platform::NSRect{}).isOpaque());
}

TEST_F(LogoTest, AMissingOrUnreadableImageDrawsNothing) {
  // Covers a missing file and a file that is not a PNG; the erase makes each round start without
  // the file.
  for (std::optional<std::string> file : {std::optional<std::string>(), std::optional<std::string>("not a png")}) {
    desktop->files.erase(kLogo);
    if (file) desktop->files[kLogo] = *file;
    QImage canvas = Draw(platform::NSRect{0, 0, 64, 64});
    // Samples every seventh pixel both ways, all of which must stay fully transparent.
    for (int y = 0; y < 64; y += 7)
      for (int x = 0; x < 64; x += 7) ASSERT_EQ(qAlpha(canvas.pixel(x, y)), 0);
  }
}

}  // namespace
}  // namespace panetest
