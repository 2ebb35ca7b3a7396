// The six toolbar images: their size at each scale, and that each is a picture of its own.
#include <QImage>
#include <QLabel>
#include <QPainter>

#include <set>

#include "search/viewer/toolbar_images.h"
#include "tests/desktop/desktop_test_support.h"

namespace desktop_test {
namespace {

TEST(ToolbarImagesTest, SixDistinctPicturesAtOneAndTwoTimesTheSize) {
  std::set<QByteArray> seen;
  for (int index = 0; index < kToolbarImageCount; ++index) {
    for (qreal scale : {1.0, 2.0}) {
      QPixmap image = ToolbarImage(index, scale);
      EXPECT_EQ(image.size(), kToolbarImageSize * scale) << index;
      EXPECT_EQ(image.deviceIndependentSize().toSize(), kToolbarImageSize) << index;
      QImage pixels = image.toImage().convertToFormat(QImage::Format_ARGB32);
      int opaque = 0;
      for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) opaque += qAlpha(pixels.pixel(x, y)) > 128;
      EXPECT_GT(opaque, pixels.width() * pixels.height() / 8) << "image " << index << " draws something";
      if (scale == 1.0)
        seen.insert(QByteArray(reinterpret_cast<const char*>(pixels.constBits()), static_cast<int>(pixels.sizeInBytes())));
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kToolbarImageCount));
}

}  // namespace
}  // namespace desktop_test

namespace desktop_test {
namespace {

// A sheet of the six images at 1x and 2x, enlarged, for people to look at.
TEST(ToolbarImagesTest, Sheet) {
  QImage sheet(6 * 72 + 8, 2 * 68 + 8, QImage::Format_ARGB32);
  sheet.fill(QColor(0xf0, 0xf0, 0xf0));
  QPainter p(&sheet);
  for (int index = 0; index < kToolbarImageCount; ++index) {
    QImage one = ToolbarImage(index, 1).toImage().scaled(64, 60);
    QImage two = ToolbarImage(index, 2).toImage().scaled(64, 60);
    p.drawImage(8 + index * 72, 8, one);
    p.drawImage(8 + index * 72, 76, two);
  }
  p.end();
  QLabel label;
  label.setPixmap(QPixmap::fromImage(sheet));
  label.resize(sheet.size());
  SaveScreenshot(&label, "toolbar-images");
}

}  // namespace
}  // namespace desktop_test
