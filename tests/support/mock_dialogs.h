#pragma once

#include <gmock/gmock.h>

#include "vault/ui/ql_dialogs.h"

namespace quillet::test {

// Answers message boxes and file dialogs in tests. Install with
// TScopedDialogs for the life of a test:
//     MockDialogs dialogs;
//     TScopedDialogs use(dialogs);
//     EXPECT_CALL(dialogs, MessageBox(_, TMsgDlgType::mtError, _, _, mbRetry | mbCancel, _))
//         .WillOnce(Return(mrCancel));
class MockDialogs : public IQlDialogs {
public:
    MOCK_METHOD(TModalResult, MessageBox,
                (QWidget * owner, TMsgDlgType type, const QString& caption, const QString& text,
                 TMsgDlgButtons buttons, TMsgDlgBtn defaultButton),
                (override));
    MOCK_METHOD(bool, OpenFile, (QWidget * owner, TFileDialogRequest& request), (override));
    MOCK_METHOD(bool, SaveFile, (QWidget * owner, TFileDialogRequest& request), (override));
    MOCK_METHOD(bool, SelectFolder, (QWidget * owner, const QString& title, QString& folder), (override));
};

}  // namespace quillet::test
