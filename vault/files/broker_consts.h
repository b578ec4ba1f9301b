#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_mapping.h"

namespace quillet {

// The broker's commands; the reply repeats the request's number.
enum TBrokerCommand : std::int32_t {
    bcFindFirst = 1,
    bcFindNext = 2,
    bcFindClose = 3,
    bcRegWriteInteger = 4,
    bcRegWriteString = 5,
    bcRegWriteDateTime = 6,
    bcRegDeleteKey = 7,
    bcFileAge = 8,
    bcDeleteFile = 9,
    bcSaveText = 10,
    bcSaveStream = 11,
    bcCopyFile = 12,
    bcForceDirectories = 13,
    bcOpenFile = 14,
};

// The request and reply records keep their Windows byte layout exactly
// (little-endian, 4-byte packing), so both sides read them as raw bytes.
#pragma pack(push, 4)

struct TFileTime {
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
};

// The 8-bit find-data record of a folder entry.
struct TWin32FindDataA {
    std::uint32_t dwFileAttributes;
    TFileTime ftCreationTime;
    TFileTime ftLastAccessTime;
    TFileTime ftLastWriteTime;
    std::uint32_t nFileSizeHigh;
    std::uint32_t nFileSizeLow;
    std::uint32_t dwReserved0;  // we carry the entry's inode number here
    std::uint32_t dwReserved1;  // (low and high half)
    char cFileName[260];
    char cAlternateFileName[14];
};

// One parameter slot: the bytes from offset 4 have four readings.
struct TBrokerParam {
    std::int32_t Len;  // string length in bytes, or a stream's byte count
    union {
        std::uint16_t Atom;     // a global atom: the string, or the name of its mapping
        std::int32_t IntValue;  // integer argument or result
        struct {
            std::int32_t DateFiller;
            double DateValue;  // the double of a registry date-time write
        };
        TWin32FindDataA FindData;
    };
    std::int32_t Reserved;
};

struct TBrokerMessage {
    std::int32_t Command;
    std::int32_t Count;
    TBrokerParam Params[5];
};

#pragma pack(pop)

static_assert(sizeof(TWin32FindDataA) == 320);
static_assert(sizeof(TBrokerParam) == 328);
static_assert(offsetof(TBrokerParam, Len) == 0);
static_assert(offsetof(TBrokerParam, Atom) == 4);
static_assert(offsetof(TBrokerParam, IntValue) == 4);
static_assert(offsetof(TBrokerParam, DateValue) == 8);
static_assert(offsetof(TBrokerParam, FindData) == 4);
static_assert(offsetof(TBrokerParam, Reserved) == 324);
static_assert(offsetof(TWin32FindDataA, ftLastWriteTime) == 20);
static_assert(offsetof(TWin32FindDataA, nFileSizeHigh) == 28);
static_assert(offsetof(TWin32FindDataA, cFileName) == 44);
static_assert(offsetof(TWin32FindDataA, cAlternateFileName) == 304);
static_assert(sizeof(TBrokerMessage) == 1648);
static_assert(offsetof(TBrokerMessage, Command) == 0);
static_assert(offsetof(TBrokerMessage, Count) == 4);
static_assert(offsetof(TBrokerMessage, Params) == 8);
static_assert(offsetof(TBrokerMessage, Params[4]) == 1320);

constexpr std::size_t kBrokerMessageSize = sizeof(TBrokerMessage);

// A record with every byte zero, the start of every request and reply.
TBrokerMessage NewBrokerMessage();

// The mappings a sender made for one request's long strings and streams. It
// keeps them until the exchange has returned; then they go.
using TBrokerMappings = std::vector<std::unique_ptr<platform::FileMapping>>;

// The most a slot may carry: far above anything a vault file or icon needs,
// so a bad Len never makes a huge allocation.
constexpr std::size_t kMaxBrokerLength = 256 * 1024 * 1024;

// Strings shorter than 256 bytes travel as a global atom named by the string;
// longer ones in a GUID-named mapping whose name travels as the atom. The
// empty string is Len 0, Atom 0. A string arrives with every byte and its
// case (the atom is never shared with one that differs in case). False when
// the string cannot travel (longer than kMaxBrokerLength, or no atom or
// mapping can be made): the slot is then empty and the request must not be sent.
bool PutBrokerString(TBrokerParam& param, std::string_view text, TBrokerMappings& mappings);
// Reads a string slot once: the atom is deleted. nullopt when the slot says
// more than maxLength bytes, or its bytes did not arrive whole (no atom, no
// mapping, fewer bytes than Len): never read as a shorter or empty string.
std::optional<std::string> ReadBrokerString(const TBrokerParam& param,
                                            std::size_t maxLength = kMaxBrokerLength);

// A stream always travels in a mapping of exactly its bytes; false as for strings.
bool PutBrokerStream(TBrokerParam& param, std::span<const std::uint8_t> bytes, TBrokerMappings& mappings);
// The stream's bytes (the atom is deleted); nullopt as for strings.
std::optional<std::vector<std::uint8_t>> ReadBrokerStream(const TBrokerParam& param,
                                                          std::size_t maxLength = kMaxBrokerLength);

// A request as the broker takes it: the record, and the strings and the stream
// of the slots its command uses (Strings[n] is slot n).
struct TBrokerRequest {
    TBrokerMessage Message;
    std::string Strings[3];
    std::vector<std::uint8_t> Stream;
};
// Reads a request from the bytes of a copy-data block. The atoms of every slot
// the command uses are deleted, also when the request is refused. Each slot
// has a limit of its own (a path, a registry name, a text) checked before
// anything is copied. nullopt when the block is not a record, the command is
// unknown, or a slot is too long or did not arrive whole.
std::optional<TBrokerRequest> ReadBrokerRequest(std::span<const std::uint8_t> block);

// A new GUID in its registry form, "{8-4-4-4-12}" (38 characters).
std::string NewGuidRegistryString();

}  // namespace quillet
