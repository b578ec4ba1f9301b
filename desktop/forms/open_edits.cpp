#include "desktop/forms/open_edits.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>

#include "desktop/forms/edit_base.h"

namespace quillet {
namespace {

// Marks kept on each dialog, so a dialog that goes takes its state along.
constexpr const char* kChanged = "qlEditChanged";  // the person changed a value
constexpr const char* kArmed = "qlEditArmed";      // on screen and done setting itself up
constexpr const char* kStale = "qlEditStale";      // refilled or given up since it last showed
constexpr const char* kWatched = "qlEditWatched";  // an editor whose changes reach us

bool Mark(const QObject* object, const char* name) {
    return object->property(name).toBool();
}

}  // namespace

TQlOpenEdits::TQlOpenEdits(QObject* parent) : QObject(parent) {
    qApp->installEventFilter(this);
}

TQlOpenEdits::~TQlOpenEdits() {
    qApp->removeEventFilter(this);
}

bool TQlOpenEdits::HasChanges() const {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<TFrmEditBase*>(window) && window->isVisible() && Mark(window, kChanged))
            return true;
    return false;
}

bool TQlOpenEdits::eventFilter(QObject* watched, QEvent* event) {
    if (!watched->isWidgetType())
        return QObject::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Show) {
        Shown(widget);
    } else if (event->type() == QEvent::Hide && widget->isWindow()) {
        if (auto* dialog = qobject_cast<TFrmEditBase*>(widget)) {
            dialog->setProperty(kArmed, false);
            // Cancel gives the change up; after OK the caller saves, and a
            // save that fails shows the dialog again with the change.
            if (dialog->result() != QDialog::Accepted)
                dialog->setProperty(kStale, true);
        }
    }
    return QObject::eventFilter(watched, event);
}

void TQlOpenEdits::Shown(QWidget* widget) {
    auto* dialog = qobject_cast<TFrmEditBase*>(widget->window());
    if (!dialog)
        return;
    if (widget == dialog) {
        if (!dialog->property(kStale).isValid() || Mark(dialog, kStale))
            dialog->setProperty(kChanged, false);
        dialog->setProperty(kStale, false);
        dialog->setProperty(kArmed, false);
        // Armed once the dialog has shown: what it sets up while showing is not the person's.
        QTimer::singleShot(0, dialog, [dialog] {
            if (dialog->isVisible())
                dialog->setProperty(kArmed, true);
        });
    }
    WatchEditors(widget, dialog);
}

void TQlOpenEdits::WatchEditors(QWidget* root, TFrmEditBase* dialog) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    QPointer<TFrmEditBase> guard(dialog);
    const auto changed = [this, guard] {
        if (guard)
            Changed(guard);
    };
    for (QWidget* w : widgets) {
        if (Mark(w, kWatched))
            continue;
        bool editor = true;
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            connect(edit, &QLineEdit::textChanged, this, changed);
        else if (auto* text = qobject_cast<QTextEdit*>(w))
            connect(text, &QTextEdit::textChanged, this, changed);
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
            connect(plain, &QPlainTextEdit::textChanged, this, changed);
        else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            connect(combo, &QComboBox::currentIndexChanged, this, changed);
            connect(combo, &QComboBox::editTextChanged, this, changed);
        } else if (auto* date = qobject_cast<QDateTimeEdit*>(w))
            connect(date, &QDateTimeEdit::dateTimeChanged, this, changed);
        else if (auto* spin = qobject_cast<QSpinBox*>(w))
            connect(spin, &QSpinBox::valueChanged, this, changed);
        else if (auto* real = qobject_cast<QDoubleSpinBox*>(w))
            connect(real, &QDoubleSpinBox::valueChanged, this, changed);
        else if (auto* button = qobject_cast<QAbstractButton*>(w); button && button->isCheckable())
            connect(button, &QAbstractButton::toggled, this, changed);
        else if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
            // Lists the person adds to or takes from (attachments, fields).
            connect(view->model(), &QAbstractItemModel::rowsInserted, this, changed);
            connect(view->model(), &QAbstractItemModel::rowsRemoved, this, changed);
        } else
            editor = false;
        if (editor)
            w->setProperty(kWatched, true);
    }
}

void TQlOpenEdits::Changed(TFrmEditBase* dialog) {
    if (!dialog->isVisible())
        dialog->setProperty(kStale, true);  // filled with an item while hidden
    else if (Mark(dialog, kArmed))
        dialog->setProperty(kChanged, true);
}

}  // namespace quillet
