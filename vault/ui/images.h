#pragma once

#include <memory>
#include <vector>

#include <QImage>
#include <QString>

class QIcon;
class QPainter;

namespace quillet {

// A "PNG" here is the image as the PNG reader gives it (any format, with its
// transparency); a "32-bit bitmap" is a QImage::Format_ARGB32 image.

// Gives the bitmap, which holds the PNG's colours with every pixel opaque, the PNG's
// transparency: a transparent colour, an alpha channel, or a palette with alpha.
void ApplyPngAlpha(QImage& bitmap, const QImage& png);
void PngToBitmap32(const QImage& png, QImage& bitmap);
QImage CreateBitmap32FromPng(const QImage& png);

// A 32-bit bitmap of the given size: the source unscaled when the size is the same, else
// stretched over the whole of it.
void Bitmap32ToBitmap(const QImage& source, QImage& target, int width, int height);
QImage CreateBitmapFromBitmap32(const QImage& source, int width, int height);
QImage CreateBitmapFromPng(const QImage& png, int width, int height);

// A PNG picture compiled into the program, looked up by its resource name; null when
// there is none of that name.
QImage LoadPngResource(const QString& name);

// Grey for disabled images: the mask colour stays, every other colour becomes a light grey.
QRgb GreyColor(QRgb colour, QRgb mask);
void GreyBitmap(QImage& bitmap, QRgb mask);

// Pictures of one size, each with its transparency, drawn enabled or greyed.
class TImageList {
public:
    TImageList(int width = 16, int height = 16);
    ~TImageList();
    TImageList(const TImageList&) = delete;
    TImageList& operator=(const TImageList&) = delete;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Count() const { return static_cast<int>(m_images.size()); }
    QImage Image(int index) const;  // null outside the list

    // An image as wide as several of the list's images adds each of them; the index of the
    // first is returned. The masked form makes every pixel of the mask colour transparent.
    int Add(const QImage& image);
    int AddMasked(const QImage& image, QRgb mask);
    // The program's PNG resource of that name, scaled to the list's size or not; -1 when
    // there is no such resource.
    int AddPngResource(const QString& name, bool scale);
    void Clear();

    // The grey copy, made on first use; images added later are not in it.
    const TImageList& GetDisabledImages();

    void Draw(QPainter& painter, int x, int y, int index, bool enabled = true);
    QIcon Icon(int index);  // with the grey copy as its disabled form

private:
    int m_width;
    int m_height;
    std::vector<QImage> m_images;
    std::unique_ptr<TImageList> m_disabled;
};

// The file-type icons at 32 x 32 and at 16 x 16; one index names the same type in both.
TImageList& GetLargeSystemImages();
TImageList& GetSmallSystemImages();
// The icon index for the type of the name's extension; the file itself is never read.
int GetFileIconIndex(const QString& fileName);

}  // namespace quillet
