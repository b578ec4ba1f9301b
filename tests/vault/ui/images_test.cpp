#include "vault/ui/images.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace quillet {
namespace {

QImage Fixture(const char* name) {
    QImage png(QStringLiteral(QUILLET_FIXTURES_DIR "/images/") + name, "PNG");
    if (png.isNull())
        ADD_FAILURE() << "fixture missing: " << name;
    return png;
}

struct AlphaCase {
    const char* file;
    int x, y;
    QRgb want;  // colour and alpha of the 32-bit bitmap there
};

TEST(PngTransparency, BitmapKeepsEveryKindOfTransparency) {
    const AlphaCase cases[] = {
        // palette with alpha per entry: the partial values survive
        {"palette_alpha.png", 0, 0, qRgba(255, 0, 0, 255)},
        {"palette_alpha.png", 1, 0, qRgba(0, 255, 0, 128)},
        {"palette_alpha.png", 2, 0, qRgba(0, 0, 255, 0)},
        {"palette_alpha.png", 3, 0, qRgba(255, 255, 255, 64)},
        {"palette_alpha.png", 0, 1, qRgba(255, 255, 255, 64)},
        // one transparent colour, the last row and column included
        {"transparent_colour.png", 0, 0, qRgba(255, 0, 255, 0)},
        {"transparent_colour.png", 1, 1, qRgba(255, 0, 255, 0)},
        {"transparent_colour.png", 2, 2, qRgba(255, 0, 255, 0)},
        {"transparent_colour.png", 2, 1, qRgba(0, 0, 0, 255)},
        // grey with alpha
        {"grey_alpha.png", 0, 0, qRgba(10, 10, 10, 200)},
        {"grey_alpha.png", 1, 0, qRgba(250, 250, 250, 30)},
        // no transparency at all
        {"opaque.png", 0, 0, qRgba(255, 255, 255, 255)},
        {"opaque.png", 1, 1, qRgba(0, 0, 0, 255)},
    };
    for (const AlphaCase& c : cases) {
        const QImage bitmap = CreateBitmap32FromPng(Fixture(c.file));
        ASSERT_EQ(bitmap.format(), QImage::Format_ARGB32) << c.file;
        EXPECT_EQ(bitmap.pixel(c.x, c.y), c.want) << c.file << " at " << c.x << "," << c.y;
    }
}

TEST(PngTransparency, ApplyPngAlphaOnlyTouchesAlpha) {
    const QImage png = Fixture("palette_alpha.png");
    QImage bitmap(png.size(), QImage::Format_ARGB32);
    bitmap.fill(qRgba(1, 2, 3, 255));
    ApplyPngAlpha(bitmap, png);
    EXPECT_EQ(bitmap.pixel(1, 0), qRgba(1, 2, 3, 128));
    EXPECT_EQ(bitmap.pixel(0, 0), qRgba(1, 2, 3, 255));
}

TEST(SizedBitmap, SameSizeIsCopiedOtherSizesAreStretched) {
    const QImage png = Fixture("palette_alpha.png");
    const QImage same = CreateBitmapFromPng(png, 4, 2);
    EXPECT_EQ(same, CreateBitmap32FromPng(png));

    const QImage big = CreateBitmapFromPng(Fixture("opaque.png"), 30, 30);
    EXPECT_EQ(big.size(), QSize(30, 30));
    EXPECT_EQ(big.format(), QImage::Format_ARGB32);
    EXPECT_LT(qRed(big.pixel(15, 15)), 64);  // smoothed, but the black middle stays dark
    EXPECT_EQ(qAlpha(big.pixel(15, 15)), 255);
    EXPECT_EQ(big.pixel(1, 1), qRgba(255, 255, 255, 255));
}

struct GreyCase {
    QRgb colour;
    QRgb want;
};

TEST(Grey, TableOfColours) {
    const QRgb white = qRgb(255, 255, 255);
    const GreyCase cases[] = {
        {qRgb(255, 255, 255), qRgb(255, 255, 255)},  // the mask stays
        {qRgb(0, 0, 0), qRgb(96, 96, 96)},
        {qRgb(254, 255, 255), qRgb(223, 223, 223)},  // 764/3 = 254.67 -> 255 -> 127 + 96
        {qRgb(1, 0, 0), qRgb(96, 96, 96)},           // 0.33 -> 0
        {qRgb(2, 0, 0), qRgb(96, 96, 96)},           // 0.67 -> 1 -> 0
        {qRgb(3, 3, 0), qRgb(97, 97, 97)},           // 2 -> 1
        {qRgb(255, 0, 0), qRgb(138, 138, 138)},      // 85 -> 42
        {qRgb(128, 128, 0), qRgb(138, 138, 138)},    // 85.33 -> 85 -> 42
        {qRgb(100, 101, 103), qRgb(146, 146, 146)},  // 101.33 -> 101 -> 50
    };
    for (const GreyCase& c : cases)
        EXPECT_EQ(GreyColor(c.colour, white), c.want) << std::hex << c.colour;
    EXPECT_EQ(GreyColor(qRgb(0, 0, 0), qRgb(0, 0, 0)), qRgb(0, 0, 0));

    QImage bitmap(2, 1, QImage::Format_RGB32);
    bitmap.setPixel(0, 0, white);
    bitmap.setPixel(1, 0, qRgb(0, 0, 0));
    GreyBitmap(bitmap, white);
    EXPECT_EQ(bitmap.pixel(0, 0), white);
    EXPECT_EQ(bitmap.pixel(1, 0), qRgb(96, 96, 96));
}

TEST(ImageList, UnknownResourceAddsNothing) {
    TImageList list(16, 16);
    EXPECT_EQ(list.AddPngResource(QStringLiteral("NoSuchPicture"), true), -1);
    EXPECT_EQ(list.AddPngResource(QStringLiteral("NoSuchPicture"), false), -1);
    EXPECT_EQ(list.AddPngResource(QStringLiteral("../images/opaque.png"), false), -1);
    EXPECT_EQ(list.Count(), 0);
}

TEST(ImageList, AddsResourcesScaledAndUnscaledWithTheirMasks) {
    TImageList list(3, 3);
    // Unscaled opaque picture: masked by its top-left colour.
    ASSERT_EQ(list.AddPngResource(QStringLiteral("Opaque"), false), 0);
    EXPECT_EQ(qAlpha(list.Image(0).pixel(0, 0)), 0);
    EXPECT_EQ(list.Image(0).pixel(1, 1), qRgba(0, 0, 0, 255));
    // Unscaled picture with a palette alpha: keeps the partial alpha.
    TImageList wide(4, 2);
    ASSERT_EQ(wide.AddPngResource(QStringLiteral("PaletteAlpha"), false), 0);
    EXPECT_EQ(wide.Image(0).pixel(1, 0), qRgba(0, 255, 0, 128));
    EXPECT_EQ(wide.Image(0).pixel(3, 0), qRgba(255, 255, 255, 64));
    // Scaled: the list's size, masked by the bottom-left colour.
    TImageList big(16, 16);
    ASSERT_EQ(big.AddPngResource(QStringLiteral("Opaque"), true), 0);
    ASSERT_EQ(big.AddPngResource(QStringLiteral("PaletteAlpha"), true), 1);
    EXPECT_EQ(big.Count(), 2);
    EXPECT_EQ(big.Image(0).size(), QSize(16, 16));
    EXPECT_EQ(qAlpha(big.Image(0).pixel(0, 15)), 0);
    EXPECT_LT(qRed(big.Image(0).pixel(8, 8)), 64);
    EXPECT_EQ(qAlpha(big.Image(0).pixel(8, 8)), 255);
}

TEST(ImageList, StripOfImagesAddsEachAndReturnsTheFirstIndex) {
    TImageList list(2, 2);
    QImage strip(6, 2, QImage::Format_ARGB32);
    strip.fill(qRgba(10, 20, 30, 255));
    strip.setPixel(4, 0, qRgba(1, 1, 1, 255));
    EXPECT_EQ(list.Add(strip), 0);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Image(2).pixel(0, 0), qRgba(1, 1, 1, 255));
    EXPECT_EQ(list.Add(strip), 3);
}

TEST(ImageList, DisabledCopyIsGreyAndMadeOnce) {
    TImageList list(2, 1);
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(0, 0, 0, 255));
    image.setPixel(1, 0, qRgba(255, 255, 255, 255));
    list.Add(image);
    image.setPixel(0, 0, qRgba(0, 0, 0, 0));  // transparent: drawn on white, masked
    list.Add(image);

    const TImageList& grey = list.GetDisabledImages();
    ASSERT_EQ(grey.Count(), 2);
    EXPECT_EQ(grey.Image(0).pixel(0, 0), qRgba(96, 96, 96, 255));
    EXPECT_EQ(qAlpha(grey.Image(0).pixel(1, 0)), 0);  // white is the mask
    EXPECT_EQ(qAlpha(grey.Image(1).pixel(0, 0)), 0);

    list.Add(image);
    EXPECT_EQ(&list.GetDisabledImages(), &grey);
    EXPECT_EQ(grey.Count(), 2);  // not rebuilt for later images

    QImage canvas(2, 1, QImage::Format_ARGB32);
    canvas.fill(qRgba(0, 0, 255, 255));
    {
        QPainter painter(&canvas);
        list.Draw(painter, 0, 0, 0, false);
    }
    EXPECT_EQ(canvas.pixel(0, 0), qRgba(96, 96, 96, 255));
    EXPECT_EQ(canvas.pixel(1, 0), qRgba(0, 0, 255, 255));
}

TEST(SystemImages, OneIndexPerFileTypeInBothSizes) {
    const int text = GetFileIconIndex(QStringLiteral("/no/such/folder/notes.txt"));
    EXPECT_GE(text, 0);
    EXPECT_EQ(GetFileIconIndex(QStringLiteral("OTHER.TXT")), text);
    const int picture = GetFileIconIndex(QStringLiteral("photo.png"));
    EXPECT_NE(picture, text);
    const int none = GetFileIconIndex(QStringLiteral("README"));
    EXPECT_NE(none, text);

    TImageList& large = GetLargeSystemImages();
    TImageList& small = GetSmallSystemImages();
    EXPECT_EQ(large.Width(), 32);
    EXPECT_EQ(small.Width(), 16);
    EXPECT_EQ(large.Count(), small.Count());
    for (int index : {text, picture, none}) {
        const QImage big = large.Image(index);
        ASSERT_EQ(big.size(), QSize(32, 32));
        ASSERT_EQ(small.Image(index).size(), QSize(16, 16));
        bool painted = false;
        for (int y = 0; y < 32 && !painted; ++y)
            for (int x = 0; x < 32 && !painted; ++x)
                painted = qAlpha(big.pixel(x, y)) != 0;
        EXPECT_TRUE(painted) << index;
    }
    EXPECT_NE(large.Image(text), large.Image(picture));
}

}  // namespace
}  // namespace quillet
