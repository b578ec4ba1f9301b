// Named mutexes, global atoms and file mappings: the small objects that
// processes of one session share.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_mapping.h"
#include "platform/global_atoms.h"
#include "platform/named_mutex.h"
#include "platform/user_dirs.h"
#include "tests/support/test_env.h"

using namespace quillet;
using namespace quillet::platform;

namespace {

// Shared-memory objects outlive the test's folders; remove the session's table.
struct SessionCleanup {
    ~SessionCleanup() { ::shm_unlink(SessionObjectName("atoms").c_str()); }
};

// Runs `body` in a child process; its exit status.
template <typename F>
int InChild(F body) {
    // The child leaves through _exit with the body's result, so no static destructors or atexit
    // handlers run in it.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only the low 8 bits of the exit status reach the parent, so results range from 0 to 255, and
    // -1 means the child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(NamedMutex, TellsWhetherAnotherHolderExists) {
    test::ScopedUserEnvironment env;
    EXPECT_FALSE(NamedMutex::Exists("QuilletBroker"));
    {
        NamedMutex first("QuilletBroker");
        ASSERT_TRUE(first.Valid());
        EXPECT_FALSE(first.AlreadyExisted());
        EXPECT_TRUE(NamedMutex::Exists("QuilletBroker"));
        NamedMutex second("QuilletBroker");
        EXPECT_TRUE(second.AlreadyExisted());
        // A different name makes an object of its own, so it never finds the first one.
        EXPECT_FALSE(NamedMutex("QuilletMutex").AlreadyExisted());
        // Another process sees it, and a holder that ends lets it go.
        EXPECT_EQ(InChild([] { return NamedMutex("QuilletBroker").AlreadyExisted() ? 0 : 1; }), 0);
    }
    // Both holders have left scope, so nothing holds the name any more.
    EXPECT_FALSE(NamedMutex::Exists("QuilletBroker"));
    EXPECT_EQ(InChild([] {
                  // Being static, this object is never destroyed before _exit, so the name can
                  // only be released because the process ends.
                  static NamedMutex held("Held");
                  return held.AlreadyExisted() ? 1 : 0;
              }),
              0);
    EXPECT_FALSE(NamedMutex::Exists("Held"));  // released with the process
    // An empty name gives an invalid object.
    EXPECT_FALSE(NamedMutex("").Valid());
}

TEST(GlobalAtoms, CountReferencesAndMatchIgnoringCase) {
    test::ScopedUserEnvironment env;
    // Declared after the environment, so it is destroyed first and unlinks the table while the
    // session name still resolves to this test's session.
    SessionCleanup cleanup;
    const std::uint16_t atom = GlobalAtoms::Add("Item-ABC");
    ASSERT_GE(atom, GlobalAtoms::kFirstAtom);
    EXPECT_EQ(GlobalAtoms::Add("item-abc"), atom);
    EXPECT_EQ(GlobalAtoms::Find("ITEM-ABC"), atom);
    EXPECT_EQ(GlobalAtoms::GetName(atom), "Item-ABC");  // the first spelling stays
    // Two adds that match ignoring case give one atom with a count of 2.
    EXPECT_EQ(GlobalAtoms::References(atom), 2u);

    // An exact-case add never shares an atom of another spelling.
    const std::uint16_t exact = GlobalAtoms::Add("ITEM-abc", true);
    EXPECT_NE(exact, atom);
    EXPECT_EQ(GlobalAtoms::GetName(exact), "ITEM-abc");
    // An exact-case add of the first spelling finds the existing atom and raises its count to 3.
    // That is why the first two deletes keep the name and only the third removes it.
    EXPECT_EQ(GlobalAtoms::Add("Item-ABC", true), atom);

    EXPECT_TRUE(GlobalAtoms::Delete(atom));
    EXPECT_TRUE(GlobalAtoms::Delete(atom));
    EXPECT_EQ(GlobalAtoms::GetName(atom), "Item-ABC");
    EXPECT_TRUE(GlobalAtoms::Delete(atom));
    EXPECT_EQ(GlobalAtoms::GetName(atom), std::nullopt);
    // The atom is gone, so a fourth delete finds nothing.
    EXPECT_FALSE(GlobalAtoms::Delete(atom));
    // This value was never handed out, so deleting it fails.
    EXPECT_FALSE(GlobalAtoms::Delete(0x1234));

    const std::string longest(255, 'x');
    const std::uint16_t big = GlobalAtoms::Add(longest);
    EXPECT_EQ(GlobalAtoms::GetName(big), longest);
    // 255 characters is the longest name accepted. One more, or an empty name, gives 0, the
    // failure value.
    EXPECT_EQ(GlobalAtoms::Add(std::string(256, 'x')), 0);
    EXPECT_EQ(GlobalAtoms::Add(""), 0);
    // The embedded NUL and the 0xFF byte must both survive, so names are kept by their length and
    // not as C strings.
    const std::string binary("a\0b\xff", 4);
    EXPECT_EQ(GlobalAtoms::GetName(GlobalAtoms::Add(binary)), binary);
}

TEST(GlobalAtoms, ADeletedAtomLeavesNoTraceInTheSharedTable) {
    test::ScopedUserEnvironment env;
    SessionCleanup cleanup;
    // Short broker strings travel as atoms: a path, a settings value, a small secret.
    const std::string secret = "/home/u/Quillet Data.tamberkeychain/pw=Tr0ub4dor&3";
    const std::uint16_t atom = GlobalAtoms::Add(secret, true);
    ASSERT_NE(atom, 0);
    // On Linux, the session's shared-memory object can be read as a file under /dev/shm, so the
    // test can search its raw bytes.
    const std::string shm = "/dev/shm" + SessionObjectName("atoms");
    const auto tableHolds = [&](const std::string& needle) {
        return test::ReadFile(shm).find(needle) != std::string::npos;
    };
    ASSERT_TRUE(tableHolds(secret));
    EXPECT_TRUE(GlobalAtoms::Delete(atom));
    // Searching from the second character means that blanking only the first byte of the entry
    // would not pass.
    EXPECT_FALSE(tableHolds(secret.substr(1)));
    EXPECT_FALSE(tableHolds("Tr0ub4dor"));
}

TEST(GlobalAtoms, AreSharedWithOtherProcessesOfTheSession) {
    test::ScopedUserEnvironment env;
    SessionCleanup cleanup;
    const int child = InChild([] {
        const std::uint16_t atom = GlobalAtoms::Add("0123456789ABCDEF0123456789ABCDEF");
        // The child reports the atom through its exit status as an offset from kFirstAtom. 255
        // marks failure, so a usable offset must be below 255.
        return atom >= GlobalAtoms::kFirstAtom ? atom - GlobalAtoms::kFirstAtom : 255;
    });
    ASSERT_NE(child, 255);
    const auto atom = static_cast<std::uint16_t>(GlobalAtoms::kFirstAtom + child);
    EXPECT_EQ(GlobalAtoms::GetName(atom), "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_TRUE(GlobalAtoms::Delete(atom));

    struct stat st {};
    const std::string shm = "/dev/shm" + SessionObjectName("atoms");
    ASSERT_EQ(::stat(shm.c_str(), &st), 0);
    // Only the owner may read or write the table.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    {
        // Another session has a table of its own.
        test::ScopedUserEnvironment other;
        SessionCleanup otherCleanup;
        // The other session opens its own table, so the atom does not exist there.
        EXPECT_EQ(GlobalAtoms::GetName(atom), std::nullopt);
    }
}

TEST(FileMapping, IsSharedByNameWhileTheCreatorKeepsIt) {
    test::ScopedUserEnvironment env;
    const std::string name = "{7B0E2D51-8C1A-4C4B-9F3E-1A2B3C4D5E6F}";
    auto created = FileMapping::Create(name, 300);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->Size(), 300u);
    // A new mapping starts zero-filled, up to its last byte.
    EXPECT_EQ(created->Data()[299], 0);
    std::memcpy(created->Data(), "hello", 5);
    // While the creator holds the name, a second Create under it fails.
    EXPECT_EQ(FileMapping::Create(name, 10), nullptr);  // taken

    struct stat st {};
    // The mapping's object name is the session name of "map-" plus the given name.
    ASSERT_EQ(::stat(("/dev/shm" + SessionObjectName("map-" + name)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    EXPECT_EQ(InChild([&] {
                  auto opened = FileMapping::Open(name);
                  if (!opened || opened->Size() != 300 || std::memcmp(opened->Data(), "hello", 5) != 0)
                      return 1;
                  std::memcpy(opened->Data() + 5, " back", 5);
                  return 0;
              }),
              0);
    // The parent sees the child's write, so both processes map the same memory.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(created->Data()), 10), "hello back");

    created.reset();
    // Once the creator is destroyed, the name can no longer be opened.
    EXPECT_EQ(FileMapping::Open(name), nullptr);
    for (const char* bad : {"", "a/b"})
        EXPECT_EQ(FileMapping::Create(bad, 1), nullptr) << bad;
    // Empty names, names with a slash, a 201-character name and a size of zero are all refused.
    EXPECT_EQ(FileMapping::Create(std::string(201, 'n'), 1), nullptr);
    EXPECT_EQ(FileMapping::Create("zero", 0), nullptr);
}
