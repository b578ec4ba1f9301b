/*
 * Tests for the loader of libraries that are used late. The test program's own list of needed
 * libraries must not name the network, secret-store, sound or desktop libraries. A real library's
 * function must resolve. A missing library or function must throw an error whose message names it.
 * The needed list comes from the program's ELF dynamic section, read through dl_iterate_phdr.
 */
#include "platform/late_library.h"

#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <link.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/errors.h"

namespace quillet {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The libraries this test program itself names for the dynamic loader.
std::vector<std::string> NeededByThisProgram() {
    std::vector<std::string> needed;
    // The callback returns 1, which ends dl_iterate_phdr after the first object, so only the
    // program's own DT_NEEDED entries are read.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            // The first object is the program itself.
            const ElfW(Dyn)* dynamic = nullptr;
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
                    dynamic =
                        reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            const char* strings = nullptr;
            for (const ElfW(Dyn)* d = dynamic; d && d->d_tag != DT_NULL; ++d)
                if (d->d_tag == DT_STRTAB)
                    strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
            // A second pass is used because DT_STRTAB may come after the DT_NEEDED entries. Each
            // DT_NEEDED value is an offset into that string table.
            for (const ElfW(Dyn)* d = dynamic; d && strings && d->d_tag != DT_NULL; ++d)
                if (d->d_tag == DT_NEEDED)
                    static_cast<std::vector<std::string>*>(out)->push_back(strings + d->d_un.d_val);
            return 1;
        },
        &needed);
    return needed;
}

TEST(LateLibrary, TheVaultCoreLeavesLibrariesUsedLateToFirstUse) {
    const std::vector<std::string> needed = NeededByThisProgram();
    ASSERT_FALSE(needed.empty());
    std::vector<std::string> early;
    for (const std::string& name : needed)
        if (name.starts_with("libcurl") || name.starts_with("libsecret") || name.starts_with("libgio") ||
            name.starts_with("libcanberra") || name.starts_with("libasound"))
            early.push_back(name);
    // Any library from the late list that is found here would be loaded at program start rather
    // than on first use.
    EXPECT_THAT(early, IsEmpty());
}

TEST(LateLibrary, ResolvesAFunctionOfARealLibrary) {
    void* z = platform::OpenLateLibrary("libz.so.1", "The compression library");
    const auto version = platform::LateLibraryFunction<const char* (*)()>(z, "zlibVersion", "zlib");
    // The function resolved at run time must return the same text as the directly linked
    // zlibVersion.
    EXPECT_STREQ(version(), zlibVersion());
}

TEST(LateLibrary, MissingLibraryOrFunctionIsAClearError) {
    try {
        platform::OpenLateLibrary("libquillet-no-such-library.so.0", "The test library");
        ADD_FAILURE() << "no error";
    } catch (const EQuillet& e) {
        EXPECT_THAT(e.what(), AllOf(StartsWith("The test library (libquillet-no-such-library.so.0) cannot be "
                                               "loaded"),
                                    HasSubstr("package installed")));
    }
    void* z = platform::OpenLateLibrary("libz.so.1", "The compression library");
    try {
        platform::LateLibrarySymbol(z, "quillet_no_such_function", "The compression library");
        ADD_FAILURE() << "no error";
    } catch (const EQuillet& e) {
        EXPECT_STREQ(e.what(),
                     "The compression library cannot be used: it has no function quillet_no_such_function.");
    }
}

}  // namespace
}  // namespace quillet
