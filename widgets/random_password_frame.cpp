/*
 * Builds the random password panel and keeps its options, the stored settings and the shown
 * password in step. Each slider or check box change goes to TakeOption, which keeps the new value,
 * shows it on its control, stores it and makes a new password; Refresh makes one too. Generate
 * writes the password into the edit, and the edit's change scores it on the strength bar and names
 * its strength before OnGenerated is called. A click on the Advanced group box's title strip opens
 * or closes the box through btnAdvanced, and that choice is stored as well.
 */
#include "widgets/random_password_frame.h"

#include <string>

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>

#include "platform/crypt2.h"
#include "vault/app/settings.h"
#include "vault/crypt/password_generator.h"
#include "vault/ui/clipboard.h"
#include "vault/ui/images.h"
#include "vault/ui/progress_bar.h"

namespace quillet {
namespace {

constexpr int kFrameWidth = 384;
constexpr int kFrameHeight = 225;

QSlider* MakeSlider(QWidget* parent, const char* name, int min, int max, QRect geometry) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::fromLatin1(name));
    slider->setRange(min, max);
    // A page step of 1 makes a click on the track move the thumb one position.
    slider->setPageStep(1);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setGeometry(geometry);
    // The position shows in a tip above the thumb while it moves.
    QObject::connect(slider, &QSlider::sliderMoved, slider, [slider](int value) {
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = value;
        option.sliderValue = value;
        // The style is asked where the handle sits at the dragged position, and the tip is shown
        // centred on it, 24 pixels above its top.
        const QRect thumb =
            slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        QToolTip::showText(slider->mapToGlobal(QPoint(thumb.center().x(), thumb.top() - 24)),
                           QString::number(value), slider);
    });
    return slider;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    return label;
}

// An option shown on its control without the control's change signal coming back.
void ShowOption(QSlider* slider, int value) {
    if (slider->value() != value) {
        const QSignalBlocker block(slider);
        slider->setValue(value);
    }
}

void ShowOption(QCheckBox* box, bool value) {
    if (box->isChecked() != value) {
        const QSignalBlocker block(box);
        box->setChecked(value);
    }
}

}  // namespace

TFrmRandomPassword::TFrmRandomPassword(TQlSettings& settings, TQlClipboard& clipboard, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_clipboard(clipboard) {
    setObjectName(QStringLiteral("FrmRandomPassword"));
    MarkAsFrame(this);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    resize(kFrameWidth, kFrameHeight);

    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setGeometry(8, 8, 340, 22);
    edtPassword->setAlignment(Qt::AlignHCenter);

    btnRefresh = new QToolButton(this);
    btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    btnRefresh->setGeometry(354, 8, 22, 22);
    btnRefresh->setAutoRaise(true);
    btnRefresh->setToolTip(QStringLiteral("Refresh"));
    btnRefresh->setIcon(QPixmap::fromImage(LoadPngResource(QStringLiteral("refresh"))));

    lblStrength = MakeLabel(this, "lblStrength", QStringLiteral("Strength:"), QRect(8, 41, 60, 14));
    pbStrength = new QProgressBar(this);
    pbStrength->setObjectName(QStringLiteral("pbStrength"));
    pbStrength->setGeometry(70, 39, 154, 18);
    pbStrength->setRange(0, 100);
    pbStrength->setTextVisible(false);
    pnlDescription = new QLabel(this);
    pnlDescription->setObjectName(QStringLiteral("pnlDescription"));
    pnlDescription->setGeometry(228, 39, 80, 18);
    pnlDescription->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pnlDescription->setAlignment(Qt::AlignCenter);
    btnCopy = new QToolButton(this);
    btnCopy->setObjectName(QStringLiteral("btnCopy"));
    btnCopy->setGeometry(314, 37, 62, 22);
    btnCopy->setAutoRaise(true);
    btnCopy->setText(QStringLiteral("Copy"));
    btnCopy->setToolTip(QStringLiteral("Copy to Clipboard"));
    btnCopy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnCopy->setIcon(QPixmap::fromImage(LoadPngResource(QStringLiteral("Copy"))));

    lblLength = MakeLabel(this, "lblLength", QStringLiteral("&Length:"), QRect(8, 72, 60, 14));
    tbLength = MakeSlider(this, "tbLength", 1, 50, QRect(66, 66, 276, 26));
    lblLength->setBuddy(tbLength);
    lblPosition = MakeLabel(this, "lblPosition", QString(), QRect(344, 72, 32, 14));
    lblPosition->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // The title's leading spaces leave room for btnAdvanced, which is placed at 11,0 over the
    // title.
    gbAdvanced = new QGroupBox(QStringLiteral("        Advanced Options "), this);
    gbAdvanced->setObjectName(QStringLiteral("gbAdvanced"));
    gbAdvanced->setGeometry(8, 98, 368, 121);
    btnAdvanced = new TQlSpeedButton(gbAdvanced);
    btnAdvanced->setObjectName(QStringLiteral("btnAdvanced"));
    btnAdvanced->setGeometry(11, 0, 17, 17);
    lblDigits = MakeLabel(gbAdvanced, "lblDigits", QStringLiteral("&Digits:"), QRect(12, 28, 56, 14));
    tbDigits = MakeSlider(gbAdvanced, "tbDigits", 0, 10, QRect(70, 22, 254, 26));
    lblDigits->setBuddy(tbDigits);
    lblDigitsValue = MakeLabel(gbAdvanced, "lblDigitsValue", QString(), QRect(326, 28, 30, 14));
    lblSymbols = MakeLabel(gbAdvanced, "lblSymbols", QStringLiteral("&Symbols:"), QRect(12, 58, 56, 14));
    tbSymbols = MakeSlider(gbAdvanced, "tbSymbols", 0, 10, QRect(70, 52, 254, 26));
    lblSymbols->setBuddy(tbSymbols);
    lblSymbolsValue = MakeLabel(gbAdvanced, "lblSymbolsValue", QString(), QRect(326, 58, 30, 14));
    for (QLabel* value : {lblDigitsValue, lblSymbolsValue})
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    chkAvoidAmbiguous = new QCheckBox(QStringLiteral("Avoid &ambiguous characters"), gbAdvanced);
    chkAvoidAmbiguous->setObjectName(QStringLiteral("chkAvoidAmbiguous"));
    chkAvoidAmbiguous->setGeometry(12, 80, 240, 18);
    chkAllowRepeats = new QCheckBox(QStringLiteral("Allow characters to &repeat"), gbAdvanced);
    chkAllowRepeats->setObjectName(QStringLiteral("chkAllowRepeats"));
    chkAllowRepeats->setGeometry(12, 99, 240, 18);
    chkAllowRepeats->setChecked(true);
    // These run before the change signals are connected, so they move the sliders without taking
    // any option.
    tbLength->setValue(m_length);
    tbDigits->setValue(m_digits);

    // Refresh passes itself, not the edit, so Generate makes a new password.
    connect(btnRefresh, &QToolButton::clicked, this, [this] { Generate(btnRefresh); });
    // Typing in the edit, or Generate setting its text, only rescores the text shown.
    connect(edtPassword, &QLineEdit::textChanged, this, [this] { Generate(edtPassword); });
    connect(btnCopy, &QToolButton::clicked, this, [this] {
        const QString text = edtPassword->text();
        // The edit's UTF-16 units go to the clipboard as a view of length text.size().
        m_clipboard.CopyText(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                 static_cast<size_t>(text.size())));
    });
    connect(tbLength, &QSlider::valueChanged, this, &TFrmRandomPassword::SetLength);
    connect(tbDigits, &QSlider::valueChanged, this, &TFrmRandomPassword::SetDigits);
    connect(tbSymbols, &QSlider::valueChanged, this, &TFrmRandomPassword::SetSymbols);
    connect(chkAvoidAmbiguous, &QCheckBox::toggled, this, &TFrmRandomPassword::SetAvoidAmbiguous);
    connect(chkAllowRepeats, &QCheckBox::toggled, this, &TFrmRandomPassword::SetAllowRepeats);

    // The options are stored first, so the controls' change signals find nothing
    // changed; a stored value outside a slider's range comes back clamped and is
    // written back as such.
    m_length = m_settings.Get(setting::GenerateLength);
    m_digits = m_settings.Get(setting::GenerateDigits);
    m_symbols = m_settings.Get(setting::GenerateSymbols);
    m_avoidAmbiguous = m_settings.Get(setting::AvoidAmbiguous);
    m_allowRepeats = m_settings.Get(setting::AllowRepeats);
    // Example: a stored length of 80 shows as 50, so SetLength(50) differs from m_length, stores
    // 50 and makes a password with that length.
    tbLength->setValue(m_length);
    tbDigits->setValue(m_digits);
    tbSymbols->setValue(m_symbols);
    chkAvoidAmbiguous->setChecked(m_avoidAmbiguous);
    chkAllowRepeats->setChecked(m_allowRepeats);
    // Needed for the value labels: with no value clamped, no TakeOption runs to show them.
    ShowValues();

    btnAdvanced->SetGroupBox(gbAdvanced);
    btnAdvanced->OnChange = [this](TQlSpeedButton*) { AdvancedChanged(); };
    // The filter turns a click on the group box's title strip into a toggle of btnAdvanced.
    gbAdvanced->installEventFilter(this);
}

void TFrmRandomPassword::ShowValues() {
    // The labels show the kept option values, which match the sliders once TakeOption has run.
    lblPosition->setText(QString::number(m_length));
    lblDigitsValue->setText(QString::number(m_digits));
    lblSymbolsValue->setText(QString::number(m_symbols));
}

void TFrmRandomPassword::Generate(QObject* sender) {
    ShowValues();
    if (sender != edtPassword) {
        // The edit's change runs this again with the edit as sender, which scores the new text.
        edtPassword->setText(QString::fromStdString(
            GeneratePassword(m_length, m_digits, m_symbols, m_avoidAmbiguous, m_allowRepeats)));
    }
    // The strength is scored on a UTF-8 copy of the edit's text, held in a SecretUtf8, and set on
    // the 0 to 100 bar.
    SetStrengthBar(pbStrength, GetPasswordStrength(
                                   platform::crypt2::SecretUtf8(edtPassword->text().toStdString()).Get()));
    // The description is named from the bar's value, after SetStrengthBar has set it.
    pnlDescription->setText(QString::fromStdString(GetStrengthName(pbStrength->value())));
    if (OnGenerated)
        OnGenerated(this);
}

template <typename Control, typename Value>
void TFrmRandomPassword::TakeOption(Value& option, Control* control, TQlSetting<Value> setting, Value value) {
    // An unchanged value stops here, so the constructor's setValue calls with the stored values
    // neither store nor generate anything.
    if (value == option)
        return;
    option = value;
    // Needed when the value is set from code; when it comes from the control, the control already
    // shows it.
    ShowOption(control, value);
    m_settings.Set(setting, value);
    // Called with the frame as sender, so a new password is made with the new options. Example:
    // dragging the length from 12 to 13 stores 13 and asks for a password of length 13.
    Generate(this);
}

void TFrmRandomPassword::SetLength(int value) {
    TakeOption(m_length, tbLength, setting::GenerateLength, value);
}

void TFrmRandomPassword::SetDigits(int value) {
    TakeOption(m_digits, tbDigits, setting::GenerateDigits, value);
}

void TFrmRandomPassword::SetSymbols(int value) {
    TakeOption(m_symbols, tbSymbols, setting::GenerateSymbols, value);
}

void TFrmRandomPassword::SetAvoidAmbiguous(bool value) {
    TakeOption(m_avoidAmbiguous, chkAvoidAmbiguous, setting::AvoidAmbiguous, value);
}

void TFrmRandomPassword::SetAllowRepeats(bool value) {
    TakeOption(m_allowRepeats, chkAllowRepeats, setting::AllowRepeats, value);
}

void TFrmRandomPassword::AdvancedChanged() {
    // Stores true while the group box is open, that is, while the button is not collapsed.
    m_settings.Set(setting::AdvancedOpts, !btnAdvanced->IsCollapsed());
    emit AdvancedToggled();
}

bool TFrmRandomPassword::eventFilter(QObject* watched, QEvent* event) {
    if (watched == gbAdvanced) {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
                // Only a strip as tall as btnAdvanced, across the box's full width, counts: with
                // the 17-pixel button, a click at y 10 toggles and one at y 20 goes on to the box.
                if (QRect(0, 0, gbAdvanced->width(), btnAdvanced->height()).contains(pos)) {
                    gbAdvanced->unsetCursor();
                    btnAdvanced->SetCollapsed(!btnAdvanced->IsCollapsed());
                    // The press is swallowed so the box itself does not get it.
                    return true;
                }
                break;
            }
            case QEvent::Enter:
                // The hand cursor shows only while the box is collapsed, and the click above
                // clears it.
                if (btnAdvanced->IsCollapsed())
                    gbAdvanced->setCursor(Qt::PointingHandCursor);
                break;
            case QEvent::Leave:
                gbAdvanced->unsetCursor();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quillet
