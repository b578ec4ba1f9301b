#pragma once

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <string>

namespace quillet {

class IQlAutoType;
class TQlClipboard;

// The copy half: puts the bound edit's text on the clipboard as a secret.
class TClipboardButton : public QToolButton {
    Q_OBJECT
public:
    explicit TClipboardButton(QWidget* parent = nullptr);
};

// The Auto-Type half: types the bound edit's text into the window the user
// picks, once they confirm it.
class TAutoTypeButton : public QToolButton {
    Q_OBJECT
public:
    explicit TAutoTypeButton(QWidget* parent = nullptr);
};

// A copy and an Auto-Type button side by side, each half of the width, for
// one edit (a line edit or a memo) that they do not own.
class TClipboardButtons : public QWidget {
    Q_OBJECT
public:
    // The Copy button copies to the clipboard given, the Auto-Type one types
    // through the auto-type given.
    TClipboardButtons(TQlClipboard& clipboard, IQlAutoType& autoType, QWidget* parent = nullptr);

    // The field's caption, named in the Auto-Type question.
    const std::u16string& GetWhatText() const { return m_whatText; }
    void SetWhatText(const std::u16string& text) { m_whatText = text; }
    QWidget* GetEdit() const { return m_edit; }
    void SetEdit(QWidget* edit) { m_edit = edit; }

    TClipboardButton* CopyButton() const { return m_copy; }
    TAutoTypeButton* AutoTypeButton() const { return m_autoType; }

    void CopyClicked();
    void AutoTypeClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString EditText() const;

    TQlClipboard& m_clipboard;
    IQlAutoType& m_autoTypeService;
    TClipboardButton* m_copy;
    TAutoTypeButton* m_autoType;
    std::u16string m_whatText;
    QPointer<QWidget> m_edit;
};

}  // namespace quillet
