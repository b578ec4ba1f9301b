#include "desktop/forms/import_question_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "desktop/import_readers.h"
#include "desktop/masked_edit.h"
#include "vault/net/domain.h"

namespace quillet {

namespace {

constexpr int kValueWidth = 360;

// A value from the file: plain text, cut to the width with an ellipsis (the
// whole text in the tool tip), selectable.
QLabel* ValueLabel(QWidget* parent, const char* name, const std::u16string& text) {
    const QString value = QString::fromStdU16String(text);
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QString shown = value;
    shown.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString elided = label->fontMetrics().elidedText(shown, Qt::ElideRight, kValueWidth);
    label->setText(elided);
    // Tool tips guess the format: escaped text in a span always reads as plain.
    if (elided != shown)
        label->setToolTip(QStringLiteral("<span>%1</span>").arg(shown.toHtmlEscaped()));
    return label;
}

QLabel* NameLabel(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

std::u16string FieldValue(const TQlImportNode& node, std::uint8_t designation) {
    const int i = ImportFieldIndexOf(node.Fields, designation);
    return i < 0 ? std::u16string() : node.Fields[static_cast<std::size_t>(i)].value.Get();
}

}  // namespace

std::u16string ImportQuestionText(const TQlImportNode& node, bool revealPassword) {
    std::u16string text = u"Would you like to import this login?\r\n\r\nTitle:\t\t" + node.Title;
    if (const int i = ImportFieldIndexOf(node.Fields, fdUsername);
        i >= 0 && !node.Fields[static_cast<std::size_t>(i)].value.Empty())
        text += u"\r\nUsername:\t" + node.Fields[static_cast<std::size_t>(i)].value.Get();
    if (const int i = ImportFieldIndexOf(node.Fields, fdPassword);
        i >= 0 && !node.Fields[static_cast<std::size_t>(i)].value.Empty()) {
        const std::u16string& password = node.Fields[static_cast<std::size_t>(i)].value.Get();
        text += u"\r\nPassword:\t" + (revealPassword ? password : std::u16string(password.size(), u'\u2022'));
    }
    if (const std::u16string domain = DomainOfURL(node.Location); !domain.empty())
        text += u"\r\nLocation:\t" + domain;
    return text;
}

TFrmImportQuestion::TFrmImportQuestion(const TQlImportNode& node, QWidget* owner) : QDialog(owner) {
    setWindowTitle(tr("Import"));
    setAccessibleDescription(QString::fromStdU16String(ImportQuestionText(node)));

    auto* icon = new QLabel(this);
    icon->setObjectName("imgIcon");
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);

    lblQuestion = new QLabel(tr("Would you like to import this login?"), this);
    lblQuestion->setObjectName("lblQuestion");
    lblQuestion->setTextFormat(Qt::PlainText);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setColumnStretch(1, 1);
    int row = 0;
    grid->addWidget(NameLabel(this, tr("Title:")), row, 0);
    lblTitle = ValueLabel(this, "lblTitle", node.Title);
    grid->addWidget(lblTitle, row++, 1, 1, 2);

    if (const std::u16string user = FieldValue(node, fdUsername); !user.empty()) {
        grid->addWidget(NameLabel(this, tr("Username:")), row, 0);
        lblUsername = ValueLabel(this, "lblUsername", user);
        grid->addWidget(lblUsername, row++, 1, 1, 2);
    }
    if (const std::u16string password = FieldValue(node, fdPassword); !password.empty()) {
        grid->addWidget(NameLabel(this, tr("Password:")), row, 0);
        edtPassword = new TQlEdit(this);
        edtPassword->setObjectName("edtPassword");
        edtPassword->setReadOnly(true);
        edtPassword->SetPasswordChar(true);
        edtPassword->SetMasked(true);
        edtPassword->setText(QString::fromStdU16String(password));
        edtPassword->setCursorPosition(0);
        edtPassword->setMinimumWidth(200);
        chkShowPassword = new QCheckBox(tr("&Show"), this);
        chkShowPassword->setObjectName("chkShowPassword");
        connect(chkShowPassword, &QCheckBox::toggled, this, [this](bool on) { edtPassword->SetMasked(!on); });
        grid->addWidget(edtPassword, row, 1);
        grid->addWidget(chkShowPassword, row++, 2);
    }
    if (const std::u16string domain = DomainOfURL(node.Location); !domain.empty()) {
        grid->addWidget(NameLabel(this, tr("Location:")), row, 0);
        lblLocation = ValueLabel(this, "lblLocation", domain);
        grid->addWidget(lblLocation, row++, 1, 1, 2);
    }

    const auto button = [this](const QString& text, const char* name, TImportAnswer answer) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, [this, answer] { done(answer); });
        return b;
    };
    btnYes = button(tr("&Yes"), "btnYes", iaYes);
    btnNo = button(tr("&No"), "btnNo", iaNo);
    btnNoToAll = button(tr("N&o to All"), "btnNoToAll", iaNoToAll);
    btnYesToAll = button(tr("Yes to &All"), "btnYesToAll", iaYesToAll);
    btnYes->setDefault(true);

    auto* text = new QVBoxLayout;
    text->setSpacing(12);
    text->addWidget(lblQuestion);
    text->addLayout(grid);
    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {btnYes, btnNo, btnNoToAll, btnYesToAll})
        buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    btnYes->setFocus();
}

TFrmImportQuestion::~TFrmImportQuestion() {
    if (edtPassword)
        edtPassword->clear();
}

void TFrmImportQuestion::reject() {
    done(iaNo);
}

TImportAnswer AskImportQuestion(QWidget* owner, const TQlImportNode& node) {
    TFrmImportQuestion dialog(node, owner ? owner : QApplication::activeWindow());
    const int result = dialog.exec();
    switch (result) {
        case iaYes:
        case iaNoToAll:
        case iaYesToAll:
            return static_cast<TImportAnswer>(result);
        default:
            return iaNo;
    }
}

}  // namespace quillet
