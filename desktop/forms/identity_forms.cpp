#include "desktop/forms/identity_forms.h"

#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include "desktop/forms/item_form_support.h"
#include "desktop/forms/note_forms.h"
#include "desktop/masked_edit.h"
#include "platform/text.h"
#include "vault/items/clues.h"
#include "vault/items/identity.h"
#include "vault/keychain/categories.h"
#include "vault/keychain/item_factory.h"
#include "vault/keychain/keychain.h"
#include "vault/ui/attachments.h"

namespace quillet {

using platform::crypt2::SecretU16;
namespace {

using platform::SameTextUnicodeFolded;
using platform::SameTextUnicodeFoldedReadingBom;
using platform::ToQString;
using platform::ToQStringReadingBom;
using platform::ToU16String;

constexpr int kIdentityLeft = 2;
constexpr int kIdentityLabelWidth = 140;
constexpr int kLabelGap = 6;
constexpr int kIdentityRowHeight = 22;
constexpr int kRowStep = 24;
constexpr int kIdentityListHeight = 64;
constexpr int kIdentityMargin = 8;

void SetGrey(QLabel* label) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, Qt::gray);
    label->setPalette(colours);
}

bool Present(const std::string& part) {
    return !QString::fromStdString(part).trimmed().isEmpty();
}

const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};

}  // namespace

void FormatPhone(const TQlPhone& phone, QString& text) {
    text.clear();
    const auto nonEmpty = [&text] { return !text.trimmed().isEmpty(); };
    if (Present(phone.Country))
        text = QLatin1Char('+') + ToQString(phone.Country);
    if (Present(phone.Area)) {
        if (nonEmpty())
            text += QLatin1Char(' ');
        text += QLatin1Char('(') + ToQString(phone.Area) + QLatin1Char(')');
    }
    if (Present(phone.Exchange)) {
        if (nonEmpty())
            text += QLatin1Char(' ');
        text += ToQString(phone.Exchange);
    }
    if (Present(phone.Local)) {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty() && !trimmed.endsWith(QLatin1Char(')')))
            text += QLatin1Char('-');
        text += ToQString(phone.Local);
    }
}

void FormatBirthDate(const QDate& date, QString& text) {
    text = date.isValid() ? QLocale::system().toString(date, QLocale::LongFormat) : QString();
}

// --- TQlCountryList

void TQlCountryList::Load() {
    if (m_loaded)
        return;
    m_loaded = true;
    TCountryMapping countries;
    const int count = countries.Count();
    for (int i = 0; i < count; ++i) {
        m_codes.push_back(countries.GetCode(i));
        m_names.push_back(ToQStringReadingBom(countries.GetCountryName(i)));
    }
}

int TQlCountryList::Count() {
    Load();
    return static_cast<int>(m_codes.size());
}

QString TQlCountryList::Name(int index) {
    Load();
    return m_names.at(static_cast<size_t>(index));
}

QString TQlCountryList::Code(int index) {
    Load();
    return ToQStringReadingBom(m_codes.at(static_cast<size_t>(index)));
}

int TQlCountryList::IndexOf(const std::string& code) {
    Load();
    const std::u16string stored = ToU16String(ToQString(code));
    for (size_t i = 0; i < m_codes.size(); ++i)
        if (SameTextUnicodeFoldedReadingBom(m_codes[i], stored))
            return static_cast<int>(i);
    return -1;
}

QString TQlCountryList::NameOf(const std::string& code) {
    const int index = IndexOf(code);
    return index < 0 ? ToQString(code) : Name(index);
}

// --- TFrmIdentityDetail

TFrmIdentityDetail::TFrmIdentityDetail(TQlFormServices services, QWidget* parent)
    : TFrmAttachmentDetail(services.Dialogs, parent) {
    setObjectName(QStringLiteral("TFrmIdentityDetail"));
    resize(kDesignWidth, kDesignHeight);
    int y = kHeaderHeight + 6;
    edtName = AddRow(tr("Name"), "edtName", y);
    edtEmail = AddRow(tr("Email"), "edtEmail", y);
    AddSection(tr("Identification"), y);
    edtSex = AddRow(tr("Sex"), "edtSex", y);
    edtBirthDate = AddRow(tr("Date of birth"), "edtBirthDate", y);
    edtOccupation = AddRow(tr("Occupation"), "edtOccupation", y);
    edtCompany = AddRow(tr("Company"), "edtCompany", y);
    edtDepartment = AddRow(tr("Department"), "edtDepartment", y);
    edtJobTitle = AddRow(tr("Job title"), "edtJobTitle", y);
    AddSection(tr("Address"), y);
    edtAddress = AddRow(tr("Street Address"), "edtAddress", y);
    edtCity = AddRow(tr("City/Town/Suburb"), "edtCity", y);
    edtState = AddRow(tr("State/Province"), "edtState", y);
    edtCountry = AddRow(tr("Country Code"), "edtCountry", y);
    edtZip = AddRow(tr("Zip/Postal Code"), "edtZip", y);
    AddSection(tr("Telephone"), y);
    edtDefaultPhone = AddRow(tr("Phone (default)"), "edtDefaultPhone", y);
    edtHomePhone = AddRow(tr("Home phone"), "edtHomePhone", y);
    edtCellPhone = AddRow(tr("Cell phone"), "edtCellPhone", y);
    edtBusinessPhone = AddRow(tr("Business phone"), "edtBusinessPhone", y);
    AddSection(tr("Internet Details"), y);
    edtUsername = AddRow(tr("Internet username"), "edtUsername", y);
    edtReminderQuestion = AddRow(tr("Reminder Question"), "edtReminderQuestion", y);
    edtReminderAnswer = AddRow(tr("Reminder Answer"), "edtReminderAnswer", y);
    // The answer opens the account as a password does: concealed like one.
    edtReminderAnswer->SetPasswordChar(true);
    edtReminderAnswer->SetMasked(Concealed());
    edtWebsite = AddRow(tr("Website"), "edtWebsite", y);
    edtICQ = AddRow(tr("ICQ"), "edtICQ", y);
    edtSkype = AddRow(tr("Skype"), "edtSkype", y);
    edtAIM = AddRow(tr("AOL/AIM"), "edtAIM", y);
    edtYahoo = AddRow(tr("Yahoo"), "edtYahoo", y);
    edtMSN = AddRow(tr("MSN"), "edtMSN", y);
    edtForumSignature = AddRow(tr("Forum Signature"), "edtForumSignature", y);

    y += 6;
    lblAttachments = new QLabel(tr("Attachments:"), this);
    lblAttachments->setObjectName(QStringLiteral("lblAttachments"));
    SetGrey(lblAttachments);
    lblAttachments->move(kIdentityLeft + 4, y);
    y += 18;
    lvAttachments->move(kIdentityLeft, y);
    lvAttachments->resize(lvAttachments->width(), kIdentityListHeight);
    y += kIdentityListHeight + 6;
    lblCreated = new QLabel(this);
    lblCreated->setObjectName(QStringLiteral("lblCreated"));
    lblCreated->move(kIdentityLeft + 4, y);
    y += 20;
    lblModified = new QLabel(this);
    lblModified->setObjectName(QStringLiteral("lblModified"));
    lblModified->move(kIdentityLeft + 4, y);
    for (QLabel* label : {lblCreated, lblModified}) {
        label->setTextFormat(Qt::PlainText);
        SetGrey(label);
    }
    Relayout();
}

TFrmIdentityDetail::~TFrmIdentityDetail() = default;

void TFrmIdentityDetail::AddSection(const QString& caption, int& y) {
    auto* label = new QLabel(caption, this);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    y += 4;
    m_rows.push_back({label, nullptr, y});
    y += kRowStep;
}

TQlEdit* TFrmIdentityDetail::AddRow(const QString& text, const char* name, int& y) {
    auto* label = new QLabel(text, this);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetGrey(label);
    auto* edit = new TQlTntEdit(this);
    edit->setObjectName(QLatin1String(name));
    edit->setReadOnly(true);
    edit->setFrame(false);
    QPalette colours = edit->palette();
    colours.setColor(QPalette::Base, colours.color(QPalette::Button));
    edit->setPalette(colours);
    label->setBuddy(edit);
    m_rows.push_back({label, edit, y});
    y += kRowStep;
    return edit;
}

void TFrmIdentityDetail::Relayout() {
    const int inner = qMax(0, width() - 2 * kIdentityLeft);
    const int editLeft = kIdentityLeft + kIdentityLabelWidth + kLabelGap;
    for (const TRow& row : m_rows) {
        if (!row.edit) {
            row.caption->setGeometry(kIdentityLeft, row.top, inner, kIdentityRowHeight);
            continue;
        }
        row.caption->setGeometry(kIdentityLeft, row.top, kIdentityLabelWidth, kIdentityRowHeight);
        row.edit->setGeometry(editLeft, row.top, qMax(0, width() - editLeft - 6), kIdentityRowHeight);
    }
    lblAttachments->resize(qMax(0, inner - 4), 16);
    lvAttachments->resize(inner, kIdentityListHeight);
    for (QLabel* label : {lblCreated, lblModified})
        label->resize(qMax(0, inner - 4), 16);
}

void TFrmIdentityDetail::resizeEvent(QResizeEvent* event) {
    TFrmAttachmentDetail::resizeEvent(event);
    if (event->oldSize().width() != event->size().width())
        Relayout();
}

TItemClassTest TFrmIdentityDetail::ItemClass() const {
    return IsItemOf<TQlIdentity>;
}

void TFrmIdentityDetail::Clear() {
    for (const TRow& row : m_rows)
        if (row.edit)
            row.edit->clear();
    lblCreated->clear();
    lblModified->clear();
}

void TFrmIdentityDetail::LoadItem(TQlItem* item) {
    auto* identity = dynamic_cast<TQlIdentity*>(item);
    if (!identity) {
        TFrmDetailBase::LoadItem(item);
        Clear();
        LoadAttachments(nullptr);
        return;
    }
    TSecureContents secure(*identity);
    TFrmDetailBase::LoadItem(identity);
    const auto wide = [](TQlEdit* edit, std::u16string&& value) {
        const SecretU16 held(std::move(value));
        edit->setText(ToQStringReadingBom(held.Get()));
    };
    const auto narrow = [](TQlEdit* edit, const std::string& value) { edit->setText(ToQString(value)); };
    const auto phone = [](TQlEdit* edit, const TQlPhone& value) {
        QString text;
        FormatPhone(value, text);
        edit->setText(text);
    };
    wide(edtName, identity->GetFullName());
    narrow(edtEmail, identity->GetEmail());
    narrow(edtSex, identity->GetSex());
    QString birth;
    FormatBirthDate(identity->GetBirthDate(), birth);
    edtBirthDate->setText(birth);
    wide(edtOccupation, identity->GetOccupation());
    wide(edtCompany, identity->GetCompany());
    wide(edtDepartment, identity->GetDepartment());
    wide(edtJobTitle, identity->GetJobTitle());
    wide(edtAddress, identity->GetAddress1());
    wide(edtCity, identity->GetCity());
    wide(edtState, identity->GetState());
    // Named as the edit dialog names it; an unknown code is shown as stored.
    edtCountry->setText(m_countries.NameOf(identity->GetCountry()));
    narrow(edtZip, identity->GetZip());
    phone(edtDefaultPhone, identity->GetDefaultPhone());
    phone(edtHomePhone, identity->GetHomePhone());
    phone(edtCellPhone, identity->GetCellPhone());
    phone(edtBusinessPhone, identity->GetBusinessPhone());
    wide(edtUsername, identity->GetUsername());
    wide(edtReminderQuestion, identity->GetReminderQuestion());
    wide(edtReminderAnswer, identity->GetReminderAnswer());
    narrow(edtWebsite, identity->GetWebsite());
    const TQlEdit* const messengers[] = {edtICQ, edtSkype, edtAIM, edtYahoo, edtMSN};
    for (int kind = mkICQ; kind <= mkMSN; ++kind) {
        std::u16string id;
        identity->GetMessenger(kind, id);
        wide(const_cast<TQlEdit*>(messengers[kind]), std::move(id));
    }
    wide(edtForumSignature, identity->GetForumSignature());
    LoadAttachments(identity);
    lblCreated->setText(tr("Created") + QStringLiteral(": ") + TimeText(identity->GetCreatedAt()));
    lblModified->setText(tr("Last modified on") + QStringLiteral(": ") + TimeText(identity->GetUpdatedAt()));
}

// --- TFrmIdentityEdit

namespace {

TQlEdit* MakeEdit(const char* name) {
    auto* edit = new TQlTntEdit;
    edit->setObjectName(QLatin1String(name));
    return edit;
}

QComboBox* MakeList(const char* name) {
    auto* combo = new QComboBox;
    combo->setObjectName(QLatin1String(name));
    combo->setEditable(false);
    return combo;
}

QGroupBox* MakeGroup(const QString& caption, const char* name, QWidget* parent) {
    auto* group = new QGroupBox(caption, parent);
    group->setObjectName(QLatin1String(name));
    auto* form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setContentsMargins(8, 8, 8, 8);
    form->setVerticalSpacing(4);
    return group;
}

QFormLayout* Form(QGroupBox* group) {
    return static_cast<QFormLayout*>(group->layout());
}

// An integer from an edit; 0 when it holds no number.
int Number(const TQlEdit* edit) {
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok);
    return ok ? value : 0;
}

}  // namespace

TFrmIdentityEdit::TFrmIdentityEdit(TQlFormServices services, QWidget* owner)
    : TFrmEditBase(services.Dialogs, owner) {
    setObjectName(QStringLiteral("TFrmIdentityEdit"));
    setWindowTitle(tr("Identity"));
    setSizeGripEnabled(true);
    // The base's controls follow their anchors to the larger design size.
    // The buttons keep their distance to the bottom as the base lays them out.
    const int buttonGap = kDesignClientHeight - btnOK->geometry().bottom() - 1;
    m_scrollBottomGap = kDesignClientHeight - btnOK->geometry().top() + kIdentityMargin;
    resize(kClientWidth, kClientHeight);

    SB = new QScrollArea(this);
    SB->setObjectName(QStringLiteral("SB"));
    SB->setFrameShape(QFrame::NoFrame);
    SB->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SB->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    SB->setWidgetResizable(false);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("SBContent"));
    SB->setWidget(content);
    // Laid out on every resize of the dialog: it may shrink to nothing, which
    // anchors could not undo.
    PlaceTitleAndScrollBox();

    gbIdentification = MakeGroup(tr(" Identification "), "gbIdentification", content);
    QFormLayout* form = Form(gbIdentification);
    form->addRow(tr("First Name:"), edtFirstName = MakeEdit("edtFirstName"));
    form->addRow(tr("Initial:"), edtInitial = MakeEdit("edtInitial"));
    form->addRow(tr("Last Name:"), edtLastName = MakeEdit("edtLastName"));
    cboSex = MakeList("cboSex");
    // The stored texts do not follow the language shown.
    cboSex->addItem(tr("Male"), QStringLiteral("male"));
    cboSex->addItem(tr("Female"), QStringLiteral("female"));
    form->addRow(tr("Sex:"), cboSex);
    auto* birth = new QWidget;
    auto* birthRow = new QHBoxLayout(birth);
    birthRow->setContentsMargins(0, 0, 0, 0);
    edtBirthDay = MakeEdit("edtBirthDay");
    edtBirthDay->setMaxLength(2);
    edtBirthDay->setFixedWidth(36);
    cboBirthMonth = MakeList("cboBirthMonth");
    for (const char* month : kMonths)
        cboBirthMonth->addItem(tr(month));
    edtBirthYear = MakeEdit("edtBirthYear");
    edtBirthYear->setMaxLength(4);
    edtBirthYear->setFixedWidth(52);
    birthRow->addWidget(edtBirthDay);
    birthRow->addWidget(cboBirthMonth, 1);
    birthRow->addWidget(edtBirthYear);
    form->addRow(tr("Birth Date:"), birth);
    form->addRow(tr("Occupation:"), edtOccupation = MakeEdit("edtOccupation"));
    form->addRow(tr("Company:"), edtCompany = MakeEdit("edtCompany"));
    form->addRow(tr("Department:"), edtDepartment = MakeEdit("edtDepartment"));
    form->addRow(tr("Job Title:"), edtJobTitle = MakeEdit("edtJobTitle"));

    gbAddress = MakeGroup(tr(" Address "), "gbAddress", content);
    form = Form(gbAddress);
    cboCountry = MakeList("cboCountry");
    form->addRow(tr("Country:"), cboCountry);
    form->addRow(tr("State/Province:"), edtState = MakeEdit("edtState"));
    form->addRow(tr("Address Line 1:"), edtAddress1 = MakeEdit("edtAddress1"));
    form->addRow(tr("Address Line 2:"), edtAddress2 = MakeEdit("edtAddress2"));
    form->addRow(tr("City/Town/Suburb:"), edtCity = MakeEdit("edtCity"));
    form->addRow(tr("Zip/Postal Code:"), edtZip = MakeEdit("edtZip"));

    gbPhone = MakeGroup(tr(" Telephone "), "gbPhone", content);
    form = Form(gbPhone);
    const auto phoneRow = [form](const QString& caption, const char* name, TPhoneEdits& edits) {
        static const char* const parts[4] = {"Country", "Area", "Exchange", "Local"};
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(4);
        for (int i = 0; i < 4; ++i) {
            edits[i] = MakeEdit((std::string(name) + parts[i]).c_str());
            line->addWidget(edits[i], i == 3 ? 3 : (i == 0 ? 1 : 2));
        }
        form->addRow(caption, row);
    };
    phoneRow(tr("Default:"), "edtDefaultPhone", edtDefaultPhone);
    phoneRow(tr("Home:"), "edtHomePhone", edtHomePhone);
    phoneRow(tr("Cell:"), "edtCellPhone", edtCellPhone);
    phoneRow(tr("Business:"), "edtBusinessPhone", edtBusinessPhone);

    gbDetails = MakeGroup(tr(" Internet Details "), "gbDetails", content);
    form = Form(gbDetails);
    form->addRow(tr("Username:"), edtUsername = MakeEdit("edtUsername"));
    form->addRow(tr("Reminder Question:"), edtReminderQuestion = MakeEdit("edtReminderQuestion"));
    form->addRow(tr("Reminder Answer:"), edtReminderAnswer = MakeEdit("edtReminderAnswer"));
    // The answer opens the account as a password does: concealed like one,
    // shown while it is being typed.
    edtReminderAnswer->SetPasswordChar(true);
    edtReminderAnswer->SetMasked(Concealed());
    edtReminderAnswer->SetRevealWhileTyping(true);
    form->addRow(tr("Email:"), edtEmail = MakeEdit("edtEmail"));
    form->addRow(tr("Website:"), edtWebsite = MakeEdit("edtWebsite"));
    form->addRow(tr("ICQ:"), edtICQ = MakeEdit("edtICQ"));
    form->addRow(tr("Skype:"), edtSkype = MakeEdit("edtSkype"));
    form->addRow(tr("AOL/AIM:"), edtAIM = MakeEdit("edtAIM"));
    form->addRow(tr("Yahoo:"), edtYahoo = MakeEdit("edtYahoo"));
    form->addRow(tr("MSN:"), edtMSN = MakeEdit("edtMSN"));
    form->addRow(tr("Forum Signature:"), edtForumSignature = MakeEdit("edtForumSignature"));

    // Two columns at design: left at 8, right at 392, each 368 wide.
    const auto place = [](QGroupBox* group, int x, int y) {
        group->setGeometry(x, y, kGroupWidth, group->sizeHint().height());
        return y + group->height() + kIdentityMargin;
    };
    place(gbAddress, kIdentityMargin, place(gbIdentification, kIdentityMargin, kIdentityMargin));
    place(gbDetails, 392, place(gbPhone, 392, kIdentityMargin));

    // The countries, in the table's order.
    cboCountry->setUpdatesEnabled(false);
    for (int i = 0; i < m_countries.Count(); ++i)
        cboCountry->addItem(m_countries.Name(i));
    cboCountry->setUpdatesEnabled(true);

    // The scroll box may shrink to nothing; title and buttons stay.
    setMinimumWidth(kMinWidth);
    setMaximumHeight(kClientHeight);
    setMinimumHeight(kScrollTop + btnOK->height() + kIdentityMargin + buttonGap);

    SB->installEventFilter(this);
    setTabOrder(edtTitle, edtFirstName);
    BuildBindings();
    ClearControls();
    ArrangeColumns();
}

TFrmIdentityEdit::~TFrmIdentityEdit() = default;

TItemClassTest TFrmIdentityEdit::ItemClass() const {
    return IsItemOf<TQlIdentity>;
}

void TFrmIdentityEdit::PlaceTitleAndScrollBox() {
    // The title is as wide as the dialog allows, its right edge 8 px from the border.
    edtTitle->resize(qMax(0, width() - edtTitle->x() - kIdentityMargin), edtTitle->height());
    SB->setGeometry(0, kScrollTop, width(), qMax(0, height() - m_scrollBottomGap - kScrollTop));
}

void TFrmIdentityEdit::resizeEvent(QResizeEvent* event) {
    TFrmEditBase::resizeEvent(event);
    PlaceTitleAndScrollBox();
}

bool TFrmIdentityEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == SB && event->type() == QEvent::Resize)
        ArrangeColumns();
    return TFrmEditBase::eventFilter(watched, event);
}

void TFrmIdentityEdit::ArrangeColumns() {
    QWidget* content = SB->widget();
    const QList<QGroupBox*> groups = {gbIdentification, gbAddress, gbPhone, gbDetails};
    int bottom = 0;
    for (QGroupBox* group : groups)
        bottom = qMax(bottom, group->geometry().bottom() + 1);
    const bool scrollBar = bottom > SB->height();
    const int w = scrollBar ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, SB) : 0;
    const int client = width();
    const int column = qMax(0, (client - kIdentityMargin - w - 3 * kIdentityMargin) / 2);
    const int right = qMax(10, client - kIdentityMargin - w - column);
    for (QGroupBox* group : groups) {
        group->resize(column, group->height());
        if (group->x() > kIdentityMargin)
            group->move(right, group->y());
    }
    content->resize(qMax(0, SB->width() - w), bottom + kIdentityMargin);
}

// The table of what the dialog shows and stores. Each value is stored only
// when the dialog holds something other than the item.
void TFrmIdentityEdit::BuildBindings() {
    using TGetWide = std::u16string (TQlIdentity::*)() const;
    using TSetWide = void (TQlIdentity::*)(const std::u16string&);
    using TGet8 = std::string (TQlIdentity::*)() const;
    using TSet8 = void (TQlIdentity::*)(const std::string&);
    using TGetPhone = TQlPhone (TQlIdentity::*)() const;
    using TSetPhone = void (TQlIdentity::*)(const TQlPhone&);

    const auto wide = [this](TQlEdit* edit, TGetWide get, TSetWide set) {
        m_bindings.push_back({[edit, get](const TQlIdentity& item) {
                                  const SecretU16 value((item.*get)());
                                  edit->setText(ToQStringReadingBom(value.Get()));
                              },
                              [edit, get, set](TQlIdentity& item) {
                                  const SecretU16 value(edit->text().toStdU16String());
                                  const SecretU16 stored((item.*get)());
                                  if (value.Get() != stored.Get())
                                      (item.*set)(value.Get());
                              }});
    };
    const auto narrow = [this](TQlEdit* edit, TGet8 get, TSet8 set) {
        m_bindings.push_back(
            {[edit, get](const TQlIdentity& item) { edit->setText(ToQString((item.*get)())); },
             [edit, get, set](TQlIdentity& item) {
                 const std::string value = edit->text().toStdString();
                 if (value != (item.*get)())
                     (item.*set)(value);
             }});
    };
    const auto phone = [this](const TPhoneEdits& edits, TGetPhone get, TSetPhone set) {
        m_bindings.push_back({[edits, get](const TQlIdentity& item) {
                                  const TQlPhone value = (item.*get)();
                                  edits[0]->setText(ToQString(value.Country));
                                  edits[1]->setText(ToQString(value.Area));
                                  edits[2]->setText(ToQString(value.Exchange));
                                  edits[3]->setText(ToQString(value.Local));
                              },
                              [edits, get, set](TQlIdentity& item) {
                                  const TQlPhone value{
                                      edits[0]->text().toStdString(), edits[1]->text().toStdString(),
                                      edits[2]->text().toStdString(), edits[3]->text().toStdString()};
                                  if (!(value == (item.*get)()))
                                      (item.*set)(value);
                              }});
    };
    const auto messenger = [this](TQlEdit* edit, int kind) {
        m_bindings.push_back({[edit, kind](const TQlIdentity& item) {
                                  SecretU16 value;
                                  item.GetMessenger(kind, value.Edit());
                                  edit->setText(ToQStringReadingBom(value.Get()));
                              },
                              [edit, kind](TQlIdentity& item) {
                                  const SecretU16 value(edit->text().toStdU16String());
                                  SecretU16 stored;
                                  item.GetMessenger(kind, stored.Edit());
                                  if (value.Get() != stored.Get())
                                      item.SetMessenger(kind, value.Get());
                              }});
    };

    wide(edtFirstName, &TQlIdentity::GetFirstName, &TQlIdentity::SetFirstName);
    wide(edtInitial, &TQlIdentity::GetInitial, &TQlIdentity::SetInitial);
    wide(edtLastName, &TQlIdentity::GetLastName, &TQlIdentity::SetLastName);
    // Sex: the list's entry matching the stored text whatever its case; stored
    // in lower case, and only when an entry is chosen.
    m_bindings.push_back({[this](const TQlIdentity& item) {
                              const QString stored = ToQString(item.GetSex());
                              int index = -1;
                              for (int i = 0; i < cboSex->count(); ++i)
                                  if (SameTextUnicodeFolded(cboSex->itemData(i).toString(), stored))
                                      index = i;
                              cboSex->setCurrentIndex(index);
                          },
                          [this](TQlIdentity& item) {
                              if (cboSex->currentIndex() < 0)
                                  return;
                              const QString value = cboSex->currentData().toString();
                              if (!SameTextUnicodeFolded(value, ToQString(item.GetSex())))
                                  item.SetSex(value.toStdString());
                          }});
    // Birth date: only a real date replaces the stored one.
    m_bindings.push_back({[this](const TQlIdentity& item) {
                              const QDate date = item.GetBirthDate();
                              if (date.isValid()) {
                                  edtBirthDay->setText(QString::number(date.day()));
                                  cboBirthMonth->setCurrentIndex(date.month() - 1);
                                  edtBirthYear->setText(QString::number(date.year()));
                              } else {
                                  edtBirthDay->clear();
                                  cboBirthMonth->setCurrentIndex(-1);
                                  edtBirthYear->clear();
                              }
                          },
                          [this](TQlIdentity& item) {
                              const int year = Number(edtBirthYear);
                              const int month = cboBirthMonth->currentIndex() + 1;
                              const int day = Number(edtBirthDay);
                              if (!QDate::isValid(year, month, day))
                                  return;
                              const QDate date(year, month, day);
                              if (date != item.GetBirthDate())
                                  item.SetBirthDate(date);
                          }});
    wide(edtOccupation, &TQlIdentity::GetOccupation, &TQlIdentity::SetOccupation);
    wide(edtCompany, &TQlIdentity::GetCompany, &TQlIdentity::SetCompany);
    wide(edtDepartment, &TQlIdentity::GetDepartment, &TQlIdentity::SetDepartment);
    wide(edtJobTitle, &TQlIdentity::GetJobTitle, &TQlIdentity::SetJobTitle);
    // Country: a code that is not in the table shows nothing and stays.
    m_bindings.push_back({[this](const TQlIdentity& item) {
                              cboCountry->setCurrentIndex(m_countries.IndexOf(item.GetCountry()));
                          },
                          [this](TQlIdentity& item) {
                              const int index = cboCountry->currentIndex();
                              if (index < 0 || index >= m_countries.Count())
                                  return;
                              const QString code = m_countries.Code(index);
                              if (!SameTextUnicodeFolded(code, ToQString(item.GetCountry())))
                                  item.SetCountry(code.toStdString());
                          }});
    wide(edtState, &TQlIdentity::GetState, &TQlIdentity::SetState);
    wide(edtAddress1, &TQlIdentity::GetAddress1, &TQlIdentity::SetAddress1);
    wide(edtAddress2, &TQlIdentity::GetAddress2, &TQlIdentity::SetAddress2);
    wide(edtCity, &TQlIdentity::GetCity, &TQlIdentity::SetCity);
    narrow(edtZip, &TQlIdentity::GetZip, &TQlIdentity::SetZip);
    phone(edtDefaultPhone, &TQlIdentity::GetDefaultPhone, &TQlIdentity::SetDefaultPhone);
    phone(edtHomePhone, &TQlIdentity::GetHomePhone, &TQlIdentity::SetHomePhone);
    phone(edtCellPhone, &TQlIdentity::GetCellPhone, &TQlIdentity::SetCellPhone);
    phone(edtBusinessPhone, &TQlIdentity::GetBusinessPhone, &TQlIdentity::SetBusinessPhone);
    wide(edtUsername, &TQlIdentity::GetUsername, &TQlIdentity::SetUsername);
    wide(edtReminderQuestion, &TQlIdentity::GetReminderQuestion, &TQlIdentity::SetReminderQuestion);
    wide(edtReminderAnswer, &TQlIdentity::GetReminderAnswer, &TQlIdentity::SetReminderAnswer);
    narrow(edtEmail, &TQlIdentity::GetEmail, &TQlIdentity::SetEmail);
    narrow(edtWebsite, &TQlIdentity::GetWebsite, &TQlIdentity::SetWebsite);
    messenger(edtICQ, mkICQ);
    messenger(edtSkype, mkSkype);
    messenger(edtAIM, mkAIM);
    messenger(edtYahoo, mkYahoo);
    messenger(edtMSN, mkMSN);
    wide(edtForumSignature, &TQlIdentity::GetForumSignature, &TQlIdentity::SetForumSignature);
}

void TFrmIdentityEdit::ClearControls() {
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        if (edit != edtTitle)
            edit->clear();
    for (QComboBox* combo : {cboSex, cboBirthMonth, cboCountry})
        combo->setCurrentIndex(-1);
}

void TFrmIdentityEdit::LoadItem(TQlItem* item) {
    auto* identity = dynamic_cast<TQlIdentity*>(item);
    if (!item) {
        TFrmEditBase::LoadItem(item);
        ClearControls();
        return;
    }
    TSecureContents secure(*item);
    TFrmEditBase::LoadItem(item);
    if (!identity) {
        ClearControls();
        return;
    }
    for (const TBinding& binding : m_bindings)
        binding.load(*identity);
}

void TFrmIdentityEdit::SaveItem() {
    TQlItem* item = Item();
    if (!item)
        return;
    auto* identity = dynamic_cast<TQlIdentity*>(item);
    TQlItemUpdate update(*item);
    TFrmEditBase::SaveItem();
    if (identity)
        for (const TBinding& binding : m_bindings)
            binding.save(*identity);
    update.Commit();
}

// --- A new identity

std::string NewIdentity(TQlFormServices services, QWidget* owner, TKeychain& keychain,
                        TQlCategories& categories, const std::string& folderUuid) {
    TFrmIdentityEdit dialog(services, owner);
    TQlSystemCategory& category = categories.GetIdentities();
    const TItemFactoryMaker make = [&] {
        return std::make_unique<TQlItemFactory>(keychain, folderUuid, std::string(), u"New Identity",
                                                "identities.Identity", category);
    };
    return RunNewItemDialog(dialog, keychain, make, [&dialog](TQlItem* item) {
        // A replacement item after a failed store: the dialog keeps what the
        // user entered and takes the new item.
        QList<QPair<QLineEdit*, QString>> texts;
        for (QLineEdit* edit : dialog.findChildren<QLineEdit*>())
            texts.append({edit, edit->text()});
        QList<QPair<QComboBox*, int>> lists;
        for (QComboBox* combo : dialog.findChildren<QComboBox*>())
            lists.append({combo, combo->currentIndex()});
        dialog.LoadItem(item);
        for (const auto& [edit, text] : texts)
            edit->setText(text);
        for (const auto& [combo, index] : lists)
            combo->setCurrentIndex(index);
    });
}

}  // namespace quillet
