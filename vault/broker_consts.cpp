/*
 * Packs strings and byte streams into the TBrokerParam records of a broker message, and reads them
 * back. A short text travels as a global atom. A longer text, and every stream, lies in a file
 * mapping with a GUID-form name, and that name travels as the atom. The sender keeps its mappings
 * alive in TBrokerMappings. The reader deletes each atom as it reads it, so a parameter can be
 * read only once.
 */
#include "vault/broker_consts.h"

#include <bit>
#include <cstring>

#include "platform/file_mapping.h"
#include "platform/global_atoms.h"
#include "vault/ql_consts.h"

namespace quillet {

static_assert(std::endian::native == std::endian::little, "the broker record is little-endian");

namespace {

// Texts of 1-255 bytes go as atoms; texts of 256 bytes or more go through a mapping.
constexpr std::int32_t kAtomLimit = 256;
// Far above anything a vault file or icon needs; a bad Len never makes a huge allocation.
constexpr std::int64_t kMaxLength = 256 * 1024 * 1024;

std::string MappingNameOf(const TBrokerParam& param) {
    if (param.Atom == 0)
        return {};
    auto name = platform::GlobalAtoms::GetName(param.Atom);
    // Deleting the atom after the lookup consumes it, so a second read of the same parameter finds
    // no name.
    platform::GlobalAtoms::Delete(param.Atom);
    return name.value_or(std::string());
}

std::uint16_t AddMapping(std::span<const std::uint8_t> bytes, std::size_t size, TBrokerMappings& mappings) {
    const std::string name = NewGuidRegistryString();
    auto mapping = platform::FileMapping::Create(name, size);
    if (!mapping)
        return 0;
    if (!bytes.empty())
        std::memcpy(mapping->Data(), bytes.data(), bytes.size());
    const std::uint16_t atom = platform::GlobalAtoms::Add(name, true);
    // The mapping is kept only when its name could be published; atom 0 tells the caller that the
    // step failed.
    if (atom != 0)
        mappings.push_back(std::move(mapping));
    return atom;
}

}  // namespace

TBrokerMessage NewBrokerMessage() {
    TBrokerMessage message;
    // memset clears every byte of the record, padding included, not just the members.
    std::memset(&message, 0, sizeof message);
    return message;
}

std::string NewGuidRegistryString() {
    const std::string hex = NewGuidString();
    // Expects 32 hex digits and groups them as digits 0-7, 8-11, 12-15, 16-19 and 20-31, inside
    // braces.
    return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20, 12) + "}";
}

void PutBrokerString(TBrokerParam& param, std::string_view text, TBrokerMappings& mappings) {
    param.Len = static_cast<std::int32_t>(text.size());
    param.IntValue = 0;
    // An empty or oversized text leaves Len at 0, which ReadBrokerString reads as empty. Atom is
    // not set on this path.
    if (text.empty() || static_cast<std::int64_t>(text.size()) > kMaxLength) {
        param.Len = 0;
        return;
    }
    // A 255-byte text becomes an atom; a 256-byte text takes the mapping path below.
    if (param.Len < kAtomLimit) {
        param.Atom = platform::GlobalAtoms::Add(text, true);
        return;
    }
    // The text and a terminating NUL.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    param.Atom = AddMapping({bytes, text.size()}, text.size() + 1, mappings);
}

std::string ReadBrokerString(const TBrokerParam& param) {
    if (param.Len <= 0 || param.Atom == 0)
        return {};
    if (param.Len < kAtomLimit) {
        auto name = platform::GlobalAtoms::GetName(param.Atom);
        platform::GlobalAtoms::Delete(param.Atom);
        return name.value_or(std::string());
    }
    auto mapping = platform::FileMapping::Open(MappingNameOf(param));
    if (!mapping)
        return {};
    // Len bytes, not up to the first NUL: a text arrives whole.
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(param.Len), mapping->Size());
    return std::string(reinterpret_cast<const char*>(mapping->Data()), length);
}

void PutBrokerStream(TBrokerParam& param, std::span<const std::uint8_t> bytes, TBrokerMappings& mappings) {
    param.IntValue = 0;
    param.Len = static_cast<std::int32_t>(bytes.size());
    if (static_cast<std::int64_t>(bytes.size()) > kMaxLength) {
        param.Len = 0;
        return;
    }
    // The mapping gets at least one byte. So an empty stream still gets a mapping and an atom, and
    // it reads back as an empty vector.
    param.Atom = AddMapping(bytes, std::max<std::size_t>(bytes.size(), 1), mappings);
}

std::optional<std::vector<std::uint8_t>> ReadBrokerStream(const TBrokerParam& param) {
    if (param.Len < 0)
        return std::nullopt;
    auto mapping = platform::FileMapping::Open(MappingNameOf(param));
    // A mapping shorter than Len is refused as a whole, not cut. Its atom has already been deleted
    // even in that case.
    if (!mapping || mapping->Size() < static_cast<std::size_t>(param.Len))
        return std::nullopt;
    return std::vector<std::uint8_t>(mapping->Data(), mapping->Data() + param.Len);
}

}  // namespace quillet
