/*
 * Checks which icon file is chosen for the application and the tray, and what is painted on it, by
 * reading single pixels of the result. The lookup starts from the process markers, which are
 * shared by the whole process, so tests point them at a directory of their own and put the saved
 * ones back afterwards. Most pictures are plain blue squares written for the test, so a red or
 * white pixel can only come from the badge. The last tests cover recolouring, SVG rendering and
 * the icons that the build puts beside the program.
 */
#include "shell/app_icons.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <filesystem>

#include "shell/process_environment.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace fs = std::filesystem;

namespace {

// Blue and the badge's red both have a green value of 0, so green in a pixel reveals the white of
// the outline or triangle.
const QColor BASE(0, 0, 255);
const QColor BADGE(255, 0, 51);

class IconsTest : public ::testing::Test {
protected:
    // The markers are saved before they are replaced, or TearDown would restore the temporary
    // ones. The icon folder is made here because saving a QImage does not create missing
    // directories.
    void SetUp() override {
        saved_ = process_markers();
        set_process_markers({true, tmp.path()});
        fs::create_directories(tmp.file("app/icons"));
    }
    void TearDown() override { set_process_markers(saved_); }

    // Gives the full path whether or not the file exists, so it also serves for expected paths of
    // missing files.
    std::string icon(const std::string& name) const { return tmp.file("app/icons/" + name); }
    // The assertion leaves only this helper when saving fails; the calling test carries on with
    // the failure recorded.
    void make_png(const std::string& name, int w, int h) const {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(BASE);
        ASSERT_TRUE(image.save(QString::fromStdString(icon(name)), "PNG"));
    }
    // An empty file is enough for the path lookups, which go by existence and not by whether the
    // picture loads.
    void touch(const std::string& name) const { tmp.write("app/icons/" + name, ""); }

    TempDir tmp;

private:
    ProcessMarkers saved_;
};

// Takes the icon at its first available size, so no scaling shifts the pixels under test. An icon
// without sizes gives a null image, which the tests use to recognise an empty icon.
QImage image_of(const QIcon& icon) {
    const QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty()) return {};
    return icon.pixmap(sizes.first()).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Each channel may differ by up to the tolerance, and 0 asks for an exact match. Alpha is not
// compared.
bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string describe(const QColor& c) {
    return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ")";
}

// Expected geometry in pixels. The badge's left edge is width minus margin minus side, 256 - 10 -
// 71 = 175, and its top edge is the same sum with the height, 128 - 10 - 71 = 47 in the last case.
struct BadgeCase {
    int w, h;
    int x, y, s;  // badge square
    QPoint triangle_inside;
    QPoint above_triangle;  // inside the badge, just above the triangle's top corner
};

class LiveBadgeTest : public IconsTest, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(LiveBadgeTest, BadgeIsPaintedInTheBottomRightCorner) {
    const BadgeCase c = GetParam();
    make_png("base.png", c.w, c.h);
    const QIcon live = _create_live_qicon(icon("base.png"));
    ASSERT_EQ(live.availableSizes(), QList<QSize>{QSize(c.w, c.h)});
    const QImage img = image_of(live);

    // Fill: right of the triangle, clear of the outline.
    const QPoint fill(c.x + static_cast<int>(c.s * 0.85), c.y + c.s / 2);
    // For the 256 pixel square this is (175 + 60, 175 + 35) = (235, 210), well right of the
    // triangle's tip at x 219.
    EXPECT_TRUE(near(img.pixelColor(fill), BADGE, 0)) << describe(img.pixelColor(fill));
    // The play triangle is white.
    EXPECT_TRUE(near(img.pixelColor(c.triangle_inside), Qt::white, 8)) << describe(img.pixelColor(c.triangle_inside));
    // A negative x marks a badge too small to have a clear pixel above the triangle, as in the 16
    // pixel case.
    if (c.above_triangle.x() >= 0) {
        EXPECT_TRUE(near(img.pixelColor(c.above_triangle), BADGE, 0)) << describe(img.pixelColor(c.above_triangle));
    }
    // White outline along the top edge (antialiased across the edge row).
    const int top_green = std::max(img.pixelColor(c.x + c.s / 2, c.y).green(),
                                   img.pixelColor(c.x + c.s / 2, std::max(0, c.y - 1)).green());
    // Antialiasing may spread the line over two rows, so the greener of them counts. The row above
    // is clamped to 0 for a badge that starts at the top of the picture.
    EXPECT_GE(top_green, 100);
    // Outside the badge the picture is untouched.
    EXPECT_TRUE(near(img.pixelColor(std::max(0, c.x - 3), c.y + c.s / 2), BASE, 0) || c.x < 3);
    // Two pixels below the badge still lie within the margin: 175 + 71 + 2 = 248 of 256, and 0 +
    // 12 + 2 = 14 of 16.
    EXPECT_TRUE(near(img.pixelColor(c.x + c.s / 2, std::min(c.h - 1, c.y + c.s + 2)), BASE, 0));
    EXPECT_TRUE(near(img.pixelColor(c.w - 1, c.y + c.s / 2), BASE, 0));
    // With the badge at the origin, the corner pixel belongs to the badge and says nothing about
    // the base.
    if (c.x > 3) {
        EXPECT_TRUE(near(img.pixelColor(0, 0), BASE, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LiveBadgeTest,
                         ::testing::Values(
                             // side 71, margin 10; triangle (196,198) (196,222) (219,210)
                             BadgeCase{256, 256, 175, 175, 71, QPoint(203, 210), QPoint(197, 194)},
                             // side 35, margin 5; triangle (98,99) (98,111) (109,105)
                             BadgeCase{128, 128, 88, 88, 35, QPoint(101, 105), QPoint(99, 95)},
                             // smallest side 12, margin 4, badge at the origin; triangle (3,3) (3,8) (7,6)
                             BadgeCase{16, 16, 0, 0, 12, QPoint(4, 5), QPoint(-1, -1)},
                             // side and margin follow the width, the top edge the height
                             BadgeCase{256, 128, 175, 47, 71, QPoint(203, 82), QPoint(197, 66)}),
                         [](const ::testing::TestParamInfo<BadgeCase>& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ: the two cases of width 256 are told apart by their height.
                             return "w" + std::to_string(info.param.w) + "h" + std::to_string(info.param.h);
                         });

// A lookup that finds nothing still returns a path, and the icons made from it are empty instead
// of an error.
TEST_F(IconsTest, WithNoFilesEveryPathIsTheMissingFirstChoice) {
    EXPECT_EQ(_app_icon_path(), icon("mascot_256.png"));
    EXPECT_EQ(_tray_icon_path(), icon("mascot_256.png"));
    EXPECT_TRUE(image_of(_get_tray_icon(false)).isNull());
    EXPECT_TRUE(image_of(_get_tray_icon(true)).isNull());
}

// Files are added from the least to the most preferred, so each new one has to overtake those
// already there.
TEST_F(IconsTest, ApplicationIconTakesTheFirstExistingChoice) {
    touch("vessalogo_64.png");
    EXPECT_EQ(_app_icon_path(), icon("vessalogo_64.png"));
    touch("vessalogo.png");
    EXPECT_EQ(_app_icon_path(), icon("vessalogo.png"));
    fs::create_directories(icon("mascot_128.png"));  // a folder counts as present
    EXPECT_EQ(_app_icon_path(), icon("mascot_128.png"));
    EXPECT_EQ(_tray_icon_path(), icon("mascot_128.png"));
    touch("mascot_256.png");
    EXPECT_EQ(_app_icon_path(), icon("mascot_256.png"));
    EXPECT_EQ(_tray_icon_path(), icon("mascot_128.png"));  // mascot_256 is no tray choice
}

// On 128 pixels the badge covers x and y from 88 to 123 and its triangle ends at x 109, so (118,
// 105) is plain badge colour when live and base colour at rest.
TEST_F(IconsTest, OnlyMascotServesAsAppIconTrayBaseAndLiveBase) {
    make_png("mascot.png", 128, 128);
    EXPECT_EQ(_app_icon_path(), icon("mascot.png"));
    EXPECT_EQ(_tray_icon_path(), icon("mascot.png"));
    const QImage rest = image_of(_get_tray_icon(false));
    const QImage live = image_of(_get_tray_icon(true));
    EXPECT_TRUE(near(rest.pixelColor(118, 105), BASE, 0));
    EXPECT_TRUE(near(live.pixelColor(118, 105), BADGE, 0));
}

TEST_F(IconsTest, TrayIconsPreferTheirOwnFiles) {
    make_png("tray_live.png", 32, 32);
    // At rest without tray_idle.png: made from tray_live.png, unpainted.
    EXPECT_EQ(_tray_icon_path(), icon("tray_live.png"));
    EXPECT_TRUE(near(image_of(_get_tray_icon(false)).pixelColor(26, 22), BASE, 0));
    // tray_live.png is used as it is for the live state.
    EXPECT_TRUE(near(image_of(_get_tray_icon(true)).pixelColor(26, 22), BASE, 0));

    // The live file has to go first, or it would again be used unpainted and the badge would not
    // be tested.
    fs::remove(icon("tray_live.png"));
    make_png("tray_idle.png", 32, 32);
    // Live without tray_live.png: tray_idle.png with the badge (side 12, margin 4 → x 16..28).
    const QImage live = image_of(_get_tray_icon(true));
    EXPECT_TRUE(near(live.pixelColor(26, 22), BADGE, 0)) << describe(live.pixelColor(26, 22));
    EXPECT_TRUE(near(image_of(_get_tray_icon(false)).pixelColor(26, 22), BASE, 0));
    // A mask icon may be drawn by the system from its alpha alone, which would lose the red of the
    // badge.
    EXPECT_FALSE(_get_tray_icon(false).isMask());
    EXPECT_FALSE(_get_tray_icon(true).isMask());
}

// A file that is no picture and a path with no file end alike, in a null pixmap.
TEST_F(IconsTest, UnreadableOrMissingBaseGivesAnIconWithoutBadge) {
    tmp.write("app/icons/broken.png", "this is not a picture");
    EXPECT_TRUE(_create_live_qicon(icon("broken.png")).pixmap(32).isNull());
    EXPECT_TRUE(_create_live_qicon(icon("missing.png")).pixmap(32).isNull());
}

TEST(IconFixture, CommittedResourcesResolve) {
    const ProcessMarkers saved = process_markers();
    // No fixture class is used here, so the markers are set and restored by hand.
    set_process_markers({true, std::string(STELVANE_TEST_FIXTURES) + "/shell/resources"});
    EXPECT_EQ(fs::path(_app_icon_path()).filename(), "mascot.png");
    EXPECT_EQ(fs::path(_tray_icon_path()).filename(), "tray_idle.png");
    const QImage live = image_of(_get_tray_icon(true));
    ASSERT_EQ(live.size(), QSize(32, 32));
    EXPECT_TRUE(near(live.pixelColor(26, 22), BADGE, 0));
    set_process_markers(saved);
}

// The two pixels stand on either side of the limit: alpha 255 is recoloured, and alpha of exactly
// 20 is left alone.
TEST(IconTemplates, RecolourOnlyPixelsAboveAlpha20) {
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, QColor(200, 10, 10, 255));
    image.setPixelColor(1, 0, QColor(200, 10, 10, 20));
    const QPixmap pix = QPixmap::fromImage(image);

    const QImage black = _make_black_template(pix).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(black.pixelColor(0, 0), QColor(0, 0, 0, 255));
    EXPECT_EQ(black.pixelColor(1, 0).alpha(), 20);
    // Only a red other than 0 is asked for, because a pixmap may store premultiplied colour: 200
    // at alpha 20 becomes about 16 and reads back near 204.
    EXPECT_NE(black.pixelColor(1, 0).red(), 0);
    const QImage white = _make_white_template(pix).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(white.pixelColor(0, 0), QColor(255, 255, 255, 255));
    // The input is not changed.
    EXPECT_EQ(pix.toImage().convertToFormat(QImage::Format_ARGB32).pixelColor(0, 0), QColor(200, 10, 10, 255));
}

TEST(IconTemplates, SvgIsRenderedAtTheAskedSize) {
    TempDir tmp;
    tmp.write("m.svg",
              "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect x='2' y='2' width='6' height='6' "
              "fill='#ff0000'/></svg>");
    // Drawing at 40 scales the 10 unit picture by four, so the rectangle runs from 8 to 32: (20,
    // 20) is inside it and (1, 1) stays transparent.
    const QImage img = _render_mascot_svg(tmp.file("m.svg"), 40).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.size(), QSize(40, 40));
    EXPECT_EQ(img.pixelColor(20, 20), QColor(255, 0, 0, 255));
    EXPECT_EQ(img.pixelColor(1, 1).alpha(), 0);
}

// The build copies the shipped icons beside the program, where the lookup finds them.
TEST(ShippedIcons, TheProgramFindsALoadableAppAndTrayIcon) {
    const ProcessMarkers saved = process_markers();
    set_process_markers({true, std::string(STELVANE_BINARY_DIR) + "/src"});
    const std::string app = _app_icon_path();
    EXPECT_EQ(fs::path(app).filename(), "mascot_256.png");
    // The file is decoded as well, since the path alone would also be returned for a missing first
    // choice.
    const QImage image(QString::fromStdString(app));
    EXPECT_EQ(image.size(), QSize(256, 256));
    EXPECT_FALSE(image_of(_get_tray_icon(false)).isNull());
    EXPECT_FALSE(image_of(_get_tray_icon(true)).isNull());
    set_process_markers(saved);
}

}  // namespace

}  // namespace stelvane
