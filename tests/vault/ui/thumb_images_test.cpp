/*
 * Tests TQlThumbs, which reads an item's thumbnail PNG from the vault, adds it to a shared
 * TImageList and returns its index. Without a usable image it returns the default index given at
 * construction. Each result is remembered per file until the file is replaced, and each new
 * version adds one image. Transparency survives: alpha is kept, and in opaque images white turns
 * transparent when the top-left or bottom-left pixel is white. The thumbs do not keep the list
 * alive: once it is freed, lookups give the default and the cache empties.
 */
#include "vault/ui/thumb_images.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <filesystem>
#include <thread>

#include "tests/support/test_env.h"
#include "vault/ui/images.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

const std::string kItemId = "0123456789ABCDEF0123456789ABCDEF";
// The default index is chosen apart from the indexes handed out here, which start at 0.
constexpr int kDefault = 7;

std::string PngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

QImage Filled(int size, QRgb colour, QImage::Format format = QImage::Format_RGB32) {
    QImage image(size, size, format);
    image.fill(colour);
    return image;
}

class ThumbsTest : public ::testing::Test {
protected:
    // A 16 by 16 list shared with thumbs that have no owner and use kDefault.
    ThumbsTest() : m_images(std::make_shared<TImageList>(16, 16)), m_thumbs(nullptr, kDefault, m_images) {}

    std::string Vault() const { return m_vault.Path().string(); }
    void Store(const std::string& bytes, const std::string& id = kItemId) {
        const fs::path file = ThumbFileName(Vault(), id);
        fs::create_directories(file.parent_path());
        // A new file each time, as the download's atomic write makes.
        const fs::path temp = file.string() + ".new";
        test::WriteFile(temp, bytes);
        fs::rename(temp, file);
    }
    int Index(const std::string& id = kItemId) { return m_thumbs.GetImageIndex(Vault(), id); }

    test::TempDir m_vault;
    std::shared_ptr<TImageList> m_images;
    TQlThumbs m_thumbs;
};

TEST_F(ThumbsTest, AddsEachVersionOfAnIconOnce) {
    Store(PngBytes(Filled(16, qRgb(200, 0, 0))));
    const int first = Index();
    // The first image takes index 0, and asking again reuses it without adding another.
    ASSERT_EQ(first, 0);
    EXPECT_EQ(Index(), first);
    EXPECT_EQ(m_images->Count(), 1);
    EXPECT_EQ(m_images->Image(first).pixel(3, 3), qRgb(200, 0, 0));

    Store(PngBytes(Filled(16, qRgb(0, 0, 200))));
    const int second = Index();
    // New content in the file adds a second image instead of replacing the first.
    EXPECT_EQ(second, 1);
    EXPECT_EQ(m_images->Image(second).pixel(3, 3), qRgb(0, 0, 200));
    EXPECT_EQ(Index(), second);
    EXPECT_EQ(m_images->Count(), 2);
}

TEST_F(ThumbsTest, UnusableFilesShowTheDefault) {
    EXPECT_EQ(Index(), kDefault);  // no file
    EXPECT_EQ(Index("not-an-id"), kDefault);
    // An empty vault path also gives the default.
    EXPECT_EQ(m_thumbs.GetImageIndex("", kItemId), kDefault);

    // Only a PNG of exactly the list's 16 px is used: 32 px and 15 px images are refused, as are
    // non-PNG bytes and bytes that fail to decode.
    const std::string others[] = {
        PngBytes(Filled(32, qRgb(1, 2, 3))),  // the list's size only
        PngBytes(Filled(15, qRgb(1, 2, 3))),
        "GIF89a not a png",
        std::string("\x89PNG\r\n\x1a\nbroken", 14),
    };
    for (const std::string& bytes : others) {
        Store(bytes);
        EXPECT_EQ(Index(), kDefault);
        EXPECT_EQ(Index(), kDefault);  // remembered until the file changes
    }
    // None of the refused files added anything to the list.
    EXPECT_EQ(m_images->Count(), 0);

    Store(PngBytes(Filled(16, qRgb(1, 2, 3))));
    // The list is still empty, so the first usable image takes index 0.
    EXPECT_EQ(Index(), 0);
}

TEST_F(ThumbsTest, FreedImageListGivesTheDefault) {
    Store(PngBytes(Filled(16, qRgb(200, 0, 0))));
    ASSERT_EQ(Index(), 0);
    // One cached entry after the first good lookup.
    EXPECT_EQ(m_thumbs.CachedCount(), 1u);
    m_images.reset();
    // With the list freed, the lookup gives the default and drops the cached entry.
    EXPECT_EQ(Index(), kDefault);
    EXPECT_EQ(m_thumbs.CachedCount(), 0u);
}

struct MaskCase {
    const char* name;
    QImage png;
    QPoint point;
    QRgb want;  // in the image list
};
void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.name;
}
class ThumbsMaskTest : public ThumbsTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(ThumbsMaskTest, KeepsTheIconsTransparency) {
    Store(PngBytes(GetParam().png));
    const int index = Index();
    ASSERT_EQ(index, 0);
    const QImage image = m_images->Image(index);
    EXPECT_EQ(image.pixel(GetParam().point), GetParam().want) << std::hex << image.pixel(GetParam().point);
}

QImage WithCorner(QRgb background, QPoint corner, QRgb colour) {
    QImage image = Filled(16, background);
    image.setPixel(corner, colour);
    return image;
}

QImage HalfTransparent() {
    QImage image = Filled(16, qRgba(0, 0, 0, 0), QImage::Format_ARGB32);
    image.setPixel(5, 5, qRgba(0, 200, 0, 255));
    return image;
}

const QRgb kWhite = qRgb(255, 255, 255);
// Opaque images with a white top-left or bottom-left pixel lose that pixel to 0, while other
// pixels keep their colour. White in the bottom-right corner only stays white. An ARGB image keeps
// its opaque pixel and its clear pixel comes out as 0.
INSTANTIATE_TEST_SUITE_P(
    Masks, ThumbsMaskTest,
    ::testing::Values(
        // white in the bottom-left or top-left corner: white is the background
        MaskCase{"whiteBottomLeft", WithCorner(qRgb(9, 9, 9), {0, 15}, kWhite), {0, 15}, 0},
        MaskCase{"whiteTopLeft", WithCorner(qRgb(9, 9, 9), {0, 0}, kWhite), {0, 0}, 0},
        MaskCase{"whiteTopLeftOtherPixel", WithCorner(qRgb(9, 9, 9), {0, 0}, kWhite), {4, 4}, qRgb(9, 9, 9)},
        // white elsewhere stays when neither corner is white
        MaskCase{"whiteElsewhere", WithCorner(qRgb(9, 9, 9), {15, 15}, kWhite), {15, 15}, kWhite},
        MaskCase{"alpha", HalfTransparent(), {5, 5}, qRgb(0, 200, 0)},
        MaskCase{"alphaClear", HalfTransparent(), {0, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
