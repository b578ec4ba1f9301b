#pragma once

namespace quillet {

class IQlAutoType;
class IQlBeep;
class IQlDialogs;
class IQlUrlOpener;
class TQlClipboard;
class TQlSettings;

// What the item frames and dialogs are handed by the window that makes them: the
// run's settings, the clipboard their Copy buttons copy to, the message boxes and
// file dialogs, the message sound, what opens addresses and folders, and the
// window's auto-type.
struct TQlFormServices {
    TQlSettings& Settings;
    TQlClipboard& Clipboard;
    IQlDialogs& Dialogs;
    IQlBeep& Beep;
    IQlUrlOpener& UrlOpener;
    IQlAutoType& AutoType;
};

}  // namespace quillet
