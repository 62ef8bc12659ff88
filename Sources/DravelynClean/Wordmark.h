#pragma once
// The product's name as the brand writes it: "Drav" and "elyn" in two
// colours, optionally followed by " Clean" in a third. The text is shaped
// as one line and each piece is drawn from that line's own glyphs, so the
// pieces sit exactly where the font's advances (kerning included) put them:
// "Dravelyn" reads as one word, with no gap at any size. Main thread only.

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QPainter;

namespace dravelyn {

class Wordmark : public QWidget {
    Q_OBJECT
public:
    struct Colors {
        QColor drav;
        QColor elyn;
        std::optional<QColor> clean; // none: no " Clean"
    };

    Wordmark(const QFont& font, Colors colors, QWidget* parent = nullptr);

    const Colors& colors() const { return m_colors; }
    void setColors(Colors colors);
    // "Dravelyn", or "Dravelyn Clean" with the third piece.
    QString text() const;

    // One coloured piece: its text and where it begins and ends along the
    // line, in points from the start of the text.
    struct Piece {
        QString text;
        qreal left;
        qreal right;
    };
    std::vector<Piece> pieces() const;

    // Paints the wordmark with the top-left corner of its line at `topLeft`.
    static void paint(QPainter& painter, const QPointF& topLeft, const QFont& font, const Colors& colors);
    // The size of the wordmark's line.
    static QSizeF naturalSize(const QFont& font, bool withClean);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Colors m_colors;
};

} // namespace dravelyn
