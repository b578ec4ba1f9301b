#pragma once

#include <gmock/gmock.h>

#include <QString>
#include <functional>
#include <vector>

#include "vault/ui/ql_dialogs.h"

namespace quillet::test {

// Answers message boxes and file dialogs in tests. Hand it to what is tested
// (a desktop test through FormServicesWith()):
//     MockDialogs dialogs;
//     EXPECT_CALL(dialogs, MessageBox(_, TMsgDlgType::mtError, _, _, mbRetry | mbCancel, _))
//         .WillOnce(Return(mrCancel));
//     TFrmNoteEdit dialog(FormServicesWith(dialogs));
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

// Records the texts of message boxes and answers OK; the test decides what
// else happens when one shows (onError). File dialogs are cancelled.
class RecordingDialogs : public IQlDialogs {
public:
    std::vector<QString> errors;
    std::function<void()> onError;

    TModalResult MessageBox(QWidget*, TMsgDlgType, const QString&, const QString& text, TMsgDlgButtons,
                            TMsgDlgBtn) override {
        errors.push_back(text);
        if (onError)
            onError();
        return mrOk;
    }
    bool OpenFile(QWidget*, TFileDialogRequest&) override { return false; }
    bool SaveFile(QWidget*, TFileDialogRequest&) override { return false; }
    bool SelectFolder(QWidget*, const QString&, QString&) override { return false; }
};

}  // namespace quillet::test
