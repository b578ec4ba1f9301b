/*
 * Packs strings and byte streams into the fixed broker record and unpacks them on the receiving
 * side. A sender fills each slot with PutBrokerString or PutBrokerStream. A text shorter than 256
 * bytes travels as a global atom named by the text. Longer texts and every stream go into a
 * GUID-named file mapping whose name travels as the atom, and the sender's TBrokerMappings keeps
 * that mapping alive. The receiver calls ReadBrokerRequest, which copies the raw record, takes the
 * slots and limits for its command from SlotRules, and deletes each atom it reads.
 */
#include "vault/files/broker_consts.h"

#include <bit>
#include <cstring>

#include "platform/file_mapping.h"
#include "platform/global_atoms.h"
#include "vault/text/ql_consts.h"

namespace quillet {

// The record crosses as raw bytes copied with memcpy, so a big-endian build would read every field
// byte-swapped; this stops such a build.
static_assert(std::endian::native == std::endian::little, "the broker record is little-endian");

namespace {

// Texts with fewer bytes than this become the atom's own name. Anything from 256 bytes up goes
// into a mapping.
constexpr std::int32_t kAtomLimit = 256;
constexpr std::size_t kMaxPath = 4095;
constexpr std::size_t kMaxFileName = 255;
constexpr std::size_t kMaxRegistryName = 16383;
constexpr std::size_t kMaxRegistryText = 1024 * 1024;

// The name an atom carries, read once: the atom goes.
std::optional<std::string> TakeAtom(std::uint16_t atom) {
    // Atom 0 is how an empty or cleared slot reads, so there is no name to look up or delete.
    if (atom == 0)
        return std::nullopt;
    auto name = platform::GlobalAtoms::GetName(atom);
    platform::GlobalAtoms::Delete(atom);
    return name;
}

// size may exceed bytes.size(): a string passes one extra byte for its terminating NUL, and an
// empty stream passes 1.
std::uint16_t AddMapping(std::span<const std::uint8_t> bytes, std::size_t size, TBrokerMappings& mappings) {
    const std::string name = NewGuidRegistryString();
    auto mapping = platform::FileMapping::Create(name, size);
    if (!mapping)
        return 0;
    if (!bytes.empty())
        std::memcpy(mapping->Data(), bytes.data(), bytes.size());
    const std::uint16_t atom = platform::GlobalAtoms::Add(name, true);
    // Only a mapping that got an atom is kept alive in mappings. Otherwise the unique_ptr drops it
    // when this returns, and the 0 result signals failure.
    if (atom != 0)
        mappings.push_back(std::move(mapping));
    return atom;
}

void Clear(TBrokerParam& param) {
    param.Len = 0;
    // Atom shares its bytes with IntValue, so zeroing the 32-bit IntValue also zeroes the 16-bit
    // Atom and the slot reads as Len 0, Atom 0.
    param.IntValue = 0;
}

}  // namespace

TBrokerMessage NewBrokerMessage() {
    TBrokerMessage message;
    // memset also zeroes padding and the union bytes no member covers, so every byte sent is
    // defined.
    std::memset(&message, 0, sizeof message);
    return message;
}

std::string NewGuidRegistryString() {
    const std::string hex = NewGuidString();
    // The offsets split 32 hex digits as 8-4-4-4-12. With the braces and four dashes that gives 38
    // characters.
    return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20, 12) + "}";
}

bool PutBrokerString(TBrokerParam& param, std::string_view text, TBrokerMappings& mappings) {
    Clear(param);
    if (text.empty())
        return true;
    // Checked before the cast: kMaxBrokerLength (256 MiB) fits in int32, so Len never overflows.
    if (text.size() > kMaxBrokerLength)
        return false;
    param.Len = static_cast<std::int32_t>(text.size());
    // A 255-byte text becomes an atom; a 256-byte text goes into a 257-byte mapping.
    if (param.Len < kAtomLimit) {
        param.Atom = platform::GlobalAtoms::Add(text, true);
    } else {
        // The text and a terminating NUL.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        param.Atom = AddMapping({bytes, text.size()}, text.size() + 1, mappings);
    }
    if (param.Atom == 0) {
        Clear(param);
        return false;
    }
    return true;
}

std::optional<std::string> ReadBrokerString(const TBrokerParam& param, std::size_t maxLength) {
    // Len 0 means the empty string. It returns before TakeAtom, so no atom is touched.
    if (param.Len == 0)
        return std::string();
    // The atom goes whatever follows, so a refused slot leaves nothing behind.
    const auto name = TakeAtom(param.Atom);
    if (param.Len < 0 || static_cast<std::size_t>(param.Len) > maxLength || !name)
        return std::nullopt;
    const auto length = static_cast<std::size_t>(param.Len);
    if (param.Len < kAtomLimit) {
        // The atom's name must be exactly Len bytes long, or the text did not arrive whole.
        if (name->size() != length)
            return std::nullopt;
        return name;
    }
    // Len bytes, not up to the first NUL: a text arrives whole.
    std::string text(length, '\0');
    // A failed read gives nullopt, never a shorter string.
    if (!platform::FileMapping::Read(*name, {reinterpret_cast<std::uint8_t*>(text.data()), length}))
        return std::nullopt;
    return text;
}

bool PutBrokerStream(TBrokerParam& param, std::span<const std::uint8_t> bytes, TBrokerMappings& mappings) {
    Clear(param);
    if (bytes.size() > kMaxBrokerLength)
        return false;
    param.Len = static_cast<std::int32_t>(bytes.size());
    // An empty stream still gets a one-byte mapping, while Len stays 0.
    param.Atom = AddMapping(bytes, std::max<std::size_t>(bytes.size(), 1), mappings);
    if (param.Atom == 0) {
        Clear(param);
        return false;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> ReadBrokerStream(const TBrokerParam& param, std::size_t maxLength) {
    // Unlike strings, a Len of 0 still takes the atom and reads zero bytes from the mapping.
    const auto name = TakeAtom(param.Atom);
    if (param.Len < 0 || static_cast<std::size_t>(param.Len) > maxLength || !name)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(param.Len));
    if (!platform::FileMapping::Read(*name, bytes))
        return std::nullopt;
    return bytes;
}

namespace {

enum class SlotKind { String, Stream };

struct SlotRule {
    int slot;
    SlotKind kind;
    std::size_t maxLength;
};

// The slots each command's request carries and the most each may hold.
std::vector<SlotRule> SlotRules(std::int32_t command) {
    // Slot 0 holds a path for file commands and a key for registry commands. A value name is
    // always slot 1.
    const SlotRule path{0, SlotKind::String, kMaxPath};
    const SlotRule key{0, SlotKind::String, kMaxRegistryName};
    const SlotRule valueName{1, SlotKind::String, kMaxRegistryName};
    switch (command) {
        case bcFindFirst:
        case bcFileAge:
        case bcDeleteFile:
        case bcForceDirectories:
        case bcOpenFile:
            return {path};
        case bcFindNext:
        case bcFindClose:
            // Find-next and find-close carry only slot 1, a single file name of at most 255 bytes.
            return {{1, SlotKind::String, kMaxFileName}};
        case bcRegWriteInteger:
        // A date-time write carries its double in DateValue, so only the key and the value name
        // are strings.
        case bcRegWriteDateTime:
            return {key, valueName};
        case bcRegWriteString:
            return {key, valueName, {2, SlotKind::String, kMaxRegistryText}};
        case bcRegDeleteKey:
            return {key};
        case bcSaveText:
            return {path, {1, SlotKind::String, kMaxBrokerLength}};
        case bcSaveStream:
            // The stream goes to request.Stream, not to Strings[1].
            return {path, {1, SlotKind::Stream, kMaxBrokerLength}};
        case bcCopyFile:
            return {path, {1, SlotKind::String, kMaxPath}};
        default:
            return {};
    }
}

}  // namespace

std::optional<TBrokerRequest> ReadBrokerRequest(std::span<const std::uint8_t> block) {
    if (block.size() != kBrokerMessageSize)
        return std::nullopt;
    TBrokerRequest request;
    std::memcpy(&request.Message, block.data(), kBrokerMessageSize);
    const auto rules = SlotRules(request.Message.Command);
    // An unknown command is refused before any slot is read.
    if (rules.empty())
        return std::nullopt;
    // Every slot is read, so each atom goes even when an earlier slot fails.
    bool whole = true;
    for (const SlotRule& rule : rules) {
        const TBrokerParam& param = request.Message.Params[rule.slot];
        if (rule.kind == SlotKind::Stream) {
            auto stream = ReadBrokerStream(param, rule.maxLength);
            if (stream)
                request.Stream = std::move(*stream);
            // One failed slot makes the whole request fail, but the loop goes on so the later
            // atoms are still deleted.
            whole = whole && stream.has_value();
        } else {
            auto text = ReadBrokerString(param, rule.maxLength);
            if (text)
                request.Strings[rule.slot] = std::move(*text);
            whole = whole && text.has_value();
        }
    }
    if (!whole)
        return std::nullopt;
    return request;
}

}  // namespace quillet
