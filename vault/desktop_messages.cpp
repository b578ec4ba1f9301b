/*
 * Sends the app's own desktop messages to its welcome or main window and decides which messages
 * from other processes are accepted. Notifications find the window by class and send with a
 * timeout, an item id travelling as a global atom; other processes pass only with a listed message
 * and the same user, found from the owner of their /proc entry.
 */
#include "vault/desktop_messages.h"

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

std::optional<std::int64_t> SendToMain(std::uint32_t msg, std::int64_t lParam) {
    const platform::WindowHandle window = platform::FindWindow(kMainWindowClass);
    if (window == 0)
        return std::nullopt;
    return platform::SendMessage(window, msg, 0, lParam, kDesktopMessageTimeout);
}

}  // namespace

bool IsItemId(std::string_view id) {
    // An item id is exactly 32 hex digits in either case.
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
    // From another process only these three messages pass, and only when the sender's user is
    // known and equals this process's effective user.
    if (msg != BringToFrontMessage && msg != SuspendWatchMessage && msg != ItemSavedMessage)
        return false;
    return senderUid && *senderUid == ::geteuid();
}

std::optional<uid_t> ProcessUid(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    struct stat st {};
    const std::string path = "/proc/" + std::to_string(pid);
    // The owner of the process's /proc directory stands for its user; a pid of 0 or below, or a
    // vanished process, gives none.
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_uid;
}

bool NotifySuspendWatch(const std::string& /*itemId*/) {
    return SendToMain(SuspendWatchMessage, 0).has_value();
}

bool NotifyItemSaved(const std::string& itemId) {
    const platform::WindowHandle window = platform::FindWindow(kMainWindowClass);
    if (window == 0)
        return false;
    // The atom keeps the id's exact spelling; the receiver deletes it.
    const std::uint16_t atom = IsItemId(itemId) ? GlobalAtoms::Add(itemId, true) : 0;
    // An id that is not 32 hex digits travels as atom 0.
    const auto answer = platform::SendMessage(window, ItemSavedMessage, 0, atom, kDesktopMessageTimeout);
    if (!answer && atom != 0 && GlobalAtoms::GetName(atom))
        GlobalAtoms::Delete(atom);  // never delivered: nobody else will free it
    return answer.has_value();
}

bool BringExistingToFront() {
    // The welcome window is tried before the main one; the first that answers ends the search.
    for (const char* className : {kWelcomeWindowClass, kMainWindowClass}) {
        const platform::WindowHandle window = platform::FindWindow(className);
        if (window != 0 && platform::SendMessage(window, BringToFrontMessage, 0, 0, kDesktopMessageTimeout))
            return true;
    }
    return false;
}

}  // namespace quillet
