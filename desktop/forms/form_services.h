#pragma once

namespace quillet {

class TQlClipboard;
class TQlSettings;

// What the item frames and dialogs are handed by the window that makes them: the
// run's settings and the clipboard their Copy buttons copy to.
struct TQlFormServices {
    TQlSettings& Settings;
    TQlClipboard& Clipboard;
};

}  // namespace quillet
