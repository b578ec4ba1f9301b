#pragma once

#include <QRect>
#include <QSize>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace quillet {

class TQlSettings;

// A window's place as it is kept in the registry: the default value, of binary
// type, of the key path + "\" + name. 20 bytes, little-endian: left, top,
// width, height (int32 each), the state (one byte) and 3 bytes of padding.
struct TWindowRecord {
    enum State : std::uint8_t { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::uint8_t WindowState = wsNormal;
};
constexpr size_t kWindowRecordSize = 20;

std::array<std::uint8_t, kWindowRecordSize> EncodeWindowRecord(const TWindowRecord& record);
// None for a value that is not 20 bytes long.
std::optional<TWindowRecord> DecodeWindowRecord(const std::vector<std::uint8_t>& bytes);

// One monitor: all of it, and its work area (without panels and docks).
struct TScreenInfo {
    QRect Geometry;
    QRect WorkArea;
};
// The monitors there are now, the primary one first.
std::vector<TScreenInfo> GetScreens();

// With more than one monitor the whole virtual screen, else the work area.
QRect GetScreenArea();

// Where a window saved with the record opens on these monitors: on the monitor
// that holds most of the saved rectangle (else the nearest, else the first),
// no larger than its work area unless the minimum size asks for more, and moved
// inside that work area with its top-left corner visible first. Work areas may
// start anywhere, also at negative coordinates left of or above the primary.
QRect RestoredWindowBounds(const TWindowRecord& record, const std::vector<TScreenInfo>& screens,
                           QSize minimumSize = {});

// The key of the form's record: path + "\" + name, or the form's object name.
std::string WindowPosKey(const QWidget& form, const std::string& path, const std::string& name);

// Kept in the settings handed in. Both name the record by the key above; a
// form without a name and no name given has no record.
void SaveWindowPos(TQlSettings& settings, const QWidget& form, const std::string& path,
                   const std::string& name = {});
// False when there is no usable record: the form keeps its bounds.
bool ReadWindowPos(TQlSettings& settings, const std::string& key, TWindowRecord& record);
// Places the form as it was saved; a saved maximised form with a maximise
// button opens maximised over those normal bounds.
void RestoreWindowPos(TQlSettings& settings, QWidget& form, const std::string& path,
                      const std::string& name = {});

}  // namespace quillet
