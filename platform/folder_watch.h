#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quillet::platform {

// Reports changes to the entries of one folder (not of its subfolders). A burst
// of changes, each within 10 ms of the one before, is reported once, 10 ms after
// the last. Changes made while the watch is stopped are never reported.
// Lives on a thread with a Qt event loop; OnChange is called on that thread.
class FolderWatch {
public:
    // The kinds of change to report; the values are those of the folder-change filter.
    enum Change : unsigned {
        FileName = 0x1,  // a file made, deleted or renamed, also one renamed into the folder
        FolderName = 0x2,
        Attributes = 0x4,
        Size = 0x8,
        LastWrite = 0x10,  // a file written, also one replaced by a rename
        Security = 0x100,
    };

    virtual ~FolderWatch() = default;
    // Takes effect at the next Start.
    virtual void SetChanges(unsigned changes) = 0;
    // A running watch moves to the new folder; false when that folder cannot be
    // watched (the watch then waits, still active, for another folder or Stop).
    virtual bool SetFolder(const std::string& folder) = 0;
    // False when the folder cannot be watched; the watch stays stopped then.
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;

    std::function<void()> OnChange;
};

// The inotify watch. The name ".lock" (the vault's lock file) never counts as a
// change. `foldMs` is the quiet time that ends a burst.
std::unique_ptr<FolderWatch> CreateFolderWatch(int foldMs = 10);

}  // namespace quillet::platform
