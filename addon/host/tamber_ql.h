#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <string>
#include <string_view>

#include "addon/host/extension_link.h"
#include "addon/ql_dom.h"
#include "addon/ui/open_windows.h"

namespace quillet::addon {

// The add-on component one browser connection talks to: it keeps the tab the
// browser last named, whether that tab is loading, and a controller whose
// page is that tab's agent. The extension calls its six operations on page
// events. An operation binds the tab it was asked for (the popup keeps it for
// its own fills), so a tab the browser names meanwhile never receives it.
class TTamberQl {
public:
    // channel: the one the controller's page calls go over; windows: the
    // connection's open windows. All three outlive this.
    TTamberQl(TQlExtensionChannel& channel, TQlDOM& controller, TQlOpenWindows& windows);
    ~TTamberQl();

    static bool HasOperation(std::string_view name);
    // The hot key rests while a window of this connection is open (the popup,
    // a question, the unlock prompt): the person is at one already.
    bool HotKeyRests() const { return m_windows.AnyShown(); }
    // The hot key pressed while it rests: the window the person has open
    // comes to the front, where it may have been hidden by the browser.
    void HotKeyWhileResting() { m_windows.BringToFront(); }
    // Closes this connection's windows, never another's, before its vault locks.
    void CloseWindowsForLock() { m_windows.CloseForLock(); }
    // Runs an operation with the extension's arguments (the tab id first);
    // the result is the operation's code: 0, or 0x8000FFFF for an
    // unexpected failure inside ShowPopup or StateChange.
    std::uint32_t Invoke(std::string_view name, const QJsonArray& args);

    void SetWindow(std::optional<int> tab);
    std::uint32_t ShowPopup(std::optional<int> tab, bool fill);
    std::uint32_t StateChange(std::optional<int> tab, const QJsonObject& request, std::uint32_t flags,
                              const QJsonValue& postData);
    void ClosePopups(std::optional<int> tab, bool keepWindow);

    // Offers a form post for saving: only a urlencoded POST; the upload
    // headers and blank lines go, each remaining line ends with CR LF.
    void CapturePostedForm(const QJsonObject& request, const QJsonValue& postData);

    // The vault locked: the operation bound to a tab (a fill) makes no more
    // page calls until it has ended.
    void StopBoundOperation() { m_channel.StopBoundOperation(); }

    std::optional<int> ContentWindow() const { return m_channel.Tab; }
    bool Loading() const { return m_loading; }
    TQlDOM& GetDOM() { return m_controller; }

private:
    TQlExtensionChannel& m_channel;
    TQlDOM& m_controller;
    TQlOpenWindows& m_windows;
    bool m_loading = false;
};

// The text a post hands the capture: the lines of the post data without
// blank lines and without the Content-Type and Content-Length headers, each
// followed by CR LF. Empty unless the data holds a urlencoded form.
std::u16string PostedFormText(const std::u16string& postData);

}  // namespace quillet::addon
