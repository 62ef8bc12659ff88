// The application shell: the update command, notices, the program's
// identifier and a main window started offscreen.

#include "ShellTestSupport.h"

#include "AboutView.h"
#include "CheckForUpdatesView.h"
#include "ConsentView.h"
#include "ContentView.h"
#include "DravelynCleanApp.h"
#include "Notifier.h"
#include "StatsModel.h"
#include "Theme.h"
#include "Updater.h"

#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QMenuBar>
#include <QTest>

#include <unistd.h>

namespace dravelyn {
namespace {

TEST(UpdateCommand, FollowsTheUpdatersFlag)
{
    UpdaterController notStarted(false);
    CheckForUpdatesView idle(notStarted.updater());
    EXPECT_EQ(idle.text(), S::updatesCheck());
    EXPECT_FALSE(idle.isEnabled());
    EXPECT_FALSE(idle.viewModel().canCheckForUpdates());

    // A later change of the flag reaches the command.
    notStarted.updater().start();
    EXPECT_TRUE(idle.viewModel().canCheckForUpdates());
    EXPECT_TRUE(idle.isEnabled());

    UpdaterController started(true);
    CheckForUpdatesView ready(started.updater());
    EXPECT_TRUE(ready.isEnabled());

    // While its dialog is open no second check may start.
    ready.trigger();
    EXPECT_FALSE(ready.isEnabled());
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("dravelyn::BrandDialog"))
            widget->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(ready.isEnabled());
}

TEST(UpdateCommand, TheCheckNeverClaimsTheProgramIsUpToDate)
{
    const QString message = PackageManagerUpdater::checkMessage();
    EXPECT_FALSE(message.contains(QLatin1String("up to date"), Qt::CaseInsensitive));
    EXPECT_FALSE(message.contains(QLatin1String("al día"), Qt::CaseInsensitive));
    EXPECT_FALSE(message.isEmpty());
}

TEST(Notices, EachNoticeIsANewOneAndNothingHappensWithoutABus)
{
    const QDBusMessage first = Notifier::notifyMessage(QStringLiteral("Cleanup complete"), QStringLiteral("<b>2</b> & more"));
    const QDBusMessage second = Notifier::notifyMessage(QStringLiteral("Cleanup complete"), QStringLiteral("other"));
    for (const QDBusMessage& message : {first, second}) {
        EXPECT_EQ(message.service(), QStringLiteral("org.freedesktop.Notifications"));
        EXPECT_EQ(message.member(), QStringLiteral("Notify"));
        ASSERT_EQ(message.arguments().size(), 8);
        EXPECT_EQ(message.arguments().at(1).toUInt(), 0u); // never replaces an earlier notice
        EXPECT_EQ(message.arguments().at(7).toInt(), -1);
    }
    EXPECT_EQ(first.arguments().at(3).toString(), QStringLiteral("Cleanup complete"));
    EXPECT_EQ(first.arguments().at(4).toString(), QStringLiteral("<b>2</b> & more"));

    // CTest points the session bus at nothing: both calls return at once
    // and leave nothing pending.
    Notifier::requestAuthorization();
    Notifier::notify(QStringLiteral("t"), QStringLiteral("b"));
    QCoreApplication::processEvents();
}

TEST(ApplicationIdentifier, TheBuildsDesktopEntryIdHoweverTheProgramWasStarted)
{
    const QByteArray savedFile = qgetenv("GIO_LAUNCHED_DESKTOP_FILE");
    const QByteArray savedPid = qgetenv("GIO_LAUNCHED_DESKTOP_FILE_PID");
    const QByteArray own = QByteArray::number(qint64(::getpid()));
    struct Case {
        const char* file;
        QByteArray pid;
    };
    // From a terminal, from a launcher, from another program's launch.
    const Case cases[] = {
        {nullptr, QByteArray()},
        {"/usr/share/applications/dravelyn-clean.desktop", own},
        {"/usr/share/applications/org.gnome.Terminal.desktop", QByteArray::number(qint64(::getppid()))},
        {"", own},
    };
    for (const Case& c : cases) {
        if (c.file)
            qputenv("GIO_LAUNCHED_DESKTOP_FILE", c.file);
        else
            qunsetenv("GIO_LAUNCHED_DESKTOP_FILE");
        qputenv("GIO_LAUNCHED_DESKTOP_FILE_PID", c.pid);
        EXPECT_EQ(DravelynCleanApp::applicationIdentifier(), QStringLiteral(DRAVELYN_DESKTOP_ID))
            << (c.file ? c.file : "unset");
    }
    savedFile.isNull() ? qunsetenv("GIO_LAUNCHED_DESKTOP_FILE") : qputenv("GIO_LAUNCHED_DESKTOP_FILE", savedFile);
    savedPid.isNull() ? qunsetenv("GIO_LAUNCHED_DESKTOP_FILE_PID") : qputenv("GIO_LAUNCHED_DESKTOP_FILE_PID", savedPid);

    // So the updater is started, and the update command enabled, from the start.
    UpdaterController controller(DravelynCleanApp::applicationIdentifier().has_value());
    EXPECT_TRUE(controller.updater().isStarted());
    EXPECT_TRUE(CheckForUpdatesView(controller.updater()).isEnabled());
}

// The image is not one flat colour: something was drawn.
bool hasContent(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// When grabs are saved, lets the gem's entrance finish first.
void settleForGrab()
{
    if (qEnvironmentVariableIsEmpty("DRAVELYN_SAVE_GRABS"))
        return;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void saveGrab(const QImage& image, const char* name)
{
    // Set DRAVELYN_SAVE_GRABS to a folder to look at the windows.
    const QByteArray folder = qgetenv("DRAVELYN_SAVE_GRABS");
    if (!folder.isEmpty())
        image.save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name));
}

TEST(AppSmoke, MainWindowStartsOffscreen)
{
    test::ScopedDefaults defaults;
    StatsModel stats;
    UpdaterController controller(false);

    auto* window = new MainWindow(stats, nullptr, controller.updater());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Dravelyn Clean"));
    EXPECT_EQ(window->minimumSize(), QSize(940, 620));
    window->show();
    QCoreApplication::processEvents();
    window->resize(600, 400);
    EXPECT_GE(window->width(), 940);
    EXPECT_GE(window->height(), 620);
    if (!qEnvironmentVariableIsEmpty("DRAVELYN_GRAB_SMALL"))
        window->resize(940, 620);
    else
        window->resize(1080, 720);

    // The application menu holds the update command, greyed out here (its
    // items and shortcuts are checked in DesktopIdentityTests).
    const QList<QAction*> menus = window->menuBar()->actions();
    ASSERT_FALSE(menus.isEmpty());
    const QList<QAction*> commands = menus.first()->menu()->actions();
    ASSERT_GE(commands.size(), 2);
    EXPECT_EQ(commands.at(1)->text(), S::updatesCheck());
    EXPECT_FALSE(commands.at(1)->isEnabled());

    // First launch: the consent screen.
    ASSERT_TRUE(window->contentView()->showsConsent());
    QCoreApplication::processEvents();
    settleForGrab();
    const QImage consent = window->grab().toImage();
    EXPECT_TRUE(hasContent(consent));
    saveGrab(consent, "consent.png");

    window->contentView()->consentView()->agreeToggle()->click();
    window->contentView()->consentView()->acceptButton()->click();
    QCoreApplication::processEvents();
    ASSERT_FALSE(window->contentView()->showsConsent());
    EXPECT_TRUE(window->contentView()->sidebar()->isVisible());
    EXPECT_NE(stats.timer(), nullptr);
    window->contentView()->setReclaimable(ModuleKind::duplicates, 1048576);
    settleForGrab();
    const QImage main = window->grab().toImage();
    EXPECT_TRUE(hasContent(main));
    saveGrab(main, "main.png");
    // The foot of the sidebar as well.
    window->contentView()->sidebar()->scrollToBottom();
    QCoreApplication::processEvents();
    saveGrab(window->grab().toImage(), "main-end.png");

    // An in-window confirmation, its Cancel button holding the focus.
    PresentedFlag asking;
    brandConfirm(window->contentView()->detail(), &asking, S::actionClean(), S::consentBulletReversible(),
                 S::actionClean(), [] {});
    asking.set(true);
    QCoreApplication::processEvents();
    saveGrab(window->grab().toImage(), "confirm.png");
    asking.set(false);

    // The About window and the update check's window.
    auto* about = AboutView::present(window);
    QCoreApplication::processEvents();
    settleForGrab();
    EXPECT_TRUE(hasContent(about->grab().toImage()));
    saveGrab(about->grab().toImage(), "about.png");
    about->close();
    PackageManagerUpdater updater;
    updater.start();
    updater.checkForUpdates(window);
    ASSERT_NE(updater.dialog(), nullptr);
    QCoreApplication::processEvents();
    saveGrab(updater.dialog()->grab().toImage(), "update-check.png");
    updater.dialog()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    MenuBarView panel(stats);
    panel.show();
    QCoreApplication::processEvents();
    saveGrab(panel.grab().toImage(), "panel.png");

    window->close(); // deletes itself
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Hover events repaint whatever takes them; the main window draws nothing
// that depends on the pointer, so the pointer coming in, moving about and
// going out is no event for it (each one redrew the whole window).
TEST(AppSmoke, ThePointerIsNoHoverEventForTheWindow)
{
    test::ScopedDefaults defaults;
    defaults->setInteger(AppConsent::versionKey, 1);
    StatsModel stats;
    UpdaterController controller(false);
    auto* window = new MainWindow(stats, nullptr, controller.updater());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    struct HoverCounter : QObject {
        int hovers = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            const QEvent::Type type = event->type();
            hovers += type == QEvent::HoverEnter || type == QEvent::HoverMove || type == QEvent::HoverLeave ? 1 : 0;
            return false;
        }
    } counter;
    window->installEventFilter(&counter);
    QTest::mouseMove(window, QPoint(window->width() - 4, window->height() - 4));
    QTest::mouseMove(window, window->rect().center());
    QTest::mouseMove(window, QPoint(window->width() / 3, window->height() - 4));
    QCoreApplication::processEvents();
    window->removeEventFilter(&counter);
    EXPECT_EQ(counter.hovers, 0);

    window->close(); // deletes itself
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace dravelyn
