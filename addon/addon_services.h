#pragma once

namespace quillet {
class IQlDialogs;
class TQlClipboard;
class TQlSettings;
}  // namespace quillet

namespace quillet::addon {

// What the browser host makes once and hands to its controller, which hands it
// on to the popup, the save and unlock dialogs, the capture and the fill: the
// run's settings, the message boxes and the clipboard the generator copies to.
struct TQlAddonServices {
    TQlSettings& Settings;
    IQlDialogs& Dialogs;
    TQlClipboard& Clipboard;
};

}  // namespace quillet::addon
