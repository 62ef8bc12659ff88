#pragma once
// A small dialog window in the brand's look: the dark palette over the brand
// background, a column of content and a gold closing button. It is a child
// of the window it was asked from and modal to that window alone, so it never
// hides behind it. Escape closes it; Return presses the focused button, or the
// closing button when the focus is elsewhere. It deletes itself once closed.
// Main thread only.

#include <QDialog>

class QLabel;
class QVBoxLayout;

namespace dravelyn {

class BrandButton;

class BrandDialog : public QDialog {
    Q_OBJECT
public:
    // `window`: any widget of the window the dialog belongs to (none: a
    // window of its own).
    BrandDialog(QWidget* window, const QString& title);

    // Where the content goes: a centred column.
    QVBoxLayout* column() const { return m_column; }
    // A wrapped, centred plain-text paragraph in the column.
    QLabel* addParagraph(const QString& text, const QFont& font, const QColor& color);
    // The gold closing button, last in the column; it is the default button.
    BrandButton* addCloseButton(const QString& text);
    BrandButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_column;
    BrandButton* m_close = nullptr;
};

} // namespace dravelyn
