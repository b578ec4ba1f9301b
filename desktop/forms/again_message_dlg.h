#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;

namespace quillet {

class TQlSettings;

// Questions whose answer the user can tell us to remember. The answers are
// integers in the settings handed in (the key "Software\Tamberworks\Quillet"),
// one value per id; a missing value means the question is asked.
enum : int {
    kAgainCreateNewLogin = 1,  // MsgCreateNewLogin
    kAgainOpenBackupDir = 2,   // MsgOpenBackupDir
    kAgainAutoType = 3,        // MsgAutoType
};
constexpr int kAgainFirstId = 1;
constexpr int kAgainLastId = 3;

// The value name and the text shown for an id; false (and an empty name or
// text) for an id that names no question.
bool AgainValueName(int id, std::string& name);
bool AgainMessageText(int id, QString& text);

// True when the question would be asked: no answer is stored, or the store
// cannot be read.
bool IsAgainEnabled(TQlSettings& settings, int id);
// Forgets a stored answer, so the question is asked again.
void ForgetAgainAnswer(TQlSettings& settings, int id);
// The stored answer with ask false; 1 with ask true when none is stored.
int GetAgainAnswer(TQlSettings& settings, int id, bool& ask);
// Remembers the answer; a store that cannot be written leaves it unstored.
void StoreAgainAnswer(TQlSettings& settings, int id, int answer);

// The box that asks one of these questions: its text, "Don't show this
// message again", OK and Cancel. Closes with 1 (OK) or 2 (Cancel); Escape and
// the window's close button count as Cancel, or as OK when Cancel is hidden.
class TFrmAgainMessageDlg : public QDialog {
    Q_OBJECT
public:
    explicit TFrmAgainMessageDlg(QWidget* owner);

    // Without Cancel, OK stands in its place and also answers Escape.
    void SetShowCancel(bool show);
    // True when a button closed the box, false for Escape or the window's close button.
    bool Answered() const { return m_answered; }
    bool DontAskAgain() const;

    void reject() override;

private:
    friend std::unique_ptr<TFrmAgainMessageDlg> CreateAgainDialog(QWidget* owner, int id);
    friend int AskAgain(TQlSettings& settings, QWidget* owner, int id);

    void Answer(int result);

    QLabel* m_imgIcon;
    QLabel* m_lblMsg;
    QCheckBox* m_chkAgain;
    QPushButton* m_btnOK;
    QPushButton* m_btnCancel;
    bool m_showCancel = true;
    bool m_answered = false;
};

// The box for a question, owned by (and centred on) the owner.
std::unique_ptr<TFrmAgainMessageDlg> CreateAgainDialog(QWidget* owner, int id);

// Asks a Yes/No question unless its answer is remembered: 1 Yes, 2 No (also
// Escape). With the box ticked, a Yes or No button remembers the answer.
int AskAgain(TQlSettings& settings, QWidget* owner, int id);
// Shows the information unless it was turned off: the modal result, or 1 when
// turned off. The box ticked turns it off only when the user confirmed with OK.
int InformAgain(TQlSettings& settings, QWidget* owner, int id, bool showCancel);

}  // namespace quillet
