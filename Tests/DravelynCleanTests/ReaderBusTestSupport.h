#pragma once
// A screen reader's view of a window, for real: a private X display (Xvfb),
// a private session bus with its own accessibility bus (dbus-daemon and
// at-spi-bus-launcher, which keeps its socket in a private XDG_RUNTIME_DIR,
// so that tests running at once each have theirs), and a client on that bus that
// walks an application's accessible tree as Orca does, asking every object
// for its name, role, state, place and children, and asking again later for
// objects it met before.
//
// The tests' own process shows its widgets offscreen, where Qt offers no
// bridge to the bus: the window under test runs in a child process of the
// test binary (childEnvironment()), on the display and the bus, while the
// test walks it from this process.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace dravelyn::test {

// Hears the focus news applications send on the bus, as a reader does: the
// object each one names, in order.
class FocusListener : public QObject {
    Q_OBJECT
public:
    QList<QPair<QString, QString>> heard;

public slots:
    void focused(const QDBusMessage& message) { heard.append({message.service(), message.path()}); }
};

// Hears the state changes applications send on the bus, as a reader does:
// the object, the state's name and its new value, in order.
class StateListener : public QObject {
    Q_OBJECT
public:
    struct Change {
        QString service;
        QString path;
        QString state;
        int value;
    };
    QList<Change> heard;

public slots:
    void changed(const QDBusMessage& message)
    {
        const QVariantList arguments = message.arguments();
        if (arguments.size() < 2)
            return;
        heard.append({message.service(), message.path(), arguments.at(0).toString(), arguments.at(1).toInt()});
    }
};

// What AT-SPI calls some roles and states.
namespace Atspi {
constexpr uint kCheckBox = 7;
constexpr uint kList = 31;
constexpr uint kListItem = 32;
constexpr uint kChecked = 4;
} // namespace Atspi

class ReaderBus {
public:
    // Starts the display, a session bus and the accessibility bus's
    // launcher on it; available() says whether all of them run.
    ReaderBus()
    {
        m_display.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                 QStringLiteral("-screen"), QStringLiteral("0"),
                                                 QStringLiteral("1280x900x24"), QStringLiteral("-nolisten"),
                                                 QStringLiteral("tcp")});
        m_session.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_display.waitForStarted() || !m_session.waitForStarted())
            return;
        m_displayName = firstLine(m_display);
        m_sessionAddress = firstLine(m_session);
        if (m_displayName.isEmpty() || m_sessionAddress.isEmpty())
            return;
        m_displayName.prepend(QLatin1Char(':'));
        if (!m_runtime.isValid())
            return;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionAddress);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        environment.insert(QStringLiteral("DISPLAY"), m_displayName);
        m_launcher.setProcessEnvironment(environment);
        m_launcher.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")});
        if (!m_launcher.waitForStarted())
            return;
        m_connectionName = QStringLiteral("reader-%1").arg(quintptr(this));
        const QDBusConnection session = QDBusConnection::connectToBus(m_sessionAddress, m_connectionName + QStringLiteral("-session"));
        QString address;
        for (int tries = 0; tries < 100 && address.isEmpty(); ++tries) {
            const QDBusMessage reply = session.call(
                QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                               QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                QDBus::Block, 2000);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                address = reply.arguments().at(0).toString();
            else
                m_launcher.waitForFinished(100);
        }
        QDBusConnection::disconnectFromBus(m_connectionName + QStringLiteral("-session"));
        if (address.isEmpty())
            return;
        m_connection = QDBusConnection::connectToBus(address, m_connectionName);
        // Listen to what a reader listens to, so that the applications send
        // their events as they do under a reader.
        for (const char* event : {"object:", "window:", "focus:"})
            call(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
                 QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"),
                 {QString::fromLatin1(event)});
    }

    ~ReaderBus()
    {
        if (m_connection)
            QDBusConnection::disconnectFromBus(m_connectionName);
        for (QProcess* process : {&m_launcher, &m_session, &m_display}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000))
                process->kill();
            process->waitForFinished();
        }
    }

    ReaderBus(const ReaderBus&) = delete;
    ReaderBus& operator=(const ReaderBus&) = delete;

    bool available() const { return m_connection && m_connection->isConnected(); }

    // The environment of a child that shows its window on the display and
    // offers its accessible tree on the bus.
    QProcessEnvironment childEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), m_displayName);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionAddress);
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        return environment;
    }

    // The applications on the bus other than this client.
    QStringList applications() const
    {
        QStringList names;
        if (!available())
            return names;
        const QString self = m_connection->baseService();
        for (const QString& name : m_connection->interface()->registeredServiceNames().value())
            if (name.startsWith(QLatin1Char(':')) && name != self)
                names << name;
        return names;
    }

    // One walk over every application's tree, then over every object met on
    // earlier walks, gone ones included. Returns how many objects answered.
    int walk()
    {
        int answered = 0;
        for (const QString& application : applications()) {
            walkFrom(application, QStringLiteral("/org/a11y/atspi/accessible/root"), 0, answered);
            cacheItems(application);
        }
        const QList<QPair<QString, QString>> known = m_known.values();
        for (const auto& [service, path] : known)
            if (describe(service, path))
                ++answered;
        return answered;
    }

    // From now on, hears which objects applications say are focused; the
    // news arrive as the event loop runs.
    const FocusListener& listenForFocus()
    {
        m_connection->connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Focus"),
                              QStringLiteral("Focus"), &m_focus, SLOT(focused(QDBusMessage)));
        return m_focus;
    }

    // From now on, hears the state changes applications send.
    const StateListener& listenForStates()
    {
        m_connection->connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.Object"),
                              QStringLiteral("StateChanged"), &m_states, SLOT(changed(QDBusMessage)));
        return m_states;
    }

    // The object's role (AT-SPI's number); 0 when it does not answer.
    uint roleOf(const QPair<QString, QString>& object)
    {
        const auto reply = call(object.first, object.second, QStringLiteral("org.a11y.atspi.Accessible"),
                                QStringLiteral("GetRole"));
        return reply && !reply->arguments().isEmpty() ? reply->arguments().at(0).toUInt() : 0;
    }

    // Whether the object's states include `state` (AT-SPI's number).
    bool hasState(const QPair<QString, QString>& object, uint state)
    {
        const auto reply = call(object.first, object.second, QStringLiteral("org.a11y.atspi.Accessible"),
                                QStringLiteral("GetState"));
        if (!reply || reply->arguments().isEmpty())
            return false;
        const QDBusArgument argument = reply->arguments().at(0).value<QDBusArgument>();
        QList<uint> words;
        argument.beginArray();
        while (!argument.atEnd()) {
            uint word = 0;
            argument >> word;
            words << word;
        }
        argument.endArray();
        const qsizetype index = qsizetype(state / 32);
        return index < words.size() && (words.at(index) & (1u << (state % 32))) != 0;
    }

    // The object's parent; nothing when it does not answer.
    std::optional<QPair<QString, QString>> parentOf(const QPair<QString, QString>& object)
    {
        const auto reply = call(object.first, object.second, QStringLiteral("org.freedesktop.DBus.Properties"),
                                QStringLiteral("Get"),
                                {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Parent")});
        if (!reply || reply->arguments().isEmpty())
            return std::nullopt;
        const QDBusArgument argument =
            reply->arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        return QPair<QString, QString>{service.isEmpty() ? object.first : service, path.path()};
    }

    // The object's children, as it lists them.
    QList<QPair<QString, QString>> childrenOf(const QPair<QString, QString>& object)
    {
        const auto reply = call(object.first, object.second, QStringLiteral("org.a11y.atspi.Accessible"),
                                QStringLiteral("GetChildren"));
        QList<QPair<QString, QString>> children;
        if (!reply || reply->arguments().isEmpty())
            return children;
        for (const auto& [service, path] : references(reply->arguments().at(0)))
            children.append({service.isEmpty() ? object.first : service, path});
        return children;
    }

    // The object's accessible name; empty when it does not answer.
    QString nameOf(const QPair<QString, QString>& object)
    {
        const auto reply = call(object.first, object.second, QStringLiteral("org.freedesktop.DBus.Properties"),
                                QStringLiteral("Get"),
                                {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        if (!reply || reply->arguments().isEmpty())
            return {};
        return reply->arguments().at(0).value<QDBusVariant>().variant().toString();
    }

    // An object on the bus: its application's bus name and its path.
    using Object = QPair<QString, QString>;

    // The first object of any application whose name is `name` and which
    // counts `children` children, as a reader finds it and keeps it.
    std::optional<Object> find(const QString& name, int children)
    {
        for (const QString& application : applications())
            if (auto found = findFrom(application, QStringLiteral("/org/a11y/atspi/accessible/root"), name, children, 0))
                return found;
        return std::nullopt;
    }

    // What `object` answers when asked for its child at `index`: the child's
    // path, the null object's when it has no such child; nothing when the
    // application gives no answer.
    std::optional<QString> childAtIndex(const Object& object, int index)
    {
        const auto reply = call(object.first, object.second, QStringLiteral("org.a11y.atspi.Accessible"),
                                QStringLiteral("GetChildAtIndex"), {index});
        if (!reply || reply->arguments().isEmpty())
            return std::nullopt;
        const QDBusArgument argument = reply->arguments().at(0).value<QDBusArgument>();
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        return path.path();
    }

    // The accessible name of every object of the last walks.
    const QStringList& namesSeen() const { return m_names; }

    // What `object` answers to one question of the bus; nothing when it
    // gives no answer.
    std::optional<QDBusMessage> ask(const Object& object, const QString& interface, const QString& method,
                                    const QVariantList& arguments = {})
    {
        return call(object.first, object.second, interface, method, arguments);
    }

private:
    static QString firstLine(QProcess& process)
    {
        for (int tries = 0; tries < 100 && !process.canReadLine(); ++tries)
            process.waitForReadyRead(200);
        return QString::fromUtf8(process.readLine()).trimmed();
    }

    std::optional<QDBusMessage> call(const QString& service, const QString& path, const QString& interface,
                                     const QString& method, const QVariantList& arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = m_connection->call(message, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return std::nullopt;
        return reply;
    }

    // Name, role, state and place of one object, as a reader asks on focus.
    bool describe(const QString& service, const QString& path)
    {
        const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
        const auto name = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                               QStringLiteral("Get"), {accessible, QStringLiteral("Name")});
        if (!name)
            return false;
        if (!name->arguments().isEmpty()) {
            const QString text = name->arguments().at(0).value<QDBusVariant>().variant().toString();
            if (!text.isEmpty() && m_names.size() < 100000)
                m_names << text;
        }
        call(service, path, accessible, QStringLiteral("GetRole"));
        call(service, path, accessible, QStringLiteral("GetState"));
        call(service, path, accessible, QStringLiteral("GetIndexInParent"));
        call(service, path, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"),
             {quint32(0)});
        return true;
    }

    std::optional<Object> findFrom(const QString& service, const QString& path, const QString& name, int children,
                                   int depth)
    {
        if (depth > 40)
            return std::nullopt;
        const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
        const auto property = [&](const QString& which) -> QVariant {
            const auto reply = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {accessible, which});
            if (!reply || reply->arguments().isEmpty())
                return {};
            return reply->arguments().at(0).value<QDBusVariant>().variant();
        };
        if (property(QStringLiteral("Name")).toString() == name
            && property(QStringLiteral("ChildCount")).toInt() == children)
            return Object{service, path};
        const auto found = call(service, path, accessible, QStringLiteral("GetChildren"));
        if (!found || found->arguments().isEmpty())
            return std::nullopt;
        for (const auto& [childService, childPath] : references(found->arguments().at(0)))
            if (auto inside = findFrom(childService.isEmpty() ? service : childService, childPath, name, children,
                                       depth + 1))
                return inside;
        return std::nullopt;
    }

    void walkFrom(const QString& service, const QString& path, int depth, int& answered)
    {
        if (depth > 40 || answered > 5000)
            return;
        m_known.insert({service, path});
        if (!describe(service, path))
            return;
        ++answered;
        const auto children = call(service, path, QStringLiteral("org.a11y.atspi.Accessible"),
                                   QStringLiteral("GetChildren"));
        if (!children || children->arguments().isEmpty())
            return;
        for (const auto& [childService, childPath] : references(children->arguments().at(0)))
            walkFrom(childService.isEmpty() ? service : childService, childPath, depth + 1, answered);
    }

    // What the bridge's cache offers in one go, as a reader loads it at start.
    void cacheItems(const QString& service)
    {
        call(service, QStringLiteral("/org/a11y/atspi/cache"), QStringLiteral("org.a11y.atspi.Cache"),
             QStringLiteral("GetItems"));
    }

    static QList<QPair<QString, QString>> references(const QVariant& value)
    {
        QList<QPair<QString, QString>> list;
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString service;
            QDBusObjectPath path;
            argument.beginStructure();
            argument >> service >> path;
            argument.endStructure();
            list.append({service, path.path()});
        }
        argument.endArray();
        return list;
    }

    QTemporaryDir m_runtime;
    QProcess m_display;
    QProcess m_session;
    QProcess m_launcher;
    QString m_displayName;
    QString m_sessionAddress;
    QString m_connectionName;
    std::optional<QDBusConnection> m_connection;
    QSet<QPair<QString, QString>> m_known;
    QStringList m_names;
    FocusListener m_focus;
    StateListener m_states;
};

// The two files a child steps by: it writes the stage it has reached, and
// the test writes the stage it has checked. Both start empty.
struct ChildSteps {
    FixtureDir fixture;
    const std::filesystem::path stageFile = fixture / "stage";
    const std::filesystem::path replyFile = fixture / "reply";

    ChildSteps()
    {
        writeText(stageFile, "");
        writeText(replyFile, "");
    }
    // Names them to the child.
    void addTo(QProcessEnvironment& environment) const
    {
        environment.insert(QStringLiteral("DRAVELYN_READER_STAGE"), QString::fromStdString(stageFile.string()));
        environment.insert(QStringLiteral("DRAVELYN_READER_REPLY"), QString::fromStdString(replyFile.string()));
    }
};

// Starts one test of this program (`Suite.Name`) as `child`, with
// `environment` (the bus's, with what the test adds), its output merged into
// one channel; false when it could not start.
inline bool startChild(QProcess& child, const QProcessEnvironment& environment, const char* test)
{
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QLatin1String(test)});
    return child.waitForStarted();
}

} // namespace dravelyn::test
