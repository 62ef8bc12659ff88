#pragma once
// Symbol images by name ("trash", "doc.on.doc", …), drawn from our own
// bundled line-art SVGs (24 × 24) and tinted when painted. Black parts of an
// icon take the tint; white parts are cut out (transparent).

#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;

namespace dravelyn {

// Every symbol name with a bundled icon, sorted.
QStringList bundledSymbolNames();
// Whether `name` has a bundled icon.
bool hasSymbol(const QString& name);

// Side of the square a symbol takes when shown at a font size in points.
qreal symbolSide(qreal pointSize);

// The symbol tinted with `tint` in a `side` × `side` point square (null
// pixmap for an unknown name). `devicePixelRatio` 0 means the application's.
QPixmap symbolPixmap(const QString& name, qreal side, const QBrush& tint, qreal devicePixelRatio = 0);
// The symbol as an icon (any size), tinted.
QIcon symbolIcon(const QString& name, const QColor& tint);
// Paints the tinted symbol into `box` (kept square, centred).
void paintSymbol(QPainter& painter, const QString& name, const QRectF& box, const QBrush& tint);

// A symbol shown at a font size in points, in a colour (or gradient), at an
// opacity; optionally rotated about its centre. Takes no clicks.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, qreal pointSize, const QBrush& tint, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    void setTint(const QBrush& tint);
    void setSymbolOpacity(qreal opacity);
    void setRotation(qreal degrees);
    void setPointSize(qreal pointSize);
    // Width of the frame the symbol is centred in (0: just the symbol).
    void setFrameWidth(qreal width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    qreal m_pointSize;
    QBrush m_tint;
    qreal m_opacity = 1;
    qreal m_rotation = 0;
    qreal m_frameWidth = 0;
};

} // namespace dravelyn
