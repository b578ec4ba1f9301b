#pragma once

namespace quillet {
class IQlBeep;
class IQlDialogs;
class TQlClipboard;
class TQlSettings;
}  // namespace quillet

namespace quillet::addon {

// What the browser host makes once and hands to its controller, which hands it
// on to the popup, the save and unlock dialogs, the capture and the fill: the
// run's settings, the message boxes, the clipboard the generator copies to and
// the sound of the windows' error boxes.
struct TQlAddonServices {
    TQlSettings& Settings;
    IQlDialogs& Dialogs;
    TQlClipboard& Clipboard;
    IQlBeep& Beep;
};

}  // namespace quillet::addon
