#pragma once

#include <QPlainTextEdit>

#include <functional>

namespace quillet {

// A memo as high as its lines. What the user types, pastes, drops or undoes
// also grows (or shrinks) every control around it by the same amount and moves
// the controls of its form below it, so nothing overlaps; a text set by the
// program changes the memo's own height only.
class TGrowMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TGrowMemo(QWidget* parent = nullptr);

    int LineHeight() const;
    // Height for the lines of the text; with growParents the change passes on.
    void AdjustHeight(bool growParents);
    void GrowParents(int delta);

    bool GetAutoSelect() const { return m_autoSelect; }
    void SetAutoSelect(bool on) { m_autoSelect = on; }

    std::function<void(TGrowMemo*)> OnGrow;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void TextChanged();
    template <typename F>
    void AsUserEdit(F&& edit);

    bool m_userEdit = false;
    bool m_autoSelect = true;
};

}  // namespace quillet
