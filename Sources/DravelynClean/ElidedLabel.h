#pragma once
// A one-line text that, when it does not fit, is cut short with "…" (at the
// end, or in the middle) rather than clipped, and then offers the whole text
// as its tooltip. Plain text only (file names and other outside text are safe in it).
//
// A label that lets clicks through (a row of a list) receives no tooltip
// events of its own; the list shows the whole text instead, from isElided()
// and elisionChanged(). Main thread only.

#include <QColor>
#include <QLabel>

namespace dravelyn {

// A tooltip that shows `text` exactly as it is: never read as markup, one
// line per line of the text.
QString plainToolTip(const QString& text);

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, const QColor& color, QWidget* parent = nullptr);

    // Whether the text is cut at the current width.
    bool isElided() const;
    // The text as drawn now.
    QString shownText() const;

    void setText(const QString& text);

    // Where the text is cut: at its end (the default) or, for a path, in its
    // middle.
    void setElideMode(Qt::TextElideMode mode);

    // As wide as its text when there is room, and as narrow as nothing.
    QSize minimumSizeHint() const override;

signals:
    void elisionChanged(bool elided);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateElision();

    QColor m_color;
    Qt::TextElideMode m_mode = Qt::ElideRight;
    bool m_elided = false;
};

} // namespace dravelyn
