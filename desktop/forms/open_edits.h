#pragma once

#include <QObject>

class QWidget;

namespace quillet {

class TFrmEditBase;

// Knows which item edit dialogs are open and whether the person changed
// anything in them, so an automatic lock can wait for the dialog instead of
// throwing the change away. It watches every window of the application while
// it lives. A change counts from the moment the dialog is on screen: what the
// dialog fills in while it is hidden is its item, not the person's edit. The
// mark stays when OK hides the dialog (a save that fails shows it again with
// the edit) and goes with Cancel or the next item loaded.
class TQlOpenEdits : public QObject {
public:
    explicit TQlOpenEdits(QObject* parent = nullptr);
    ~TQlOpenEdits() override;
    TQlOpenEdits(const TQlOpenEdits&) = delete;
    TQlOpenEdits& operator=(const TQlOpenEdits&) = delete;

    // An edit dialog is on screen with a change the person made.
    bool HasChanges() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Shown(QWidget* widget);
    void WatchEditors(QWidget* root, TFrmEditBase* dialog);
    void Changed(TFrmEditBase* dialog);
};

}  // namespace quillet
