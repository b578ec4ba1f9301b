#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/file_write.h"
#include "vault/files/broker_consts.h"

class QImage;

namespace quillet {

namespace platform {
class Registry;
}

// The file and registry operations that a sandboxed browser process may have to
// hand to the broker program. Each one asks UseBroker first and otherwise does
// the work in this process, so callers never care which way it went. The broker
// is used only in a protected-mode process (QUILLET_PROTECTED_MODE=1 in its
// environment, set by a confined add-on host); when it cannot be reached, does
// not answer within 5 seconds, or refuses a request, the operation runs in
// this process.

// The broker's window as other processes reach it; 0 for none.
using TBrokerWindow = std::intptr_t;

// Whether this process is a protected-mode browser process.
bool IsIEProtectedMode();
// Decides once per process whether file operations go through the broker; true
// with the broker's window when they do (starting the broker when needed).
bool UseBroker(TBrokerWindow& window);
// The broker's window for a whole folder scan, or 0 when the broker is not used.
TBrokerWindow GetBrokerWindow();
// This process never uses the broker (the broker program itself).
void DisableBroker();
// The broker program: "TamberQlBroker" beside the module that holds this code.
std::string GetBrokerPath();
// The running broker's window; with mayStart, the broker is started when its
// mutex "QuilletBroker" does not exist, and looked for every 250 ms for 5 s.
TBrokerWindow FindBrokerWindow(bool mayStart);
// Asks a running broker to end. Done at exit by a process that used it.
void CloseBroker();

// One request at a time to the broker: the reply window and the reply record.
// Each caller makes its own (one per request will do), so no two threads share
// a reply.
class TQlBroker {
public:
    // Sends the request and waits (at most 5 s) for the broker's answer. True
    // when the broker accepted it; with expectReply, also that its reply came
    // and repeats the command.
    bool Exchange(TBrokerWindow window, const TBrokerMessage& request, bool expectReply);
    TBrokerMessage Reply = NewBrokerMessage();
};
// Exchanges the broker accepted in this process, by any client (diagnostics).
std::uint64_t BrokerExchangesAnswered();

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
// The same search in an open folder, always in this process: the search takes
// over dirFd (closed with it, or at once when nothing is found).
int BrokerFindFirstIn(int dirFd, const std::string& wildcard, int attr, TSearchRec& rec);
int BrokerFindNext(TBrokerWindow brokerWindow, TSearchRec& rec);
void BrokerFindClose(TSearchRec& rec);

// The DOS date-time (local time, two-second steps; date in the high word) of
// the last write of a file; 0 for a missing entry or a folder.
std::uint32_t BrokerFileAge(const std::string& path);

// Deletes a file; false when it does not exist or cannot be deleted.
bool BrokerDeleteFile(const std::string& path);

// Writes all bytes of the text over the file, atomically. Raises EQuillet when
// the file cannot be written; the old file is then untouched. Written here, not
// by a broker, the bytes reach the disk through `disk`.
void BrokerSaveText(const std::string& path, const std::string& text, const platform::Disk& disk = {});

// Creation dispositions of BrokerOpenFile.
constexpr int CREATE_NEW = 1;
constexpr int CREATE_ALWAYS = 2;
constexpr int OPEN_EXISTING = 3;
constexpr int OPEN_ALWAYS = 4;
constexpr int TRUNCATE_EXISTING = 5;

// The open(2) flags of a creation disposition for reading and writing (no
// link or descriptor flags); -1 for an unknown disposition.
int OpenFlagsOf(int creationDisposition);

// Opens the file for reading and writing with the disposition and closes it at
// once; whether it opened.
bool BrokerOpenFile(const std::string& path, int creationDisposition);

// Registry writes under the current user, through the broker when one takes
// them, else straight into store (the settings store the caller was handed);
// each creates the key when missing. A float is written as the 8-byte binary
// value of the double. False when the value could not be written.
bool BrokerRegWriteInteger(platform::Registry& store, const std::string& key, const std::string& name,
                           std::int32_t value);
bool BrokerRegWriteString(platform::Registry& store, const std::string& key, const std::string& name,
                          const std::string& value);
bool BrokerRegWriteFloat(platform::Registry& store, const std::string& key, const std::string& name,
                         double value);
// Deletes the key with its subkeys; false when it does not exist.
bool BrokerRegDeleteKey(platform::Registry& store, const std::string& key);
// Writes each name as a value holding the empty string; nothing for no names.
void BrokerRegWriteValueNames(platform::Registry& store, const std::string& key,
                              const std::vector<std::string>& names);

// Writes the bytes over the file; false when it cannot be written.
bool BrokerSaveStream(const std::string& path, std::span<const std::uint8_t> bytes);
// Saves the image as a PNG file; nothing at all for a null image.
bool BrokerSavePNG(const QImage& image, const std::string& path);

// Copies source over target: false unless the source is an existing file that
// is not the target itself; an existing target is deleted first, a missing
// target folder is created.
bool BrokerCopyFile(const std::string& source, const std::string& target);

// Creates the folder with all missing parents; true when it exists afterwards.
bool BrokerForceDirectories(const std::string& folder);

// The find-data record of a search entry and back (size, last write, inode).
TWin32FindDataA FindDataOf(const TSearchRec& rec);
void ApplyFindData(const TWin32FindDataA& data, TSearchRec& rec);

// A time as a DOS date-time in local time; 0 when it falls outside 1980-2107.
std::uint32_t DosDateTimeFromNs(std::int64_t unixNs);

}  // namespace quillet
