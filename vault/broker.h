#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quillet {

// The file operations that a sandboxed browser process may have to hand to the
// broker program. Each one asks UseBroker first and otherwise does the work in
// this process, so callers never care which way it went.

// The broker's window as other processes reach it; 0 for none.
using TBrokerWindow = std::intptr_t;

// Decides once per process whether file operations go through the broker; true
// with the broker's window when they do.
bool UseBroker(TBrokerWindow& window);
// The broker's window for a whole folder scan, or 0 when the broker is not used.
TBrokerWindow GetBrokerWindow();

// Attribute bits of a search record.
constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;   // a name that starts with "."
constexpr int faSysFile = 0x04;  // neither file nor folder: socket, pipe, device
constexpr int faVolumeID = 0x08;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;
constexpr int faAnyFile = 0x3F;

struct TFindState;

// One entry of a folder search.
struct TSearchRec {
    std::string Name;  // the entry's name, without its folder
    int Attr = 0;
    std::int64_t Size = 0;
    std::int64_t TimeNs = 0;  // last write, nanoseconds since 1970 (UTC)
    std::uint64_t Inode = 0;
    std::shared_ptr<TFindState> FindHandle;  // the open search; shared by copies
};

// Searches the folder of `path` for names matching its last component, in which
// "*" and "?" are the only wildcards ("*.*" matches every name). Entries that are
// folders, hidden or special are returned only when `attr` holds their bit;
// plain files always are. "." and ".." are never returned. A symbolic link
// reports its target. Results: 0 when an entry was found, else an errno value.
int BrokerFindFirst(const std::string& path, int attr, TSearchRec& rec);
int BrokerFindNext(TBrokerWindow brokerWindow, TSearchRec& rec);
void BrokerFindClose(TSearchRec& rec);

// The DOS date-time (local time, two-second steps; date in the high word) of
// the last write of a file; 0 for a missing entry or a folder.
std::uint32_t BrokerFileAge(const std::string& path);

// Deletes a file; false when it does not exist or cannot be deleted.
bool BrokerDeleteFile(const std::string& path);

// Writes all bytes of the text over the file, atomically. Raises EQuillet when
// the file cannot be written; the old file is then untouched.
void BrokerSaveText(const std::string& path, const std::string& text);

// Creation dispositions of BrokerOpenFile.
constexpr int CREATE_NEW = 1;
constexpr int CREATE_ALWAYS = 2;
constexpr int OPEN_EXISTING = 3;
constexpr int OPEN_ALWAYS = 4;
constexpr int TRUNCATE_EXISTING = 5;

// Opens the file for reading and writing with the disposition and closes it at
// once; whether it opened.
bool BrokerOpenFile(const std::string& path, int creationDisposition);

// Copies source over target: false unless the source is an existing file that
// is not the target itself; an existing target is deleted first, a missing
// target folder is created.
bool BrokerCopyFile(const std::string& source, const std::string& target);

// Creates the folder with all missing parents; true when it exists afterwards.
bool BrokerForceDirectories(const std::string& folder);

// A time as a DOS date-time in local time; 0 when it falls outside 1980-2107.
std::uint32_t DosDateTimeFromNs(std::int64_t unixNs);

}  // namespace quillet
