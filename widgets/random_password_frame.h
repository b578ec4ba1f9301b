#pragma once

#include <functional>

#include <QToolButton>
#include <QWidget>

#include "widgets/speed_button.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QSlider;

namespace quillet {

class TQlClipboard;
class TQlSettings;
template <typename T>
struct TQlSetting;

// The password generator: a new password, its strength and the generator's
// options, which persist in the settings given (every change is written at once,
// so the next generator opens with the last options used).
class TFrmRandomPassword : public QWidget {
    Q_OBJECT
public:
    // Its options are read from and written to the settings given; its Copy
    // button copies to the clipboard given.
    TFrmRandomPassword(TQlSettings& settings, TQlClipboard& clipboard, QWidget* parent = nullptr);

    QLineEdit* edtPassword = nullptr;
    QToolButton* btnRefresh = nullptr;
    QLabel* lblStrength = nullptr;
    QProgressBar* pbStrength = nullptr;
    QLabel* pnlDescription = nullptr;
    QToolButton* btnCopy = nullptr;
    QLabel* lblLength = nullptr;
    QSlider* tbLength = nullptr;
    QLabel* lblPosition = nullptr;
    QGroupBox* gbAdvanced = nullptr;
    TQlSpeedButton* btnAdvanced = nullptr;
    QLabel* lblDigits = nullptr;
    QSlider* tbDigits = nullptr;
    QLabel* lblDigitsValue = nullptr;  // the sliders' values, beside them
    QLabel* lblSymbols = nullptr;
    QSlider* tbSymbols = nullptr;
    QLabel* lblSymbolsValue = nullptr;
    QCheckBox* chkAvoidAmbiguous = nullptr;
    QCheckBox* chkAllowRepeats = nullptr;

    // Makes a new password, unless the sender is the password edit (typing): then
    // only the strength of the text is shown.
    void Generate(QObject* sender);

    void SetLength(int value);
    void SetDigits(int value);
    void SetSymbols(int value);
    void SetAvoidAmbiguous(bool value);
    void SetAllowRepeats(bool value);

    int Length() const { return m_length; }
    int Digits() const { return m_digits; }
    int Symbols() const { return m_symbols; }
    bool AvoidAmbiguous() const { return m_avoidAmbiguous; }
    bool AllowRepeats() const { return m_allowRepeats; }

    // After every generation or strength update, with the frame as sender. It may
    // run twice for one new password (once more for the edit's own change).
    std::function<void(QObject* sender)> OnGenerated;

signals:
    // Advanced Options folded or unfolded: the frame's height changed.
    void AdvancedToggled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The three sliders' values in their labels.
    void ShowValues();
    void AdvancedChanged();
    // A changed option: kept, shown on its control, stored in the settings at
    // once, and a new password made.
    template <typename Control, typename Value>
    void TakeOption(Value& option, Control* control, TQlSetting<Value> setting, Value value);

    int m_length = 14;
    int m_digits = 2;
    int m_symbols = 0;
    bool m_avoidAmbiguous = false;
    bool m_allowRepeats = true;
    TQlSettings& m_settings;
    TQlClipboard& m_clipboard;
};

}  // namespace quillet
