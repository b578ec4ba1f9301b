#pragma once

#include <QGroupBox>
#include <QImage>
#include <QPointer>
#include <QToolButton>

#include <functional>
#include <map>
#include <vector>

namespace quillet {

// The forms and frames that contain a control, innermost first. A frame is a
// widget marked with MarkAsFrame; a form is a window.
using TParentForms = std::vector<QWidget*>;
TParentForms GetParentForms(QWidget* control);
void MarkAsFrame(QWidget* frame);

// Moves a shown window up as far as needed (never above the top of its
// screen's work area) for its foot to lie on the screen.
void KeepWindowOnScreen(QWidget* window);

// A flat button that folds a group box to the button's height and unfolds it.
// Folding shrinks every form and frame around the box and moves the group
// boxes below it up; the box's controls leave the tab order while folded.
// Unfolding grows them, and a shown window that grew past the foot of the
// screen moves up (after OnChange, which may fit it first).
// Without a box it is an ordinary flat button.
class TQlSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TQlSpeedButton(QWidget* parent = nullptr);

    // Takes the box's height now as its unfolded height.
    void SetGroupBox(QGroupBox* box);
    QGroupBox* GetGroupBox() const { return m_box; }
    bool IsCollapsed() const;
    void SetCollapsed(bool collapsed);

    // 0 collapsed, 1 expanded, 2 held down.
    static QImage GetStateBitmap(int index);

    std::function<void(TQlSpeedButton*)> OnChange;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QGroupBox> m_box;
    int m_fullHeight = 0;
    std::map<QWidget*, Qt::FocusPolicy> m_focusPolicies;
};

}  // namespace quillet
