#include "desktop/forms/again_message_dlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <optional>

#include "vault/app/settings.h"
#include "vault/ui/ql_dialogs.h"
#include "widgets/desktop_pictures.h"

namespace quillet {

namespace {

struct TAgainQuestion {
    const char* valueName;
    const char* text;
};

constexpr TAgainQuestion kQuestions[] = {
    {"MsgCreateNewLogin",
     QT_TRANSLATE_NOOP("Again", "It is recommended to create new Logins using Quillet browser extensions.")},
    {"MsgOpenBackupDir", QT_TRANSLATE_NOOP("Again", "Would you like to open the backup folder?")},
    {"MsgAutoType",
     QT_TRANSLATE_NOOP("Again", "Auto-Type will enter your password into the following window.")},
};

const TAgainQuestion* Question(int id) {
    if (id < kAgainFirstId || id > kAgainLastId)
        return nullptr;
    return &kQuestions[id - kAgainFirstId];
}

// The store must never stop a question from being asked: a registry that
// cannot be opened reads as "nothing stored".
std::optional<std::int32_t> ReadAnswer(TQlSettings& settings, const TAgainQuestion& q) {
    try {
        return settings.GetNamedInt(q.valueName);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

bool AgainValueName(int id, std::string& name) {
    const TAgainQuestion* q = Question(id);
    name = q ? q->valueName : "";
    return q != nullptr;
}

bool AgainMessageText(int id, QString& text) {
    const TAgainQuestion* q = Question(id);
    text = q ? QCoreApplication::translate("Again", q->text) : QString();
    return q != nullptr;
}

bool IsAgainEnabled(TQlSettings& settings, int id) {
    bool ask = true;
    GetAgainAnswer(settings, id, ask);
    return ask;
}

void ForgetAgainAnswer(TQlSettings& settings, int id) {
    const TAgainQuestion* q = Question(id);
    if (!q)
        return;
    try {
        settings.DeleteNamed(q->valueName);
    } catch (const std::exception&) {
    }
}

int GetAgainAnswer(TQlSettings& settings, int id, bool& ask) {
    ask = true;
    const TAgainQuestion* q = Question(id);
    if (!q)
        return 1;
    const std::optional<std::int32_t> stored = ReadAnswer(settings, *q);
    if (!stored)
        return 1;
    ask = false;
    return *stored;
}

void StoreAgainAnswer(TQlSettings& settings, int id, int answer) {
    const TAgainQuestion* q = Question(id);
    if (!q)
        return;
    try {
        settings.SetNamedInt(q->valueName, answer);
    } catch (const std::exception&) {
    }
}

TFrmAgainMessageDlg::TFrmAgainMessageDlg(QWidget* owner) : QDialog(owner) {
    setWindowTitle(tr("Information"));
    m_imgIcon = new QLabel(this);
    m_imgIcon->setObjectName("imgIcon");
    m_imgIcon->setFixedSize(32, 32);
    m_imgIcon->setPixmap(AppIconPicture());
    m_lblMsg = new QLabel(this);
    m_lblMsg->setObjectName("lblMsg");
    m_lblMsg->setTextFormat(Qt::PlainText);
    m_chkAgain = new QCheckBox(tr("&Don't show this message again"), this);
    m_chkAgain->setObjectName("chkAgain");
    m_btnOK = new QPushButton(tr("OK"), this);
    m_btnOK->setObjectName("btnOK");
    m_btnOK->setDefault(true);
    m_btnCancel = new QPushButton(tr("Cancel"), this);
    m_btnCancel->setObjectName("btnCancel");
    connect(m_btnOK, &QPushButton::clicked, this, [this] { Answer(mrOk); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { Answer(mrCancel); });

    auto* message = new QHBoxLayout;
    message->setSpacing(10);
    message->addWidget(m_imgIcon, 0, Qt::AlignTop);
    message->addWidget(m_lblMsg, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_chkAgain);
    buttons->addStretch(1);
    buttons->addWidget(m_btnOK);
    buttons->addWidget(m_btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addLayout(message);
    layout->addStretch(1);
    layout->addLayout(buttons);
}

void TFrmAgainMessageDlg::SetShowCancel(bool show) {
    m_showCancel = show;
    m_btnCancel->setVisible(show);
}

bool TFrmAgainMessageDlg::DontAskAgain() const {
    return m_chkAgain->isChecked();
}

void TFrmAgainMessageDlg::Answer(int result) {
    m_answered = true;
    done(result);
}

void TFrmAgainMessageDlg::reject() {
    m_answered = false;
    done(m_showCancel ? mrCancel : mrOk);
}

std::unique_ptr<TFrmAgainMessageDlg> CreateAgainDialog(QWidget* owner, int id) {
    auto dlg = std::make_unique<TFrmAgainMessageDlg>(owner);
    QString text;
    AgainMessageText(id, text);
    dlg->m_lblMsg->setText(text);
    // As wide as the message or the row of check box and buttons needs.
    const QSize hint = dlg->sizeHint();
    dlg->resize(hint.width(), std::max(hint.height(), 106));
    return dlg;
}

int AskAgain(TQlSettings& settings, QWidget* owner, int id) {
    bool ask = true;
    const int stored = GetAgainAnswer(settings, id, ask);
    if (!ask)
        return stored;
    auto dlg = CreateAgainDialog(owner, id);
    dlg->setWindowTitle(QObject::tr("Confirm"));
    dlg->m_btnOK->setText(QObject::tr("&Yes"));
    dlg->m_btnCancel->setText(QObject::tr("&No"));
    dlg->m_chkAgain->setText(QObject::tr("&Don't show this question again"));
    dlg->resize(dlg->sizeHint().width(), dlg->height());
    const int result = dlg->exec() == mrOk ? mrOk : mrCancel;
    // Only an answer given with Yes or No is remembered; dismissing the box is none.
    if (dlg->DontAskAgain() && dlg->Answered())
        StoreAgainAnswer(settings, id, result);
    return result;
}

int InformAgain(TQlSettings& settings, QWidget* owner, int id, bool showCancel) {
    bool ask = true;
    const int stored = GetAgainAnswer(settings, id, ask);
    if (!ask)
        return stored;
    auto dlg = CreateAgainDialog(owner, id);
    dlg->SetShowCancel(showCancel);
    const int result = dlg->exec();
    // Turning the message off means "go on without asking": only OK says so.
    if (dlg->DontAskAgain() && dlg->Answered() && result == mrOk)
        StoreAgainAnswer(settings, id, 1);
    return result;
}

}  // namespace quillet
