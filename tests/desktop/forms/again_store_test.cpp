/*
 * Tests the storage behind the remember-the-answer boxes directly, without showing any box. It
 * covers how question ids map to value names and texts, how answers are read, stored and forgotten
 * through TQlSettings, and how a wrongly typed value or an unwritable store falls back to asking.
 * m_env is declared before m_settings, so the test's user environment is set up before the
 * settings object is built and is torn down after it is gone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/forms/again_message_dlg.h"
#include "platform/registry.h"
#include "tests/support/test_env.h"
#include "vault/app/settings.h"

namespace quillet {
namespace {

class AgainStore : public ::testing::Test {
protected:
    test::ScopedUserEnvironment m_env;
    TQlSettings m_settings;
};

// Only the three known ids resolve. 0, 4 and -1 fail, and a failed lookup also leaves the name
// empty and the text empty.
TEST_F(AgainStore, NamesAndTextsCoverExactlyTheThreeQuestions) {
    std::string name;
    QString text;
    ASSERT_TRUE(AgainValueName(kAgainCreateNewLogin, name));
    EXPECT_EQ(name, "MsgCreateNewLogin");
    ASSERT_TRUE(AgainValueName(kAgainOpenBackupDir, name));
    EXPECT_EQ(name, "MsgOpenBackupDir");
    ASSERT_TRUE(AgainValueName(kAgainAutoType, name));
    EXPECT_EQ(name, "MsgAutoType");
    ASSERT_TRUE(AgainMessageText(kAgainOpenBackupDir, text));
    EXPECT_EQ(text, "Would you like to open the backup folder?");
    for (int id : {0, 4, -1}) {
        EXPECT_FALSE(AgainValueName(id, name)) << id;
        EXPECT_EQ(name, "") << id;
        EXPECT_FALSE(AgainMessageText(id, text)) << id;
        EXPECT_TRUE(text.isEmpty()) << id;
    }
}

// With nothing stored, the answer reads as 1 with ask set. After storing 2 it reads as 2 with ask
// cleared, and the raw value sits under MsgOpenBackupDir.
TEST_F(AgainStore, AStoredAnswerIsReadBackUntilForgotten) {
    bool ask = false;
    EXPECT_EQ(GetAgainAnswer(m_settings, kAgainOpenBackupDir, ask), 1);
    EXPECT_TRUE(ask);
    EXPECT_TRUE(IsAgainEnabled(m_settings, kAgainOpenBackupDir));

    StoreAgainAnswer(m_settings, kAgainOpenBackupDir, 2);
    EXPECT_EQ(GetAgainAnswer(m_settings, kAgainOpenBackupDir, ask), 2);
    EXPECT_FALSE(ask);
    EXPECT_FALSE(IsAgainEnabled(m_settings, kAgainOpenBackupDir));
    // Each question has its own value.
    EXPECT_TRUE(IsAgainEnabled(m_settings, kAgainCreateNewLogin));
    EXPECT_EQ(m_settings.GetNamedInt("MsgOpenBackupDir"), 2);

    ForgetAgainAnswer(m_settings, kAgainOpenBackupDir);
    EXPECT_EQ(GetAgainAnswer(m_settings, kAgainOpenBackupDir, ask), 1);
    EXPECT_TRUE(ask);
    ForgetAgainAnswer(m_settings, kAgainOpenBackupDir);  // nothing left to forget
    EXPECT_TRUE(IsAgainEnabled(m_settings, kAgainOpenBackupDir));
}

// The string "2" is not taken as the stored integer, so the read falls back to 1 and asks.
TEST_F(AgainStore, AValueOfAnotherTypeOrAnUnknownIdMeansTheQuestionIsAsked) {
    platform::Registry().WriteString(kSettingsKey, "MsgAutoType", "2");
    bool ask = false;
    EXPECT_EQ(GetAgainAnswer(m_settings, kAgainAutoType, ask), 1);
    EXPECT_TRUE(ask);

    // An unknown id never reaches the key's default value.
    platform::Registry().WriteInteger(kSettingsKey, "", 7);
    // Storing under the unknown id 9 writes nothing: the 7 under the empty name is still there
    // afterwards, and reading id 9 still asks.
    StoreAgainAnswer(m_settings, 9, 2);
    EXPECT_EQ(GetAgainAnswer(m_settings, 9, ask), 1);
    EXPECT_TRUE(ask);
    EXPECT_EQ(m_settings.GetNamedInt(""), 7);
}

TEST_F(AgainStore, AStoreThatCannotBeWrittenOrReadAsksSilently) {
    // The config folder is a file: the registry cannot be made at all.
    const std::filesystem::path config = m_env.Root() / "config";
    // The folder is removed first so that a plain file can take its place.
    std::filesystem::remove_all(config);
    test::WriteFile(config, "not a folder");
    // The test passes only if these calls return normally against the broken store; the read then
    // falls back to 1 with ask set.
    StoreAgainAnswer(m_settings, kAgainAutoType, 2);
    ForgetAgainAnswer(m_settings, kAgainAutoType);
    bool ask = false;
    EXPECT_EQ(GetAgainAnswer(m_settings, kAgainAutoType, ask), 1);
    EXPECT_TRUE(ask);
}

}  // namespace
}  // namespace quillet
