// Where the main window lands: the virtual screen less 60 px a side, held at 800 × 600,
// centred but never past the left or top edge.
#include "WindowGeometry.h"

#include <gtest/gtest.h>

namespace {

struct GeometryCase {
  const char* name;
  QRect screen;
  QRect expected;
};

class MainWindowRect : public testing::TestWithParam<GeometryCase> {};

TEST_P(MainWindowRect, FollowsTheVirtualScreen) {
  const GeometryCase& c = GetParam();
  const QRect got = WindowGeometry::MainWindowRect(c.screen);
  EXPECT_EQ(got, c.expected) << "got (" << got.x() << ", " << got.y() << ") " << got.width() << " x "
                             << got.height();
}

INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowRect,
    testing::Values(
        GeometryCase{"OneFullHdMonitor", QRect(0, 0, 1920, 1080), QRect(60, 60, 1800, 960)},
        GeometryCase{"TwoMonitorsSideBySide", QRect(0, 0, 3840, 1080), QRect(60, 60, 3720, 960)},
        GeometryCase{"SecondMonitorLeftOfPrimary", QRect(-1280, 0, 3200, 1080), QRect(-1220, 60, 3080, 960)},
        GeometryCase{"ExactlyTheMinimumPlusMargins", QRect(0, 0, 920, 720), QRect(60, 60, 800, 600)},
        GeometryCase{"NarrowScreenCentresAtMinimumWidth", QRect(0, 0, 900, 1080), QRect(50, 60, 800, 960)},
        GeometryCase{"LowScreenCentresAtMinimumHeight", QRect(0, 0, 1920, 700), QRect(60, 50, 1800, 600)},
        GeometryCase{"OddSizesRoundHalvesDown", QRect(0, 0, 901, 701), QRect(50, 50, 800, 600)},
        GeometryCase{"SmallerThanMinimumStopsAtTheLeftTopEdge", QRect(0, 0, 640, 480), QRect(0, 0, 800, 600)},
        GeometryCase{"SmallOffsetScreenStopsAtItsOwnEdge", QRect(100, 200, 640, 480), QRect(100, 200, 800, 600)}),
    [](const testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

TEST(CentredOn, PutsTheSplashAcrossTheBoundaryOfTwoMonitors) {
  EXPECT_EQ(WindowGeometry::CentredOn(QRect(0, 0, 3840, 1080), QSize(400, 300)), QPoint(1720, 390));
  EXPECT_EQ(WindowGeometry::CentredOn(QRect(-1920, 0, 3840, 1080), QSize(791, 473)), QPoint(-395, 304));
}

TEST(BottomRightIn, PutsThePopupInTheCornerOfTheWorkArea) {
  // A panel along the bottom, one along the left, a second monitor left of the primary.
  EXPECT_EQ(WindowGeometry::BottomRightIn(QRect(0, 0, 1920, 1040), QSize(366, 235)), QPoint(1554, 805));
  EXPECT_EQ(WindowGeometry::BottomRightIn(QRect(48, 0, 1872, 1080), QSize(366, 235)), QPoint(1554, 845));
  EXPECT_EQ(WindowGeometry::BottomRightIn(QRect(-1280, 0, 1280, 1024), QSize(366, 235)), QPoint(-366, 789));
}

}  // namespace
