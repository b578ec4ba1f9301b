/*
 * Captures the whole root window of an X display and writes it as a PNG into the folder named by
 * QUILLET_SCREENSHOTS. When that variable is unset nothing is opened and the call returns false;
 * every other failure also returns false.
 */
#include "tests/addon/host/x_screen.h"

#include <QDir>
#include <QImage>

#include <memory>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillet::test {

bool SaveXScreen(const std::string& display, const QString& name) {
    const QString dir = qEnvironmentVariable("QUILLET_SCREENSHOTS");
    if (dir.isEmpty())
        return false;
    // Held with XCloseDisplay as deleter, so the display is closed on every early return below.
    std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(display.c_str()), &XCloseDisplay);
    if (!x)
        return false;
    const Window root = DefaultRootWindow(x.get());
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x.get(), root, &attributes))
        return false;
    // XDestroyImage frees the grabbed image on each path out, once it has been taken into the
    // unique_ptr.
    const auto destroy = [](XImage* image) { XDestroyImage(image); };
    std::unique_ptr<XImage, decltype(destroy)> image(
        XGetImage(x.get(), root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                  ZPixmap),
        destroy);
    if (!image)
        return false;
    QImage picture(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x0 = 0; x0 < attributes.width; ++x0) {
            const unsigned long pixel = XGetPixel(image.get(), x0, y);
            // Each channel is masked out of the X pixel and moved to the low byte: red down 16
            // bits, green down 8, blue as it is.
            line[x0] = qRgb(int((pixel & image->red_mask) >> 16), int((pixel & image->green_mask) >> 8),
                            int(pixel & image->blue_mask));
        }
    }
    // The folder is made on demand, so a variable naming a folder that does not exist yet still
    // gets the file.
    QDir().mkpath(dir);
    return picture.save(QDir(dir).filePath(name + ".png"), "PNG");
}

}  // namespace quillet::test
