#pragma once

#include <QDialog>
#include <QPixmap>

class QLabel;
class QPushButton;

namespace quillet {

// The About picture: the welcome picture with the program's name and version
// written on it, and a Close button. Borderless; Close and Escape end it with 2.
class TFrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFrmAbout(QWidget* owner = nullptr);

    void reject() override;

    // The picture with the texts drawn on it, as shown.
    static QPixmap Picture(const QFont& font);

private:
    QLabel* m_imgAbout;
    QPushButton* m_btnClose;
};

}  // namespace quillet
