#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quillet {

struct TQlImportNode;
class TQlEdit;

// The question asked for a login before it is imported: the title, and the
// user name, the password (masked unless revealPassword) and the registrable
// domain of the location when they are not empty; lines joined by CR LF.
std::u16string ImportQuestionText(const TQlImportNode& node, bool revealPassword = false);

// The answers of the import question, with the class library's values.
enum TImportAnswer : int {
    iaYes = 6,
    iaNo = 7,
    iaNoToAll = 9,
    iaYesToAll = 10,
};

// Asks whether to import one login read from a file. Everything shown comes
// from the file and is shown as plain text; the password stays masked until
// the user asks to see it.
class TFrmImportQuestion : public QDialog {
    Q_OBJECT
public:
    explicit TFrmImportQuestion(const TQlImportNode& node, QWidget* owner = nullptr);
    ~TFrmImportQuestion() override;

    QLabel* lblQuestion = nullptr;
    QLabel* lblTitle = nullptr;
    QLabel* lblUsername = nullptr;   // null without a user name
    TQlEdit* edtPassword = nullptr;  // null without a password
    QCheckBox* chkShowPassword = nullptr;
    QLabel* lblLocation = nullptr;  // null without a location
    QPushButton *btnYes, *btnNo, *btnNoToAll, *btnYesToAll;

    void reject() override;  // Escape and the close box: No
};

// Shows the question; the answer.
TImportAnswer AskImportQuestion(QWidget* owner, const TQlImportNode& node);

}  // namespace quillet
