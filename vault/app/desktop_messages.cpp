#include "vault/app/desktop_messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/global_atoms.h"
#include "platform/message_window.h"

namespace quillet {

namespace {

using platform::GlobalAtoms;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Sends to the window of the class; true when it handled the message. A
// window found through a connection kept from an earlier run of that program
// may be gone: the failed send drops it, and the class is looked up once more.
bool SendToClass(const char* className, std::uint32_t msg, std::int64_t lParam) {
    platform::WindowHandle tried = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const platform::WindowHandle window = platform::FindWindow(className);
        if (window == 0 || window == tried)
            return false;
        if (const auto answer = platform::SendMessage(window, msg, 0, lParam, kDesktopMessageTimeout))
            return *answer != 0;
        tried = window;
    }
    return false;
}

}  // namespace

bool IsItemId(std::string_view id) {
    if (id.size() != 32)
        return false;
    for (char c : id)
        if (!IsHexDigit(c))
            return false;
    return true;
}

bool AcceptDesktopMessage(std::uint32_t msg, bool fromOtherProcess, std::optional<uid_t> senderUid) {
    if (!fromOtherProcess)
        return true;
    if (msg != BringToFrontMessage && msg != SuspendWatchMessage && msg != ItemSavedMessage)
        return false;
    return senderUid && *senderUid == ::geteuid();
}

std::optional<uid_t> ProcessUid(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    struct stat st {};
    const std::string path = "/proc/" + std::to_string(pid);
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_uid;
}

bool NotifySuspendWatch(const std::string& /*itemId*/) {
    return SendToClass(kMainWindowClass, SuspendWatchMessage, 0);
}

bool NotifyItemSaved(const std::string& itemId) {
    if (platform::FindWindow(kMainWindowClass) == 0)
        return false;
    // The atom keeps the id's exact spelling; the receiver deletes it.
    const std::uint16_t atom = IsItemId(itemId) ? GlobalAtoms::Add(itemId, true) : 0;
    const bool handled = SendToClass(kMainWindowClass, ItemSavedMessage, atom);
    if (!handled && atom != 0 && GlobalAtoms::GetName(atom))
        GlobalAtoms::Delete(atom);  // not taken: nobody else will free it
    return handled;
}

bool BringExistingToFront() {
    return SendToClass(kWelcomeWindowClass, BringToFrontMessage, 0) ||
           SendToClass(kMainWindowClass, BringToFrontMessage, 0);
}

}  // namespace quillet
