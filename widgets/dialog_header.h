#pragma once

#include <QWidget>

class QLabel;

namespace quillet {

// The white strip across the top of the error and confirmation boxes: the
// program's icon and a bold caption, closed by a sunken line. 64 pixels high
// plus the line.
class TQlDialogHeader : public QWidget {
    Q_OBJECT
public:
    explicit TQlDialogHeader(QWidget* parent);

    QLabel* Icon() const { return m_imgIcon; }
    QLabel* Caption() const { return m_lblCaption; }
    // Lays the strip out across the given width.
    void SetWidth(int width);
    // The width the caption needs: its right edge plus the icon's left margin.
    int NeededWidth() const;

    static constexpr int kHeight = 64;
    static constexpr int kIconLeft = 16;

private:
    QWidget* m_shape;
    QWidget* m_bevel;
    QLabel* m_imgIcon;
    QLabel* m_lblCaption;
};

}  // namespace quillet
