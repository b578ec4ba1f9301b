/*
 * Checks the id and security-level helpers: fresh ids are 32 upper-case hex digits and never
 * repeat across many calls, the validator takes 32 hex digits in either case, and each level flag
 * maps to its code and display name.
 */
#include "vault/text/ql_consts.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace quillet {
namespace {

TEST(NewGuidString, GivesDistinctIdsOf32UpperHexDigits) {
    const std::regex form("^[0-9A-F]{32}$");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto id = NewGuidString();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        ASSERT_TRUE(IsValidId(id));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(IsValidId, RefusesAnythingThatCouldLeaveAFolderOrAStatement) {
    // Lengths 31 and 33 sit either side of the valid 32, and the last two strings fail on a single
    // character, a quote or the letter G.
    for (const char* bad : {"", "../../../../etc/passwd", "0123456789ABCDEF0123456789ABCDE",
                            "0123456789ABCDEF0123456789ABCDEF0", "0123456789ABCDEF0123456789ABCDE'",
                            "0123456789ABCDEF0123456789ABCDEG"})
        EXPECT_FALSE(IsValidId(bad)) << bad;
    EXPECT_TRUE(IsValidId("0123456789abcdef0123456789ABCDEF"));
}

TEST(SecurityLevel, CodesAndNames) {
    EXPECT_EQ(SecurityLevelCode(true), "SL5");
    EXPECT_EQ(SecurityLevelCode(false), "SL3");
    EXPECT_EQ(SecurityLevelName(true), "High (Master Password)");
    EXPECT_EQ(SecurityLevelName(false), "Low (4-Digit Code)");
}

}  // namespace
}  // namespace quillet
