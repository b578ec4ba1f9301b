#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_write.h"
#include "vault/files/lock_wait.h"

namespace quillet {

// Items whose save met a change another program had saved meanwhile to the
// same secure value. The merge keeps both values (the other one in the
// password history or the notes); this record, data/default/.merge-clashes,
// lets Repair tell the person which items to look at. One line per clash:
// "<uuid> <Unix seconds> <h or -><n or ->", no secret. The file is 0600 and
// no reader of items or of the index looks at it.
inline constexpr char kMergeClashFile[] = ".merge-clashes";

struct TMergeClash {
    std::string uuid;
    std::int64_t time = 0;
    bool history = false;  // a password went to the password history
    bool notes = false;    // a value went to the end of the notes
    // False for a clash whose line could not be written (a full disk): only
    // the empty trace file it left (UnrecordedClashName) tells of it.
    bool recorded = true;

    bool operator==(const TMergeClash&) const = default;
};

// The name of the empty file, in data/default, that a clash leaves when its
// line cannot be written: ".clash-not-recorded.<uuid>.<Unix seconds>.<h or -><n or ->".
std::string UnrecordedClashName(const TMergeClash& clash);

// Adds a line; for a caller that holds the vault's lock. Raises EQuillet, and
// never writes over a record it cannot read (too large, not a file); a symbolic
// link in its place is replaced by the record, never followed. When the line
// cannot be written, an empty file named for the clash is left, so that Repair
// can still name its item (ReadMergeClashes). The record reaches the disk through `disk`.
void RecordMergeClash(const std::string& vaultFolder, const TMergeClash& clash,
                      const platform::Disk& disk = {});

// The well-formed lines, oldest first, then the clashes that could not be
// recorded (recorded false); none when there is neither.
std::vector<TMergeClash> ReadMergeClashes(const std::string& vaultFolder);

// Why the record cannot be read, in words that follow its name; empty when it
// reads or there is none.
std::string MergeClashRecordProblem(const std::string& vaultFolder);

// Drops the given lines (those the person was shown) and the files of the
// unrecorded ones under the vault's lock; the record goes when no line is left, with inUseWait while another
// program holds the vault; written through `disk`. Raises EQuillet.
void ForgetMergeClashes(const std::string& vaultFolder, const std::vector<TMergeClash>& shown,
                        const TVaultLockWait& inUseWait, const platform::Disk& disk = {});

}  // namespace quillet
