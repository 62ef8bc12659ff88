#include "Announcement.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>
#include <QWidget>

namespace dravelyn::Announcement {

namespace {

// A point of the window's top-left corner that takes no click and paints
// nothing; it shows only while a text is being said.
class Notice : public QWidget {
public:
    explicit Notice(QWidget* window) : QWidget(window)
    {
        setObjectName(QStringLiteral("dravelyn-announcement"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(0, 0, 1, 1);
        hide();
        m_hide.setSingleShot(true);
        // Long enough for a reader to ask for the name after the news.
        m_hide.setInterval(8000);
        connect(&m_hide, &QTimer::timeout, this, &QWidget::hide);
        // A reader drops the news of objects that show amid a flood of news
        // (a page of results coming in, the focus moving into it): the text
        // is shown a moment after, once the screen's own news are out.
        m_show.setSingleShot(true);
        m_show.setInterval(1000);
        connect(&m_show, &QTimer::timeout, this, &Notice::showText);
    }

    void say(const QString& text)
    {
        m_text = text;
        m_show.start();
    }

private:
    void showText()
    {
        // Showing is the news a reader hears: hidden first, so that the same
        // text said twice is heard twice.
        hide();
        setAccessibleName(m_text);
        raise();
        show();
        m_hide.start();
    }

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    QString m_text;
    QTimer m_show;
    QTimer m_hide;
};

class NoticeInterface : public QAccessibleWidget {
public:
    explicit NoticeInterface(Notice* notice) : QAccessibleWidget(notice, QAccessible::Notification) {}
};

QAccessibleInterface* noticeInterface(const QString& className, QObject* object)
{
    if (className == QLatin1String("QWidget"))
        if (auto* notice = dynamic_cast<Notice*>(object))
            return new NoticeInterface(notice);
    return nullptr;
}

} // namespace

QWidget* of(QWidget* window)
{
    // By its class: a notice has no meta-object of its own.
    if (window)
        for (QObject* child : window->children())
            if (auto* notice = dynamic_cast<Notice*>(child))
                return notice;
    return nullptr;
}

void say(QWidget* where, const QString& text)
{
    if (!where || text.isEmpty() || !QAccessible::isActive())
        return;
    static const bool installed = [] {
        QAccessible::installFactory(noticeInterface);
        return true;
    }();
    static_cast<void>(installed);
    QWidget* window = where->window();
    auto* notice = dynamic_cast<Notice*>(of(window));
    if (!notice)
        notice = new Notice(window);
    notice->say(text);
}

} // namespace dravelyn::Announcement
