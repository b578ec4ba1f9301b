#include "desktop/grow_memo.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QtMath>

#include <QTextDocument>
#include <algorithm>

#include "desktop/anchors.h"

namespace quillet {

TGrowMemo::TGrowMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Like a plain memo: no scroll bars; the memo is as high as its text.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    // Two pixels around the text: the 4 the height adds for the lines.
    document()->setDocumentMargin(2);
    connect(this, &QPlainTextEdit::textChanged, this, &TGrowMemo::TextChanged);
}

int TGrowMemo::LineHeight() const {
    // Lines are laid out at fractional heights: round up so none is cut off.
    const QFontMetricsF metrics(font());
    return qCeil(std::max(metrics.height(), metrics.lineSpacing()));
}

void TGrowMemo::AdjustHeight(bool growParents) {
    const QString text = toPlainText();
    const int lines = int(text.count(QLatin1Char('\n'))) + 1;
    const int wanted = lines * LineHeight() + 4 + 2 * frameWidth();
    const int delta = wanted - height();
    if (delta == 0)
        return;
    resize(width(), wanted);
    if (growParents)
        GrowParents(delta);
}

void TGrowMemo::GrowParents(int delta) {
    QWidget* form = window();
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        w->resize(w->width(), w->height() + delta);
        if (w->isWindow())
            break;
    }
    QWidget* parent = parentWidget();
    if (form && parent && form != parent) {
        for (QObject* object : form->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (!child || child->isWindow() || child == parent)
                continue;
            if (child->y() > parent->y() && (GetAnchors(child) & akTop))
                child->move(child->x(), child->y() + delta);
        }
    }
    if (OnGrow)
        OnGrow(this);
}

template <typename F>
void TGrowMemo::AsUserEdit(F&& edit) {
    const bool was = m_userEdit;
    m_userEdit = true;
    edit();
    m_userEdit = was;
    AdjustHeight(true);
}

void TGrowMemo::TextChanged() {
    if (!m_userEdit)
        AdjustHeight(false);
}

void TGrowMemo::keyPressEvent(QKeyEvent* event) {
    AsUserEdit([&] { QPlainTextEdit::keyPressEvent(event); });
}

void TGrowMemo::insertFromMimeData(const QMimeData* source) {
    AsUserEdit([&] { QPlainTextEdit::insertFromMimeData(source); });
}

void TGrowMemo::contextMenuEvent(QContextMenuEvent* event) {
    // The menu's undo, cut, paste and delete are the user's edits too.
    AsUserEdit([&] { QPlainTextEdit::contextMenuEvent(event); });
}

void TGrowMemo::dropEvent(QDropEvent* event) {
    AsUserEdit([&] { QPlainTextEdit::dropEvent(event); });
}

void TGrowMemo::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    if (m_autoSelect && event->reason() != Qt::MouseFocusReason)
        selectAll();
}

}  // namespace quillet
