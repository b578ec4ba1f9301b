#include "vault/open_contents.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include "platform/unicode.h"
#include "tests/support/test_env.h"

namespace quillet {
namespace {

TEST(DefaultOpenContents, GoesWithExactlyTheLoginAndPasswordClasses) {
    IQlOpenContents& oc = GetOpenContents();
    EXPECT_EQ(oc.GetDefaultOpenContents("TQlLogin"),
              R"("openContents":{"autosubmit":"default","passwordStrength":0,"usernameHash":""})");
    EXPECT_EQ(oc.GetDefaultOpenContents("TQlPassword"), R"("openContents":{"passwordStrength":0})");
    for (const char* other : {"TQlLoginEx", "TQlNote", "TQlIdentity", "TQlWalletItem", "tqllogin", ""})
        EXPECT_EQ(oc.GetDefaultOpenContents(other), "") << other;

    // Valid members of an item file's object.
    const auto doc =
        QJsonDocument::fromJson(QByteArray::fromStdString("{" + oc.GetDefaultOpenContents("TQlLogin") + "}"));
    ASSERT_TRUE(doc.isObject());
    EXPECT_EQ(doc.object().value("openContents").toObject().value("passwordStrength").toInt(-1), 0);
}

// sha256sum of what the shell's iconv makes of the text; empty when iconv refuses it.
std::string ShellHash(const std::string& utf8, const char* toCharset) {
    test::TempDir dir;
    test::WriteFile(dir.Path() / "in.txt", utf8);
    const std::string command = "iconv -f UTF-8 -t " + std::string(toCharset) + " '" + (dir / "in.txt") +
                                "' > '" + (dir / "out.bin") + "' 2>/dev/null && sha256sum < '" +
                                (dir / "out.bin") + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    return read ? std::string(line, 64) : std::string();
}

TEST(UsernameHash, IsTheSha256OfTheWindows1252Bytes) {
    const std::pair<const char*, const char*> cases[] = {
        {"example.com", "bob"},
        {"example.com", ""},  // the location key alone
        {"", ""},
        {"b\xC3\xBC"
         "cher.de",
         "J\xC3\xBCrgen \xE2\x82\xAC"},                    // ü and the euro sign, 0x80 in that code page
        {"shop.example", "\xC5\x93\xC5\xA0\xE2\x80\x9C"},  // letters only Windows-1252 has above 0x7F
    };
    for (const auto& [key, name] : cases) {
        const std::string want = ShellHash(std::string(key) + name, "CP1252");
        ASSERT_EQ(want.size(), 64u) << key << name;
        EXPECT_EQ(platform::Utf16ToUtf8(GetOpenContents().GetUsernameHash(platform::Utf8ToUtf16(key),
                                                                          platform::Utf8ToUtf16(name))),
                  want)
            << key << name;
    }
}

TEST(UsernameHash, HashesUtf8WhenTheCodePageCannotHoldTheName) {
    const std::string key = "example.com", name = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";  // Cyrillic
    EXPECT_EQ(ShellHash(key + name, "CP1252"), "");                                    // iconv refuses it too
    const std::u16string hash =
        GetOpenContents().GetUsernameHash(platform::Utf8ToUtf16(key), platform::Utf8ToUtf16(name));
    EXPECT_EQ(platform::Utf16ToUtf8(hash), ShellHash(key + name, "UTF-8"));
    // Two such names must not meet in one hash, as they would with "?" in their place.
    EXPECT_NE(hash, GetOpenContents().GetUsernameHash(u"example.com", u"\u0418\u0432\u0430\u043C"));
}

}  // namespace
}  // namespace quillet
