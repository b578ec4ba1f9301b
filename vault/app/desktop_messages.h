#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace quillet {

// The private window messages of the desktop program and its add-ons. Only
// BringToFrontMessage, SuspendWatchMessage and ItemSavedMessage come from
// other processes; everything else is this process talking to itself.

inline constexpr char kMainWindowClass[] = "TFrmQlMain";
inline constexpr char kWelcomeWindowClass[] = "TFrmQlWelcome";

enum : std::uint32_t {
    CheckForUpdateMessage = 0x8001,
    // 0x8002 is not used.
    AutoBackupMessage = 0x8003,
    BringToFrontMessage = 0x8004,
    RowProgressBarMessage = 0x8005,
    NewRowProgressBarMessage = 0x8006,
    SuspendWatchMessage = 0x8007,
    // lParam: a global atom whose name is the saved item's id, or 0. The
    // receiver deletes the atom.
    ItemSavedMessage = 0x8008,
    DeleteAttachmentsMessage = 0x8009,
    FolderChangedMessage = 0x800A,
    // wParam: the category or folder; lParam low byte 1: focus the left pane after.
    RefreshCategoryMessage = 0x800B,
    SkipScrollInViewMessage = 0x800C,
};

// How long a sender waits for the desktop program to answer.
inline constexpr std::chrono::milliseconds kDesktopMessageTimeout{5000};

// An item id: exactly 32 hexadecimal digits.
bool IsItemId(std::string_view id);

// Whether a message may be acted on: one from this process always; one from
// another process only when it is one of the three cross-process messages and
// its sender runs as this user.
bool AcceptDesktopMessage(std::uint32_t msg, bool fromOtherProcess, std::optional<uid_t> senderUid);

// The user a process runs as; nullopt when it has gone.
std::optional<uid_t> ProcessUid(pid_t pid);

// Tells the running desktop program to stop watching the vault folder while
// the caller saves an item. itemId is not sent; it names the item for symmetry
// with NotifyItemSaved. False when no desktop program took it in time.
bool NotifySuspendWatch(const std::string& itemId);

// Tells the running desktop program the item was saved (or the save failed):
// it selects and refreshes the item and watches the folder again. An id that
// is not an item id is sent as none. False when no desktop program took it.
bool NotifyItemSaved(const std::string& itemId);

// A second start: asks the desktop program already running (its welcome
// dialog, else its main window) to come to the front. False when none took it.
bool BringExistingToFront();

}  // namespace quillet
