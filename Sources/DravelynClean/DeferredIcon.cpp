/*
 * Wraps a function in an icon engine that calls it on the first request for a picture, a size or
 * nullness, then hands every request to the icon it made. Copies made through clone share one Made
 * record, so all copies of the QIcon build the icon at most once between them.
 */
#include "DeferredIcon.h"

#include <QIconEngine>
#include <QPainter>

#include <memory>
#include <optional>

namespace dravelyn {

namespace {

// An icon that is made the first time anything asks for its pictures or
// sizes; its copies share what was made.
class DeferredIconEngine : public QIconEngine {
public:
    // The record exists before the function moves into it, so m_made is never null.
    explicit DeferredIconEngine(std::function<QIcon()> make) : m_made(std::make_shared<Made>())
    {
        m_made->make = std::move(make);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    bool isNull() override { return icon().isNull(); }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    // The copy shares m_made, so what one copy made serves every other copy.
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    struct Made {
        std::function<QIcon()> make;
        std::optional<QIcon> icon;
    };

    const QIcon& icon()
    {
        if (!m_made->icon) {
            m_made->icon = m_made->make();
            // Dropping the function releases whatever it captured once the icon exists.
            m_made->make = nullptr;
        }
        return *m_made->icon;
    }

    std::shared_ptr<Made> m_made;
};


} // namespace

QIcon deferredIcon(std::function<QIcon()> make)
{
    return QIcon(new DeferredIconEngine(std::move(make)));
}

} // namespace dravelyn
