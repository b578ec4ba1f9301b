#pragma once

#include <string>
#include <vector>

#include "vault/files/sync_conflicts.h"
#include "vault/items/merge_clashes.h"

namespace quillet {

class TKeychain;

// What a repair of a vault folder did, and what it had to leave as it was.
struct TKeychainRepairResult {
    bool Changed = false;               // something was mended
    std::vector<std::string> Problems;  // one line each: the file, then why it was left
    std::vector<std::string> Done;      // one line each: a leftover removed or a file rewritten
    // Copies a synchronisation tool kept beside a file that two computers
    // changed, left as they are: one line each, what it is and where it lies.
    std::vector<std::string> Conflicts;
    // Conflicted copies of the key files that hold no key the key file in
    // force lacks: the person may remove them (RemoveKeyFileConflicts).
    std::vector<std::string> RemovableKeyCopies;
    // Items where two programs saved the same value at once: one line each,
    // the item and where the value that lost was kept; and the records behind
    // them, to forget once the person was shown them (ForgetMergeClashes).
    std::vector<std::string> Clashes;
    std::vector<TMergeClash> ClashRecords;
};

// Any other name under which a copy of a vault file of data/default may lie:
// one that begins with an item's id but is not its item file
// ("<id> (1).quillet", "<id>-LAPTOP.quillet", "<id>.quillet.bak"), or with the
// stem of the index or a key file but is not that file ("contents (1).js").
// The atomic writer's hidden temporary files are not copies.
bool IsVaultFileCopyName(const std::string& name, std::string& original);

// Checks the open vault's folder and mends what other installations,
// synchronisation and interrupted writes leave behind, in this order:
//   1. the folder-icon files, copied from the template folder when missing;
//   2. the viewer page, replaced by the template's when older;
//   3. item files left under a temporary name ("*777"), renamed to their id
//      when no item file has it; hidden temporary files of an interrupted
//      atomic write, removed once they are a minute old (a new item's first
//      file, hidden until its dialog closes, five minutes) and only when no
//      live process holds them (TFileHold); copies of the key files that the
//      key file in force makes unnecessary, removed, and the property lists
//      brought in line with it;
//   4. the contents index, read again (one cut short or overwritten keeps the
//      rows it still holds; one without rows is rebuilt as below): short rows
//      padded (the trashed column from the item file), folder columns naming
//      a missing folder cleared, rows added for item files without one, rows
//      of missing items removed, a row held twice kept once, and every row
//      made to say what its item file says (kind, title, site, date, folder,
//      trashed); written back when a row changed, and Done names each item
//      whose row was restored, changed or removed;
//   5. site icons of items that no longer exist, removed;
//   6. every file of the vault made 0600 and every folder 0700 that is not
//      (a sync tool or a copy may leave them open to others).
// Every file the repair writes or renames ends private (0600), whatever mode
// it came with, where the file system keeps modes: an item is brought back
// first, and its mode is tightened afterwards. Done tells only a mode that
// changed, read again after the change; a file system that refuses or ignores
// modes is passed over in silence. A file of more than one name (a hard link
// may lead outside the vault), any file on a FUSE mount (which may count one
// name for a hard-linked file) and another user's file whose mode may not be
// changed are left as they are and named in Problems. Many files of one
// problem (or many rows of one change) make one line: the count and the
// first names. The files are parsed as
// JSON, never run, and every id is checked before it becomes a path; nothing is
// followed through a symbolic link below the vault folder. The index in the
// vault's engine is replaced by the repaired one.
//
// A listed item whose secure part does not decrypt (the vault unlocked) is a
// problem, named by its title; so is a clash two programs' saves met that could
// not be recorded (a full disk), which is told once, as the recorded ones are.
//
// An item file without a row gets it back only when it parses, its key is a
// current one and its secure part decrypts (a folder may have none), so such
// files wait for an unlocked vault; the others are listed as problems. An item
// without a secure part and without a row that is some minutes old (a new
// item whose dialog never closed) goes to the Trash with a row of its own;
// that is the only item file the repair rewrites.
//
// Copies of item files, the index and the key files in data/default, under a
// synchronisation tool's conflict name or any other name (above), are listed in
// Conflicts and never changed; the key-file copies the key file in force makes
// unnecessary are named in RemovableKeyCopies too. Items whose saves clashed are
// listed in Clashes. An item the index lists whose file is there but does not
// read as that item (empty, cut short, a folder, another item's) is a problem;
// one that lost its id and readable members while its secure part decrypts
// gets them back from its row, and that is said in Done.
//
// Runs under the vault's lock. Raises EQuillet when the vault folder is
// missing or another process keeps the lock; every other failure is a problem
// of the result and the other steps go on.
TKeychainRepairResult RepairKeychainFolder(TKeychain& keychain, const std::string& templateFolder);

}  // namespace quillet
