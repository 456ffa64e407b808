#include "app/tool/Badge.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>

#include <algorithm>

#include <gtest/gtest.h>

namespace quillet::test {
namespace {

// Points of the drawing on its 100 by 100 grid.
struct GridPoint {
  double x;
  double y;
  const char* what;
};

// On the centre lines of the strokes and on pin centres.
const GridPoint kWhitePoints[] = {
    {10, 24, "stem of the R"},           {43, 25, "hyphen"},
    {56, 36, "foot of the 2"},           {50, 50, "top of the shell"},
    {50, 86, "bottom of the shell"},     {17, 68, "left side of the shell"},
    {83, 68, "right side of the shell"}, {26, 61, "first upper pin"},
    {74, 61, "last upper pin"},          {32, 75, "first lower pin"},
    {68, 75, "last lower pin"},
};

// Corners, the gap between lettering and shell, and between the pins.
const GridPoint kBackgroundPoints[] = {
    {1, 1, "top left corner"},       {99, 1, "top right corner"},
    {1, 99, "bottom left corner"},   {99, 99, "bottom right corner"},
    {50, 43, "below the lettering"}, {44, 61, "between upper pins"},
    {50, 68, "between the rows"},    {50, 94, "below the shell"},
};

const QColor kSlateBlue(0x48, 0x3D, 0x8B);

QColor colourAt(const QImage& image, const GridPoint& point) {
  const int x = static_cast<int>(point.x * image.width() / 100);
  const int y = static_cast<int>(point.y * image.height() / 100);
  return image.pixelColor(x, y);
}

bool isWhite(const QColor& colour) {
  return colour.red() > 230 && colour.green() > 230 && colour.blue() > 230;
}

// The share of the square covered in white, counting an antialiased edge pixel by how white it
// is, so that the figure does not depend on the size drawn.
double whiteShare(const QImage& image) {
  const int background = kSlateBlue.red();
  double white = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      white += double(image.pixelColor(x, y).red() - background) / (255 - background);
  return white / (double(image.width()) * image.height());
}

class BadgeSizes : public testing::TestWithParam<int> {};

TEST_P(BadgeSizes, IsASquareOfTheRequestedSide) {
  const QPixmap badge = quillet::rs232Badge(GetParam());
  EXPECT_EQ(badge.deviceIndependentSize(), QSizeF(GetParam(), GetParam()));
  EXPECT_FALSE(badge.hasAlpha());
}

TEST_P(BadgeSizes, IsWhiteOnSlateBlueWhereverItIsDrawn) {
  const QImage image = quillet::rs232Badge(GetParam()).toImage();
  for (const GridPoint& point : kWhitePoints)
    EXPECT_TRUE(isWhite(colourAt(image, point))) << point.what << " at " << GetParam();
  for (const GridPoint& point : kBackgroundPoints)
    EXPECT_EQ(colourAt(image, point), kSlateBlue) << point.what << " at " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Badge, BadgeSizes, testing::Values(97, 104, 256, 650));

TEST(Badge, IsEmptyForAnEmptyBox) {
  EXPECT_TRUE(quillet::rs232Badge(0).isNull());
}

TEST(Badge, KeepsItsProportionsWhenScaled) {
  // The same drawing at every size: white covers the same share of the square.
  const double reference = whiteShare(quillet::rs232Badge(650).toImage());
  EXPECT_GT(reference, 0.1);
  EXPECT_LT(reference, 0.5);
  for (int side : {32, 97, 200})
    EXPECT_NEAR(whiteShare(quillet::rs232Badge(side).toImage()), reference, 0.05 * reference)
        << side;
}

TEST(ApplicationIcon, OffersTheBadgeAtThirtyTwoPixels) {
  const QIcon icon = quillet::applicationIcon();
  EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
  const QImage image = icon.pixmap(QSize(32, 32)).toImage();
  ASSERT_EQ(image.size(), QSize(32, 32));
  EXPECT_EQ(image.pixelColor(0, 0), kSlateBlue);
  EXPECT_EQ(image.pixelColor(31, 31), kSlateBlue);
  EXPECT_NEAR(whiteShare(image), whiteShare(quillet::rs232Badge(650).toImage()), 0.02);
}

// The Windows icon file as an icon reader takes it: every size, each the badge as the window
// draws it.
TEST(ApplicationIcon, WindowsIconFileHoldsTheBadgeAtEachSize) {
  QByteArray ico = quillet::badgeIco();
  QBuffer buffer(&ico);
  QImageReader reader(&buffer, "ico");
  ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
  ASSERT_EQ(reader.imageCount(), 5);
  QList<int> sides;
  do {
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    sides.push_back(image.width());
    EXPECT_EQ(image.height(), image.width());
    EXPECT_EQ(image.pixelColor(0, 0), kSlateBlue);
    EXPECT_NEAR(whiteShare(image), whiteShare(quillet::rs232Badge(650).toImage()), 0.03)
        << image.width();
  } while (reader.jumpToNextImage());
  std::sort(sides.begin(), sides.end());
  EXPECT_EQ(sides, QList<int>({16, 32, 48, 64, 256}));
}

}  // namespace
}  // namespace quillet::test
