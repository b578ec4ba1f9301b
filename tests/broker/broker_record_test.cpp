// The broker record's byte layout and the string and stream codec.
#include "vault/files/broker_consts.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "platform/global_atoms.h"
#include "platform/user_dirs.h"
#include "tests/support/test_env.h"

using namespace quillet;
using namespace quillet::platform;

namespace {

// An independent reading of the record: Python's struct with the layout
// written out from the record's description, not from our header.
const char kReader[] = R"PY(
import struct, sys
b = open(sys.argv[1], 'rb').read()
print('size', len(b))
print('head', *struct.unpack_from('<ii', b, 0))
for i in range(5):
    off = 8 + 328 * i
    length, = struct.unpack_from('<i', b, off)
    atom, = struct.unpack_from('<H', b, off + 4)
    value, = struct.unpack_from('<i', b, off + 4)
    date, = struct.unpack_from('<d', b, off + 8)
    f = struct.unpack_from('<I6I4I260s14s', b, off + 4)
    reserved, = struct.unpack_from('<i', b, off + 324)
    name = f[11].split(b'\0')[0].decode()
    short = f[12].split(b'\0')[0].decode()
    print('slot', i, length, atom, value, repr(date), f[0], f[5], f[6], f[7], f[8], f[9], f[10], name, short, reserved)
)PY";

std::string RunPython(const std::string& script, const std::string& file) {
    test::TempDir dir;
    test::WriteFile(dir.Path() / "reader.py", script);
    const std::string command = QUILLET_PYTHON " " + (dir.Path() / "reader.py").string() + " " + file;
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, p))
            out += buffer;
        ::pclose(p);
    }
    return out;
}

struct AtomsCleanup {
    ~AtomsCleanup() { ::shm_unlink(SessionObjectName("atoms").c_str()); }
};

}  // namespace

TEST(BrokerRecord, LayoutMatchesAnIndependentReading) {
    TBrokerMessage m = NewBrokerMessage();
    m.Command = bcSaveText;
    m.Count = 5;
    m.Params[0].Len = 300;
    m.Params[0].Atom = 0xC123;
    m.Params[1].IntValue = -7;
    m.Params[2].DateValue = 45000.25;
    TWin32FindDataA& f = m.Params[3].FindData;
    f.dwFileAttributes = 0x20;
    f.ftLastWriteTime = {0x89ABCDEF, 0x01D9F00D};  // 31059981
    f.nFileSizeHigh = 1;
    f.nFileSizeLow = 0x2345;
    f.dwReserved0 = 77;
    f.dwReserved1 = 88;
    std::strcpy(f.cFileName, "contents.js");
    std::strcpy(f.cAlternateFileName, "CONTEN~1.JS");
    m.Params[4].Len = -1;
    m.Params[4].IntValue = 123456;

    test::TempDir dir;
    const auto file = dir.Path() / "record.bin";
    test::WriteFile(file, std::string(reinterpret_cast<const char*>(&m), sizeof m));
    const std::string expected =
        "size 1648\n"
        "head 10 5\n"
        "slot 0 300 49443 49443 0.0 49443 0 0 0 0 0 0   0\n"
        "slot 1 0 65529 -7 0.0 4294967289 0 0 0 0 0 0   0\n"
        "slot 2 0 0 0 45000.25 0 0 0 0 0 0 0   0\n"
        "slot 3 0 32 32 0.0 32 2309737967 31059981 1 9029 77 88 contents.js CONTEN~1.JS 0\n"
        "slot 4 -1 57920 123456 0.0 123456 0 0 0 0 0 0   0\n";
    EXPECT_EQ(RunPython(kReader, file.string()), expected);
}

TEST(BrokerCodec, StringsArriveWholeWithTheirCase) {
    test::ScopedUserEnvironment env;
    AtomsCleanup cleanup;
    // An atom of another spelling exists already: the string must not come back in it.
    const std::uint16_t other = GlobalAtoms::Add("C:/VAULT/CONTENTS.JS");
    ASSERT_NE(other, 0);

    struct Case {
        std::string text;
        bool mapped;
    };
    std::string withNul("ab\0cd", 5);
    // The cases straddle the split that mapped records. Up to 255 bytes travel in the atom's own
    // name, and 256 and over travel in one mapping. An embedded NUL does not change that choice:
    // the 5-byte string stays in its atom, and the 305-byte one with a NUL goes to a mapping.
    const std::vector<Case> cases = {
        {"", false},
        {"c:/vault/contents.js", false},
        {std::string(255, 'a'), false},
        {std::string(256, 'B'), true},
        {std::string(64 * 1024, 'c') + "End", true},
        {withNul, false},
        {std::string(300, 'x') + withNul, true},
    };
    for (const Case& c : cases) {
        TBrokerMappings mappings;
        TBrokerParam param;
        // Zeroing the slot first means an empty string's Atom of 0 passes whether the put cleared
        // it or left it alone.
        std::memset(&param, 0, sizeof param);
        PutBrokerString(param, c.text, mappings);
        EXPECT_EQ(param.Len, static_cast<std::int32_t>(c.text.size()));
        // The size is streamed rather than the text, so a failing case names its length without
        // printing up to 64 KiB.
        EXPECT_EQ(mappings.size(), c.mapped ? 1u : 0u) << c.text.size();
        if (c.text.empty()) {
            EXPECT_EQ(param.Atom, 0);
        } else {
            const auto atomName = GlobalAtoms::GetName(param.Atom);
            ASSERT_TRUE(atomName);
            // A mapped string's atom names the mapping, not the text, so only its length is
            // checked here.
            if (c.mapped)
                EXPECT_EQ(atomName->size(), 38u);  // the mapping's GUID name
            else
                EXPECT_EQ(*atomName, c.text);
        }
        // The read must return the exact bytes, with embedded NUL and case intact, whether they
        // came from the atom or from the mapping.
        EXPECT_EQ(ReadBrokerString(param), c.text) << c.text.size();
        if (!c.text.empty()) {
            EXPECT_EQ(GlobalAtoms::GetName(param.Atom), std::nullopt);  // read once: the atom went
        }
    }
    // Every read deleted the atom it used. The uppercase atom must still hold its own spelling, so
    // no read removed an atom it was not given.
    EXPECT_EQ(GlobalAtoms::GetName(other), "C:/VAULT/CONTENTS.JS");
}

// Slots that say they carry bytes which never arrived: each is refused, never
// read as a shorter or empty string, and its atom goes all the same.
struct LostSlot {
    const char* name;
    std::int32_t len;
    std::string atomName;  // "" for no atom
    // The limit handed to both reads. Only OverTheSlotsLimit sets it below the atom's length.
    std::size_t limit;
};
// Names each instance in failure output by its case name instead of dumping the struct's bytes.
void PrintTo(const LostSlot& c, std::ostream* os) {
    *os << c.name;
}
class BrokerCodecRefuses : public ::testing::TestWithParam<LostSlot> {};

TEST_P(BrokerCodecRefuses, ASlotWhoseBytesDidNotArrive) {
    test::ScopedUserEnvironment env;
    AtomsCleanup cleanup;
    const LostSlot& c = GetParam();
    TBrokerParam param;
    std::memset(&param, 0, sizeof param);
    // Len claims bytes that the atom either does not hold or does not exist for.
    param.Len = c.len;
    if (!c.atomName.empty())
        param.Atom = GlobalAtoms::Add(c.atomName, true);
    EXPECT_EQ(ReadBrokerString(param, c.limit), std::nullopt);
    // A refused read still deletes the atom it was given, so a broken slot leaves nothing behind
    // in the table.
    if (!c.atomName.empty()) {
        EXPECT_EQ(GlobalAtoms::GetName(param.Atom), std::nullopt);
    }
    // The string read removed the atom, so an atom of the same name is added again and the stream
    // read sees an equivalent slot.
    param.Atom = c.atomName.empty() ? 0 : GlobalAtoms::Add(c.atomName, true);
    EXPECT_EQ(ReadBrokerStream(param, c.limit), std::nullopt);
}

// The cases cover a slot with no atom, an atom shorter and one longer than Len, a mapping name
// with nothing behind it, a negative Len, and a length over the caller's limit.
INSTANTIATE_TEST_SUITE_P(Slots, BrokerCodecRefuses,
                         ::testing::Values(LostSlot{"NoAtom", 10, "", kMaxBrokerLength},
                                           LostSlot{"AtomShorterThanLen", 10, "short", kMaxBrokerLength},
                                           LostSlot{"MappingGone", 1000,
                                                    "{00000000-0000-0000-0000-000000000000}",
                                                    kMaxBrokerLength},
                                           LostSlot{"NegativeLen", -5, "abc", kMaxBrokerLength},
                                           LostSlot{"AtomLongerThanLen", 3, "abcdef", kMaxBrokerLength},
                                           LostSlot{"OverTheSlotsLimit", 200, std::string(200, 'p'), 100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BrokerCodec, TextTooLongToTravelIsNotPutAsEmpty) {
    test::ScopedUserEnvironment env;
    AtomsCleanup cleanup;
    // One byte over the limit, never touched: the pages are not even made.
    const std::size_t size = kMaxBrokerLength + 1;
    void* big = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(big, MAP_FAILED);
    TBrokerMappings mappings;
    TBrokerParam param;
    // Filling the slot with 0xFF makes the Atom check below meaningful. Reading 0 there shows the
    // refused puts wrote the field rather than leaving old bytes.
    std::memset(&param, 0xFF, sizeof param);
    EXPECT_FALSE(PutBrokerString(param, {static_cast<const char*>(big), size}, mappings));
    EXPECT_FALSE(PutBrokerStream(param, {static_cast<const std::uint8_t*>(big), size}, mappings));
    // Both refusals cleared the atom and created no mapping, so nothing is left to release.
    EXPECT_EQ(param.Atom, 0);
    EXPECT_TRUE(mappings.empty());
    ::munmap(big, size);

    // The largest that may travel does.
    EXPECT_TRUE(PutBrokerString(param, std::string(5000, 'q'), mappings));
    EXPECT_EQ(ReadBrokerString(param), std::string(5000, 'q'));
}

TEST(BrokerRequest, EachSlotHasTheLimitOfItsCommandAndEveryAtomGoes) {
    test::ScopedUserEnvironment env;
    AtomsCleanup cleanup;
    struct Case {
        TBrokerCommand command;
        std::vector<std::string> strings;
        bool accepted;
    };
    // One slash plus 5000 bytes is 5001 bytes. That is too long for a path slot, while the same
    // command's text slot takes 70000 bytes.
    const std::string longPath = "/" + std::string(5000, 'p');
    // Each command gets its own limits. The path slots of bcSaveText, bcCopyFile and bcFileAge
    // refuse longPath, a 2 MiB registry value is refused while a short one passes, bcFindNext's
    // second slot refuses 300 bytes, and command value 15 is refused whatever it carries.
    const Case cases[] = {
        {bcSaveText, {"/v/contents.js", std::string(70000, 't')}, true},
        {bcSaveText, {longPath, "t"}, false},
        {bcCopyFile, {"/v/a", longPath}, false},
        {bcFileAge, {longPath}, false},
        {bcRegWriteString, {"Software\\Tamberworks\\Quillet", "Name", std::string(2 << 20, 'v')}, false},
        {bcRegWriteString, {"Software\\Tamberworks\\Quillet", "Name", "value"}, true},
        {bcFindNext, {"", std::string(300, 'n')}, false},
        {static_cast<TBrokerCommand>(15), {"/v/x"}, false},
    };
    for (const Case& c : cases) {
        TBrokerMessage m = NewBrokerMessage();
        m.Command = c.command;
        TBrokerMappings mappings;
        std::vector<std::uint16_t> atoms;
        for (std::size_t i = 0; i < c.strings.size(); ++i) {
            // Every put must succeed, so a refusal seen below comes from ReadBrokerRequest and not
            // from the encoding.
            ASSERT_TRUE(PutBrokerString(m.Params[i], c.strings[i], mappings));
            atoms.push_back(m.Params[i].Atom);
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&m);
        const auto request = ReadBrokerRequest({bytes, sizeof m});
        // The output names the command and the last string's size, which is enough to tell the
        // cases apart.
        EXPECT_EQ(request.has_value(), c.accepted) << c.command << " " << c.strings.back().size();
        if (request && c.command == bcSaveText) {
            EXPECT_EQ(request->Strings[1], c.strings[1]);
        }
        // For commands up to bcOpenFile, every atom has no references left after the read, whether
        // the request was accepted or refused.
        if (c.command <= bcOpenFile) {
            for (std::uint16_t atom : atoms)
                EXPECT_EQ(GlobalAtoms::References(atom), 0u) << c.command;
        }
        // Deleting the atoms afterwards leaves the table empty for the next case, whichever way
        // the read went.
        for (std::uint16_t atom : atoms)
            GlobalAtoms::Delete(atom);
    }
    // A 100-byte block is shorter than one message (1648 bytes per the layout test), and
    // ReadBrokerRequest refuses it.
    const std::uint8_t shortBlock[100] = {};
    EXPECT_EQ(ReadBrokerRequest(shortBlock), std::nullopt);
}

TEST(BrokerCodec, StreamsTravelInAMappingOfTheirBytes) {
    test::ScopedUserEnvironment env;
    AtomsCleanup cleanup;
    // The sizes cover an empty stream, a single byte and a stream over the 256 bytes at which
    // strings start using a mapping.
    for (std::size_t size : {0u, 1u, 5000u}) {
        std::vector<std::uint8_t> bytes(size);
        // The pattern i*7, truncated to a byte, wraps every so often, so a copy that is shifted,
        // truncated or zeroed would not compare equal.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7);
        TBrokerMappings mappings;
        TBrokerParam param;
        std::memset(&param, 0, sizeof param);
        PutBrokerStream(param, bytes, mappings);
        EXPECT_EQ(param.Len, static_cast<std::int32_t>(size));
        EXPECT_EQ(ReadBrokerStream(param), bytes);
    }
    // A slot claiming 10 bytes with no atom must give nullopt, never an empty stream.
    TBrokerParam missing;
    std::memset(&missing, 0, sizeof missing);
    missing.Len = 10;
    EXPECT_EQ(ReadBrokerStream(missing), std::nullopt);
    // The GUID string is 38 characters, the same length seen for a mapped string's atom name
    // above.
    EXPECT_EQ(NewGuidRegistryString().size(), 38u);
}
