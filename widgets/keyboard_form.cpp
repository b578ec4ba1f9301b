/*
 * Builds and runs the on-screen keyboard. The constructor lays out the 46 keys row by row from
 * kLayout, each row set half a key further in, with the space bar centred below. Both the captions
 * and the characters typed come from KeyChar, which reads Shift and Caps Lock from the shared key
 * state. The keyboard follows one target edit at a time through an event filter on it, and
 * TQlOnScreenKeyboard makes the keyboard on the first Show and rebinds it through Bind on each one
 * after.
 */
#include "widgets/keyboard_form.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "platform/key_state.h"

namespace quillet {
namespace {

constexpr int kMargin = 6;
constexpr int kKeyWidth = 23;
constexpr int kKeyHeight = 22;
constexpr int kSpaceWidth = 150;

struct TKeyLayout {
    char unshifted;
    char shifted;
    int row;
};

// Unshifted and shifted character and row of each key, in key order.
constexpr TKeyLayout kLayout[TFrmKeyboard::kKeyCount] = {
    {'1', '!', 0},  {'2', '@', 0}, {'3', '#', 0}, {'4', '$', 0}, {'5', '%', 0}, {'6', '^', 0}, {'7', '&', 0},
    {'8', '*', 0},  {'9', '(', 0}, {'0', ')', 0}, {'-', '_', 0}, {'=', '+', 0}, {'q', 'Q', 1}, {'w', 'W', 1},
    {'e', 'E', 1},  {'r', 'R', 1}, {'t', 'T', 1}, {'y', 'Y', 1}, {'u', 'U', 1}, {'i', 'I', 1}, {'o', 'O', 1},
    {'p', 'P', 1},  {'[', '{', 1}, {']', '}', 1}, {'a', 'A', 2}, {'s', 'S', 2}, {'d', 'D', 2}, {'f', 'F', 2},
    {'g', 'G', 2},  {'h', 'H', 2}, {'j', 'J', 2}, {'k', 'K', 2}, {'l', 'L', 2}, {';', ':', 2}, {'\'', '"', 2},
    {'\\', '|', 2}, {'z', 'Z', 3}, {'x', 'X', 3}, {'c', 'C', 3}, {'v', 'V', 3}, {'b', 'B', 3}, {'n', 'N', 3},
    {'m', 'M', 3},  {',', '<', 3}, {'.', '>', 3}, {'/', '?', 3},
};

Qt::WindowFlags FlagsFor(TFormStyle style) {
    // A tool window that never takes the focus: the target edit keeps it.
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
    if (style == TFormStyle::StayOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

}  // namespace

// Starts with the Normal flags, which match m_style's starting value, so a first Bind with Normal
// leaves the window flags alone. With no key state given, one comes from platform::CreateKeyState.
TFrmKeyboard::TFrmKeyboard(std::shared_ptr<platform::KeyState> keys)
    : QWidget(nullptr, FlagsFor(TFormStyle::Normal)),
      m_keyState(keys ? std::move(keys) : platform::CreateKeyState()) {
    setObjectName(QStringLiteral("FrmKeyboard"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);

    m_bevel = new QFrame(this);
    m_bevel->setObjectName(QStringLiteral("Bevel1"));
    m_bevel->setFrameStyle(QFrame::Panel | QFrame::Raised);

    int top = kMargin, left = kMargin, clientWidth = 0, clientHeight = 0;
    for (int i = 0; i < kKeyCount; ++i) {
        auto* key = new QToolButton(this);
        key->setObjectName(QStringLiteral("Key%1").arg(i + 1));
        key->setProperty("tag", i + 1);
        key->setGeometry(left, top, kKeyWidth, kKeyHeight);
        key->setFocusPolicy(Qt::NoFocus);
        connect(key, &QToolButton::clicked, this, [this, i] { KeyClick(i + 1); });
        m_keys.push_back(key);
        left += kKeyWidth;
        // At a row's last key, the row's right edge plus the margin becomes the width, and the
        // next row starts one key lower. Example: row 0 ends at 6 + 12 × 23 = 282 for a width of
        // 288, row 1 starts at 11 + 6 = 17, and row 2 starts at 28 and ends at 304, which sets the
        // final width of 310.
        if (i < kKeyCount - 1 && kLayout[i + 1].row > kLayout[i].row) {
            clientWidth = left + kMargin;
            top += kKeyHeight;
            clientHeight = top + kKeyHeight;
            // Each row starts half a key further in than the row above.
            left = (kKeyWidth / 2) * kLayout[i + 1].row + kMargin;
        }
    }
    btnSpace = new QToolButton(this);
    btnSpace->setObjectName(QStringLiteral("btnSpace"));
    btnSpace->setProperty("tag", 0);
    btnSpace->setFocusPolicy(Qt::NoFocus);
    // Centred under the last row: with the width of 310, the 150-pixel bar starts at 80, at top 72
    // + 22 = 94.
    btnSpace->setGeometry((clientWidth - kSpaceWidth) / 2, top + kKeyHeight, kSpaceWidth, kKeyHeight);
    connect(btnSpace, &QToolButton::clicked, this, &TFrmKeyboard::SpaceClick);
    // The space bar's row plus the bottom margin: 94 + 22 + 6 makes a form 310 by 122.
    clientHeight += kKeyHeight + kMargin;
    setFixedSize(clientWidth, clientHeight);
    UpdateCaptions();
}

TFrmKeyboard::~TFrmKeyboard() {
    if (m_target)
        m_target->removeEventFilter(this);
}

QToolButton* TFrmKeyboard::Key(int tag) const {
    return tag >= 1 && tag <= kKeyCount ? m_keys[static_cast<size_t>(tag - 1)] : nullptr;
}

QChar TFrmKeyboard::KeyChar(int index) const {
    if (index < 0 || index >= kKeyCount)
        return QChar(0);
    platform::KeyState& state = *m_keyState;
    // Caps Lock shifts every key, digits and punctuation too; Shift undoes it.
    const bool shifted = state.ShiftDown() != state.CapsLockOn();
    // Example: with Caps Lock on and Shift up, key 0 types '!'; with both, it types '1'.
    return QLatin1Char(shifted ? kLayout[index].shifted : kLayout[index].unshifted);
}

void TFrmKeyboard::UpdateCaptions() {
    for (int i = 0; i < kKeyCount; ++i) {
        const QChar c = KeyChar(i);
        // A lone "&" would be taken for a mnemonic.
        m_keys[static_cast<size_t>(i)]->setText(c == QLatin1Char('&') ? QStringLiteral("&&") : QString(c));
    }
}

void TFrmKeyboard::SetFormStyle(TFormStyle style) {
    if (style == m_style)
        return;
    m_style = style;
    const bool visible = isVisible();
    // Changing the flags hides a window, so one that was showing is shown again.
    setWindowFlags(FlagsFor(style));
    if (visible)
        show();
}

void TFrmKeyboard::SetDefaultButton(QPushButton* button) {
    if (m_defaultCopy) {
        // The old copy's row comes off first, so repeated calls do not keep growing the form.
        setFixedSize(width(), height() - (m_defaultCopy->height() + kMargin));
        delete m_defaultCopy;
    }
    if (!button)
        return;
    auto* copy = new QPushButton(button->text(), this);
    copy->setObjectName(QStringLiteral("btnDefault"));
    copy->setFocusPolicy(Qt::NoFocus);
    copy->resize(button->width(), button->height());
    // Right-aligned at the old bottom edge, in a new row the line below adds: a 25-pixel button on
    // a 122-pixel form sits at 122 and makes the form 153 high.
    copy->move(width() - kMargin - copy->width(), height());
    QPointer<QPushButton> original(button);
    connect(copy, &QPushButton::clicked, this, [original] {
        if (original)
            original->click();
    });
    m_defaultCopy = copy;
    setFixedSize(width(), height() + copy->height() + kMargin);
    copy->show();
}

void TFrmKeyboard::SetTarget(QLineEdit* edit) {
    if (m_target != edit) {
        if (m_target)
            m_target->removeEventFilter(this);
        m_target = edit;
        if (edit)
            edit->installEventFilter(this);
    }
    if (!edit) {
        hide();
        return;
    }
    // Placed under the edit's lower left corner, in screen coordinates. Binding the same edit
    // again only moves the keyboard.
    move(edit->mapToGlobal(QPoint(0, edit->height())));
}

void TFrmKeyboard::KeyClick(int tag) {
    if (tag >= 1 && tag <= kKeyCount)
        Type(QString(KeyChar(tag - 1)));
}

void TFrmKeyboard::SpaceClick() {
    Type(QStringLiteral(" "));
}

void TFrmKeyboard::Type(const QString& text) {
    if (!m_target || !m_target->isEnabled() || m_target->isReadOnly())
        return;
    // Replaces the selection and types at the caret, as a typed key would.
    m_target->insert(text);
    if (!m_target->hasFocus())
        m_target->setFocus(Qt::OtherFocusReason);
}

bool TFrmKeyboard::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_target || !isVisible())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Shift || key == Qt::Key_CapsLock)
                UpdateCaptions();
            if (key == Qt::Key_Escape) {
                // Escape closes the keyboard only, not the dialog the edit is in.
                if (event->type() == QEvent::KeyPress)
                    hide();
                return true;
            }
            break;
        }
        case QEvent::ShortcutOverride:
            // Accepting the override keeps Escape from firing a shortcut, so it arrives as a key
            // press, which the case above swallows.
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                event->accept();
                return true;
            }
            break;
        case QEvent::FocusOut:
        case QEvent::Hide:
            // The edit's window lost activation, or the user went elsewhere.
            hide();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void TFrmKeyboard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The captions are read afresh on showing, since Shift and Caps Lock may have changed while
    // the keyboard was hidden.
    UpdateCaptions();
}

void TFrmKeyboard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_bevel->setGeometry(rect());
    m_bevel->lower();
}

TFrmKeyboard* TFrmKeyboard::Bind(TFormStyle style, QLineEdit* target, QPushButton* defaultButton) {
    // In this order the form has its final flags and size before SetTarget moves it under the
    // edit, or hides it when there is no edit.
    SetFormStyle(style);
    SetDefaultButton(defaultButton);
    SetTarget(target);
    return this;
}

TQlOnScreenKeyboard::TQlOnScreenKeyboard(std::shared_ptr<platform::KeyState> keys)
    : m_keys(std::move(keys)) {}

TQlOnScreenKeyboard::~TQlOnScreenKeyboard() {
    // The keyboard has no parent, so it is deleted here. If it is already gone, the pointer is
    // null and nothing is deleted.
    delete m_keyboard.data();
}

TFrmKeyboard* TQlOnScreenKeyboard::Show(TFormStyle style, QLineEdit* target, QPushButton* defaultButton) {
    if (!m_keyboard)
        m_keyboard = new TFrmKeyboard(m_keys);
    return m_keyboard->Bind(style, target, defaultButton);
}

void TQlOnScreenKeyboard::Release(QLineEdit* target) {
    // Only a keyboard bound to this very edit is closed; one already moved to another edit is left
    // alone.
    if (target && m_keyboard && m_keyboard->Target() == target)
        m_keyboard->SetTarget(nullptr);
}

}  // namespace quillet
