/*
 * Keeps a window's normal bounds and state as a 20-byte little-endian record in the settings, and
 * puts a window back from it. SaveWindowPos writes the encoded record under WindowPosKey, taking
 * the normal geometry when the form is minimised, maximised or full screen. RestoreWindowPos reads
 * it back through ReadWindowPos, which drops records of the wrong length or without a size. It
 * then fits the rectangle to the monitors there are now with RestoredWindowBounds, and maximises
 * last when the form allows it. The encoding and placement functions work on the values handed in,
 * not on the live screens.
 */
#include "desktop/window_pos.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <limits>

#include "vault/app/settings.h"

namespace quillet {
namespace {

// Writes the value's two's-complement bits lowest byte first, so the record reads the same on any
// host byte order: -1 becomes FF FF FF FF.
void PutInt32(std::uint8_t* out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// The reverse of PutInt32; FF FF FF FF comes back as -1 through the final cast.
std::int32_t GetInt32(const std::uint8_t* in) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= std::uint32_t(in[i]) << (8 * i);
    return static_cast<std::int32_t>(bits);
}

// The product is taken in long long, since two int sides can exceed int.
long long OverlapArea(const QRect& a, const QRect& b) {
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : 1LL * common.width() * common.height();
}

// Manhattan distance between two rectangles; 0 when they touch or overlap.
long long Distance(const QRect& a, const QRect& b) {
    // The 0LL + terms keep each subtraction in long long; a spanning x 0 to 99 and b starting at x
    // 150 give dx 51.
    const long long dx = std::max({0LL, 0LL + b.left() - a.right(), 0LL + a.left() - b.right()});
    const long long dy = std::max({0LL, 0LL + b.top() - a.bottom(), 0LL + a.top() - b.bottom()});
    return dx + dy;
}

// A value that stays inside [low, high - size]; the low edge wins when the size
// does not fit, so the title bar and the left edge stay reachable.
int Fit(long long value, int low, int span, int size) {
    // E.g. low 0, span 1920, size 800: value 1500 becomes 1120 and -50 becomes 0; with size 2000
    // the upper bound is -80, so the max with low makes it 0.
    value = std::min<long long>(value, 0LL + low + span - size);
    return static_cast<int>(std::max<long long>(value, low));
}

bool HasMaximizeButton(const QWidget& form) {
    const Qt::WindowFlags flags = form.windowFlags();
    if (flags & Qt::WindowMaximizeButtonHint)
        return true;
    // Top-level widgets get the button unless their flags were customised;
    // dialogs only when asked for.
    return !qobject_cast<const QDialog*>(&form) && !(flags & Qt::CustomizeWindowHint);
}

}  // namespace

std::array<std::uint8_t, kWindowRecordSize> EncodeWindowRecord(const TWindowRecord& record) {
    // Value-initialised, so bytes 17 to 19 stay zero as padding.
    std::array<std::uint8_t, kWindowRecordSize> bytes{};
    PutInt32(&bytes[0], record.Left);
    PutInt32(&bytes[4], record.Top);
    PutInt32(&bytes[8], record.Width);
    PutInt32(&bytes[12], record.Height);
    bytes[16] = record.WindowState;
    return bytes;
}

std::optional<TWindowRecord> DecodeWindowRecord(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != kWindowRecordSize)
        return std::nullopt;
    TWindowRecord record;
    record.Left = GetInt32(&bytes[0]);
    record.Top = GetInt32(&bytes[4]);
    record.Width = GetInt32(&bytes[8]);
    record.Height = GetInt32(&bytes[12]);
    // Bytes 17 to 19 are not read, and any state byte, also an unknown one, is kept as it came.
    record.WindowState = bytes[16];
    return record;
}

std::vector<TScreenInfo> GetScreens() {
    std::vector<TScreenInfo> screens;
    QScreen* primary = QGuiApplication::primaryScreen();
    // Primary first, then the rest in Qt's order; RestoredWindowBounds compares strictly, so on a
    // tie the earlier screen, and so the primary, wins.
    if (primary)
        screens.push_back({primary->geometry(), primary->availableGeometry()});
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary)
            screens.push_back({screen->geometry(), screen->availableGeometry()});
    return screens;
}

QRect GetScreenArea() {
    QScreen* primary = QGuiApplication::primaryScreen();
    // No primary screen gives an empty rectangle.
    if (!primary)
        return {};
    return QGuiApplication::screens().size() > 1 ? primary->virtualGeometry() : primary->availableGeometry();
}

QRect RestoredWindowBounds(const TWindowRecord& record, const std::vector<TScreenInfo>& screens,
                           QSize minimumSize) {
    const QRect saved(record.Left, record.Top, record.Width, record.Height);
    const TScreenInfo* target = nullptr;
    long long bestArea = 0;
    long long bestDistance = std::numeric_limits<long long>::max();
    for (const TScreenInfo& screen : screens) {
        const long long area = OverlapArea(saved, screen.Geometry);
        const long long distance = Distance(saved, screen.Geometry);
        // Largest overlap wins; only while no screen overlaps does the nearest win. Overlaps of
        // 100 on A and 400 on B pick B; no overlap, 30 px from A and 500 from B, picks A.
        if (area > bestArea || (bestArea == 0 && area == 0 && distance < bestDistance)) {
            target = &screen;
            bestArea = area;
            bestDistance = distance;
        }
    }
    int width = record.Width;
    int height = record.Height;
    // No monitors: the saved place is kept, only grown to the minimum size.
    if (!target) {
        width = std::max(width, minimumSize.width());
        height = std::max(height, minimumSize.height());
        return {record.Left, record.Top, width, height};
    }
    // An empty work area falls back to the whole monitor.
    const QRect area = target->WorkArea.isEmpty() ? target->Geometry : target->WorkArea;
    // Shrunk to the area, then grown to the minimum, so the minimum wins: width 2500 on a 1920
    // area gives 1920, or 2000 with minimum 2000.
    width = std::max(std::min(width, area.width()), minimumSize.width());
    height = std::max(std::min(height, area.height()), minimumSize.height());
    return {Fit(record.Left, area.left(), area.width(), width),
            Fit(record.Top, area.top(), area.height(), height), width, height};
}

std::string WindowPosKey(const QWidget& form, const std::string& path, const std::string& name) {
    const std::string leaf = name.empty() ? form.objectName().toStdString() : name;
    // An empty leaf gives an empty key, which saving and reading take as no record; path "Forms"
    // and name "Main" give "Forms\Main".
    return leaf.empty() ? std::string() : path + "\\" + leaf;
}

void SaveWindowPos(TQlSettings& settings, const QWidget& form, const std::string& path,
                   const std::string& name) {
    const std::string key = WindowPosKey(form, path, name);
    if (key.empty())
        return;
    const Qt::WindowStates states = form.windowState();
    TWindowRecord record;
    QRect bounds = form.geometry();
    // A minimised, maximised or full-screen form keeps its normal bounds, when Qt knows them, so a
    // restore gets the size it returns to.
    if (states & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) {
        if (form.normalGeometry().isValid())
            bounds = form.normalGeometry();
    }
    record.Left = bounds.left();
    record.Top = bounds.top();
    record.Width = bounds.width();
    record.Height = bounds.height();
    // Full screen is kept as normal; minimised is checked first when both flags are set.
    record.WindowState = (states & Qt::WindowMinimized)   ? TWindowRecord::wsMinimized
                         : (states & Qt::WindowMaximized) ? TWindowRecord::wsMaximized
                                                          : TWindowRecord::wsNormal;
    const auto bytes = EncodeWindowRecord(record);
    // Kept as the key's default value, whose value name is empty.
    settings.SetBinary(key, "", bytes);
}

bool ReadWindowPos(TQlSettings& settings, const std::string& key, TWindowRecord& record) {
    if (key.empty())
        return false;
    // No value leaves record untouched and gives false.
    const auto bytes = settings.GetBinary(key, "");
    if (!bytes)
        return false;
    const auto decoded = DecodeWindowRecord(*bytes);
    // A record without a size is no record; the form keeps its designed bounds.
    if (!decoded || decoded->Width <= 0 || decoded->Height <= 0)
        return false;
    record = *decoded;
    return true;
}

void RestoreWindowPos(TQlSettings& settings, QWidget& form, const std::string& path,
                      const std::string& name) {
    TWindowRecord record;
    if (!ReadWindowPos(settings, WindowPosKey(form, path, name), record))
        return;
    // Geometry is set before maximising so these stay the normal bounds; a minimised record opens
    // in normal state.
    form.setGeometry(RestoredWindowBounds(record, GetScreens(), form.minimumSize()));
    if (record.WindowState == TWindowRecord::wsMaximized && HasMaximizeButton(form))
        form.setWindowState(form.windowState() | Qt::WindowMaximized);
}

}  // namespace quillet
