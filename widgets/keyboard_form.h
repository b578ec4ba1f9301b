#pragma once

#include <memory>
#include <vector>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QFrame;
class QToolButton;

namespace quillet {

namespace platform {
class KeyState;
}

enum class TFormStyle { Normal, StayOnTop };

// The on-screen keyboard: a borderless window of key buttons under a password
// edit that types into the edit directly (never through the clipboard). It never
// takes the focus, so the edit keeps it and the physical keys go on working there;
// the keyboard watches them for Shift, Caps Lock and Escape.
class TFrmKeyboard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kKeyCount = 46;

    // keys: where Shift and Caps Lock are read; null: the X keyboard.
    explicit TFrmKeyboard(std::shared_ptr<platform::KeyState> keys = nullptr);
    ~TFrmKeyboard() override;

    // Rebinds the keyboard: its form style, the copy of the default button,
    // then the target. The caller shows it.
    TFrmKeyboard* Bind(TFormStyle style, QLineEdit* target, QPushButton* defaultButton);

    // Binds the edit (and moves under it); none closes the keyboard.
    void SetTarget(QLineEdit* edit);
    QLineEdit* Target() const { return m_target; }
    // Adds a copy of the caller's default button below the keys (replacing an
    // earlier copy); none removes it.
    void SetDefaultButton(QPushButton* button);
    void SetFormStyle(TFormStyle style);

    // The character of key 0-45 for the current Shift and Caps Lock state; 0
    // for any other index.
    QChar KeyChar(int index) const;
    void UpdateCaptions();

    QToolButton* Key(int tag) const;  // tag 1-46
    QToolButton* btnSpace = nullptr;
    QPushButton* DefaultButtonCopy() const { return m_defaultCopy; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void KeyClick(int tag);
    void SpaceClick();
    void Type(const QString& text);

    std::shared_ptr<platform::KeyState> m_keyState;
    QFrame* m_bevel = nullptr;
    std::vector<QToolButton*> m_keys;
    QPointer<QLineEdit> m_target;
    QPointer<QPushButton> m_defaultCopy;
    TFormStyle m_style = TFormStyle::Normal;
};

// The one on-screen keyboard of its owner, a form with a password edit: made on
// the first Show, rebound on every one, and gone with the owner.
class TQlOnScreenKeyboard {
public:
    // keys: where the keyboard reads Shift and Caps Lock; null: the X keyboard.
    explicit TQlOnScreenKeyboard(std::shared_ptr<platform::KeyState> keys = nullptr);
    ~TQlOnScreenKeyboard();
    TQlOnScreenKeyboard(const TQlOnScreenKeyboard&) = delete;
    TQlOnScreenKeyboard& operator=(const TQlOnScreenKeyboard&) = delete;

    // Rebinds the keyboard: its form style, the copy of the default button,
    // then the target. The caller shows it.
    TFrmKeyboard* Show(TFormStyle style, QLineEdit* target, QPushButton* defaultButton);
    // Closes the keyboard when it types into the edit (the edit going away or hiding).
    void Release(QLineEdit* target);
    TFrmKeyboard* Keyboard() const { return m_keyboard; }  // null before the first Show

private:
    std::shared_ptr<platform::KeyState> m_keys;
    QPointer<TFrmKeyboard> m_keyboard;
};

}  // namespace quillet
