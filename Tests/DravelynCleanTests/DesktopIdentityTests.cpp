// The program as a desktop citizen: its desktop entry and icon, where the
// install rule puts them, the icon on its windows, the application menu with
// its shortcuts, the About window and the update check's window.

#include "ShellTestSupport.h"
#include "WidgetClick.h"

#include "AboutView.h"
#include "BrandLogo.h"
#include "CheckForUpdatesView.h"
#include "DravelynCleanApp.h"
#include "LinkButton.h"
#include "StatsModel.h"
#include "Theme.h"
#include "Updater.h"
#include "Wordmark.h"

#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

// The entry's keys of its main group, as written (localised keys keep their
// "[es]").
std::map<QString, QString> desktopEntryKeys(const QString& path)
{
    // An unopenable file gives an empty map, so the callers' key assertions fail rather than the
    // read itself.
    std::map<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    // Lines before the first group header are ignored, and each later "[...]" header switches this
    // flag, so keys of any other group, such as an action group, are left out.
    bool inMainGroup = false;
    // Trimming drops a trailing "\r", so entries with Windows line ends read the same; blank lines
    // have no '=' and are skipped.
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // The key is everything before the first '=' and the value everything after it, later '='
        // included: "Exec=a=b" gives key "Exec" and value "a=b"; spaces around '=' stay part of
        // the key and the value.
        if (line.startsWith(QLatin1Char('[')))
            inMainGroup = line == QLatin1String("[Desktop Entry]");
        else if (inMainGroup && line.contains(QLatin1Char('=')) && !line.startsWith(QLatin1Char('#')))
            keys[line.section(QLatin1Char('='), 0, 0)] = line.section(QLatin1Char('='), 1);
    }
    return keys;
}

// Runs the external desktop-file-validate on the entry from the build tree, then checks the keys
// it holds and that they agree with what the running program reports about itself.
TEST(DesktopEntry, ValidatesAndNamesTheProgramInBothLanguages)
{
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    // DRAVELYN_DESKTOP_FILE is a path the build defines as a macro.
    validate.start(QStringLiteral("desktop-file-validate"), {QStringLiteral(DRAVELYN_DESKTOP_FILE)});
    // waitForStarted fails when the tool cannot be found on the PATH, hence the message naming the
    // package that provides it.
    ASSERT_TRUE(validate.waitForStarted(10000)) << "desktop-file-validate (desktop-file-utils) is missing";
    ASSERT_TRUE(validate.waitForFinished(30000));
    const QString report = QString::fromUtf8(validate.readAll());
    // A zero exit code alone still lets warnings and hints through, so the report text is searched
    // as well.
    EXPECT_EQ(validate.exitCode(), 0) << report.toStdString();
    // Hints are advice; errors and warnings are not allowed, nor the hint of
    // two main categories (menus list such a program twice).
    EXPECT_FALSE(report.contains(QLatin1String("error:"))) << report.toStdString();
    EXPECT_FALSE(report.contains(QLatin1String("warning:"))) << report.toStdString();
    // The fragment "main categor" matches both the singular and the plural wording of that hint.
    EXPECT_FALSE(report.contains(QLatin1String("main categor"))) << report.toStdString();

    // The file is parsed after validation, so a failed validation still shows which keys went
    // wrong.
    const std::map<QString, QString> keys = desktopEntryKeys(QStringLiteral(DRAVELYN_DESKTOP_FILE));
    for (const char* key : {"Name", "Name[es]", "GenericName", "GenericName[es]", "Comment", "Comment[es]"}) {
        // Asserted before at() is used on the key, since at() throws on a missing key.
        ASSERT_TRUE(keys.count(QLatin1String(key))) << key;
        EXPECT_FALSE(keys.at(QLatin1String(key)).isEmpty()) << key;
    }
    EXPECT_EQ(keys.at(QStringLiteral("Name")), S::appName());
    // The English and Spanish values must differ, which catches a Spanish key left as a copy of
    // the English one.
    EXPECT_NE(keys.at(QStringLiteral("GenericName")), keys.at(QStringLiteral("GenericName[es]")));
    EXPECT_NE(keys.at(QStringLiteral("Comment")), keys.at(QStringLiteral("Comment[es]")));
    // Compared exactly, trailing semicolon included.
    EXPECT_EQ(keys.at(QStringLiteral("Categories")), QStringLiteral("System;FileTools;Qt;"));
    EXPECT_EQ(keys.at(QStringLiteral("Icon")), QStringLiteral(DRAVELYN_DESKTOP_ID));
    // Only the program's name is fixed; the build's entry may point into any directory.
    EXPECT_TRUE(keys.at(QStringLiteral("Exec")).endsWith(QLatin1String("/dravelyn-clean")));
    EXPECT_EQ(keys.at(QStringLiteral("Type")), QStringLiteral("Application"));

    // Window managers match the program's windows to the entry by the class
    // Qt gives them, the application's name; Wayland shells by the id.
    DravelynCleanApp::setUpIdentity(*qApp);
    // setUpIdentity must run before applicationName and desktopFileName are read, or they would
    // hold Qt's defaults.
    EXPECT_EQ(keys.at(QStringLiteral("StartupWMClass")), QCoreApplication::applicationName());
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral(DRAVELYN_DESKTOP_ID));
    EXPECT_TRUE(QFileInfo(QStringLiteral(DRAVELYN_DESKTOP_FILE)).fileName()
                == QStringLiteral(DRAVELYN_DESKTOP_ID ".desktop"));
}

// Installs the build with cmake into a temporary prefix and checks the program, the entry and the
// SVG icon land under bin, share/applications and share/icons/hicolor/scalable/apps.
TEST(DesktopEntry, InstallPutsProgramEntryAndIconInTheUsualPlaces)
{
    test::FixtureDir dir;
    // A prefix given to the install, not the one configured, and one that
    // the entry's command line must quote.
    const fs::path prefix = dir / "my prefix";
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    // "--prefix" given to "cmake --install" overrides the prefix chosen at configure time, so the
    // install rule must not hard-code that one.
    install.start(QStringLiteral(DRAVELYN_CMAKE),
                  {QStringLiteral("--install"), QStringLiteral(DRAVELYN_BUILD_DIR), QStringLiteral("--prefix"),
                   QString::fromStdString(prefix.string())});
    ASSERT_TRUE(install.waitForStarted(10000));
    // Up to two minutes, since the install copies the whole build.
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const std::string id = DRAVELYN_DESKTOP_ID;
    const fs::path program = prefix / "bin" / "dravelyn-clean";
    const fs::path entry = prefix / "share" / "applications" / (id + ".desktop");
    const fs::path icon = prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / (id + ".svg");
    EXPECT_TRUE(fs::is_regular_file(program));
    // The owner's execute bit must be set, or the entry could not start the program.
    EXPECT_TRUE((fs::status(program).permissions() & fs::perms::owner_exec) != fs::perms::none);
    ASSERT_TRUE(fs::is_regular_file(entry));
    ASSERT_TRUE(fs::is_regular_file(icon));
    // The installed entry starts the installed program; every other key is the build's.
    std::map<QString, QString> installed = desktopEntryKeys(QString::fromStdString(entry.string()));
    std::map<QString, QString> built = desktopEntryKeys(QStringLiteral(DRAVELYN_DESKTOP_FILE));
    // The path contains "my prefix", so the expected Exec is the full program path wrapped in
    // double quotes, with no arguments after it.
    EXPECT_EQ(installed[QStringLiteral("Exec")],
              QLatin1Char('"') + QString::fromStdString(program.string()) + QLatin1Char('"'));
    // Exec is removed from both maps so the comparison below covers every other key, localised
    // ones included.
    installed.erase(QStringLiteral("Exec"));
    built.erase(QStringLiteral("Exec"));
    EXPECT_EQ(installed, built);
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {QString::fromStdString(entry.string())});
    ASSERT_TRUE(validate.waitForStarted(10000));
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
    // The installed icon must be a byte-for-byte copy of the source SVG.
    EXPECT_EQ(test::readBytes(icon), test::readBytes(DRAVELYN_ICON_FILE));
    EXPECT_TRUE(QSvgRenderer(QString::fromStdString(icon.string())).isValid());
}

// The installed icon is the still gem: drawn by the logo's own code, the two
// pictures match pixel for pixel, give or take the edges' smoothing.
TEST(AppIcon, IsTheStillGemOnEveryWindow)
{
    // The source SVG, rendered below and compared with the logo painted by code.
    QSvgRenderer renderer(QStringLiteral(DRAVELYN_ICON_FILE));
    ASSERT_TRUE(renderer.isValid());
    const QRectF box = renderer.viewBoxF();
    ASSERT_DOUBLE_EQ(box.width(), box.height()) << "a square icon";

    // 352 pixels at two per unit means a viewBox 176 units wide; k is then 352 / 176 = 2 pixels
    // per unit.
    const int side = 352; // two pixels per design unit
    const double k = side / box.width();
    QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    {
        QPainter p(&icon);
        renderer.render(&p, QRectF(0, 0, side, side));
    }
    QImage gem(side, side, QImage::Format_ARGB32_Premultiplied);
    gem.fill(Qt::transparent);
    {
        QPainter p(&gem);
        // The logo is painted in a 256-unit frame while the viewBox may start elsewhere in it;
        // shifting by -box.left() * k and -box.top() * k puts the viewBox's corner at the image's
        // corner.
        p.translate(-box.left() * k, -box.top() * k);
        GemLogo::paintLayers(p, QRectF(0, 0, 256 * k, 256 * k), GemLogo::layersAt(false, 0.0, 10.0), false);
    }
    // differing counts pixels whose largest channel difference is over 48; total sums that
    // difference over every pixel, for the mean below.
    long differing = 0;
    double total = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const QColor a = icon.pixelColor(x, y), b = gem.pixelColor(x, y);
            const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                    std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
            total += d;
            if (d > 48)
                ++differing;
        }
    // side * 6 is 2112 pixels, about 1.7% of the 123904 in the image: room for anti-aliased edges,
    // not for a shape that differs.
    EXPECT_LT(differing, side * 6) << "only edge pixels may differ";
    // The mean largest channel difference must stay under 1.5 out of 255.
    EXPECT_LT(total / (side * side), 1.5);
    // The gem fills most of the icon.
    EXPECT_GT(icon.pixelColor(side / 2, int((116 - box.top()) * k) + 20).alpha(), 250);

    // The program, its windows and its tray all show that picture.
    DravelynCleanApp::setUpIdentity(*qApp);
    // setUpIdentity has installed the application-wide icon that new windows take.
    const QIcon appIconNow = QGuiApplication::windowIcon();
    ASSERT_FALSE(appIconNow.isNull());
    // At least four prepared sizes, so small icons are not only scaled from one picture.
    EXPECT_GE(appIconNow.availableSizes().size(), 4);
    test::ScopedDefaults defaults;
    StatsModel stats;
    UpdaterController controller(true);
    MainWindow window(stats, nullptr, controller.updater());
    // The window's icon at 64 points, converted so its format matches the expected picture for an
    // exact comparison.
    const QImage shown = window.windowIcon().pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
    QImage expected(64, 64, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter p(&expected);
        renderer.render(&p, QRectF(0, 0, 64, 64));
    }
    // Exact equality: the 64-pixel icon must be the same SVG rendered at 64, not a scaled copy of
    // a larger size.
    EXPECT_EQ(shown, expected.convertToFormat(QImage::Format_ARGB32));
}

// Each test gets a main window shown and active, so keyboard shortcuts reach it.
class AppMenuTest : public testing::Test {
protected:
    void SetUp() override
    {
        DravelynCleanApp::setUpIdentity(*qApp);
        m_window = new MainWindow(m_stats, nullptr, m_controller.updater());
        m_window->show();
        m_window->activateWindow();
        // An ASSERT in SetUp stops the test before its body runs when the window never becomes
        // active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window));
    }
    void TearDown() override
    {
        // m_window is a QPointer, so when a test has already closed and deleted the window data()
        // is null and this delete does nothing.
        delete m_window.data();
        // Flushes objects queued with deleteLater now, so nothing from this test is deleted during
        // the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Index into the application menu; the first test pins the order: 0 About, 1 Check for
    // Updates, 2 separator, 3 Close Window, 4 Quit.
    QAction* command(int index) const { return m_window->appMenu()->actions().at(index); }

    // Members are built in this order and destroyed in reverse, so the window, built in SetUp,
    // goes before the stats and controller it was given.
    test::ScopedDefaults m_defaults;
    StatsModel m_stats;
    UpdaterController m_controller{true};
    QPointer<MainWindow> m_window;
};

TEST_F(AppMenuTest, AboutThenUpdatesThenCloseAndQuitWithTheirShortcuts)
{
    const QList<QAction*> items = m_window->appMenu()->actions();
    // Five entries, the separator counted among them.
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0]->text(), S::appMenuAbout());
    EXPECT_EQ(items[1]->text(), S::updatesCheck());
    EXPECT_TRUE(items[1]->isEnabled()) << "the updater has started";
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(items[3]->text(), S::appMenuCloseWindow());
    EXPECT_EQ(items[4]->text(), S::menuBarQuit());
    EXPECT_TRUE(items[3]->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_W)));
    EXPECT_TRUE(items[4]->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Q)));

    // The menu wears the brand's look once it opens.
    m_window->menuBar()->setActiveAction(m_window->appMenu()->menuAction());
    EXPECT_TRUE(m_window->appMenu()->isVisible());
    // The style sheet is compared once the menu is visible, after opening it through the menu bar.
    EXPECT_EQ(m_window->appMenu()->styleSheet(), brandMenuStyleSheet());
    // Closed so the open menu does not take the keys of later steps.
    m_window->appMenu()->close();

    // Their texts in both languages.
    using S::Language;
    // Each row gives the name of a string function and its expected English and Spanish texts,
    // looked up by name through S::text.
    const struct {
        const char* member;
        const char* english;
        const char* spanish;
    } texts[] = {
        {"appMenuAbout", "About Dravelyn Clean", "Acerca de Dravelyn Clean"},
        {"appMenuCloseWindow", "Close Window", "Cerrar ventana"},
        {"menuBarQuit", "Quit", "Salir"},
        {"updatesCheck", "Check for Updates…", "Buscar actualizaciones…"},
        {"aboutPrivacyPolicy", "Privacy Policy", "Política de privacidad"},
        {"aboutClose", "Close", "Cerrar"},
        {"updatesOK", "OK", "Aceptar"},
    };
    for (const auto& t : texts) {
        // The member name is streamed on failure, so a wrong row names itself.
        EXPECT_EQ(S::text(Language::English, t.member), QString::fromUtf8(t.english)) << t.member;
        EXPECT_EQ(S::text(Language::Spanish, t.member), QString::fromUtf8(t.spanish)) << t.member;
    }
    EXPECT_EQ(S::aboutVersion(Language::English, QStringLiteral("1.2.3")), QStringLiteral("Version 1.2.3"));
    EXPECT_EQ(S::aboutVersion(Language::Spanish, QStringLiteral("1.2.3")), QStringLiteral("Versión 1.2.3"));
}

TEST_F(AppMenuTest, ControlQQuitsAndControlWClosesTheWindow)
{
    // Only the action's triggered signal is watched; the test then checks the window is still
    // there.
    QSignalSpy quit(command(4), &QAction::triggered);
    QTest::keyClick(m_window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_TRUE(m_window->isVisible());

    QTest::keyClick(m_window, Qt::Key_W, Qt::ControlModifier);
    // Flushes deferred deletes in case closing the window deletes it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Accepts either outcome of closing: the window deleted, which nulls the QPointer, or only
    // hidden.
    EXPECT_TRUE(m_window.isNull() || !m_window->isVisible()) << "Ctrl+W closes the window";
}

TEST_F(AppMenuTest, AboutShowsWordmarkVersionAndPrivacyLinkOverItsWindow)
{
    // Index 0 is About, as the first test pins.
    command(0)->trigger();
    auto* about = m_window->findChild<AboutView*>();
    ASSERT_NE(about, nullptr);
    // A child of the main window, so it stays above it and goes with it.
    EXPECT_EQ(about->parentWidget(), m_window.data()) << "a child of its window, never behind it";
    EXPECT_EQ(about->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->wordmark()->text(), QStringLiteral("Dravelyn Clean"));
    EXPECT_EQ(about->versionText(), S::aboutVersion(QStringLiteral(DRAVELYN_VERSION_TEXT)));
    EXPECT_EQ(about->privacyLink()->text(), S::aboutPrivacyPolicy());
    EXPECT_EQ(about->palette().color(QPalette::Window), Brand::deep()) << "the dark look";

    // Asking again brings the same one forward.
    command(0)->trigger();
    // Still exactly one About view after the second trigger.
    EXPECT_EQ(m_window->findChildren<AboutView*>().size(), 1);

    // Escape closes it.
    QPointer<AboutView> open = about;
    // The key goes to the About view itself, not to a button in it.
    QTest::keyClick(about, Qt::Key_Escape);
    // The view must be deleted, not just hidden, for the QPointer to become null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open.isNull());
    // Focus must return to the main window, or the shortcuts of the next steps would not reach it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window)) << "its window is active again";

    // Return on its focused Close button, too.
    command(0)->trigger();
    open = m_window->findChild<AboutView*>();
    ASSERT_FALSE(open.isNull());
    // Return acts on whatever has the focus, so the Close button must hold it for the next key to
    // close the view.
    ASSERT_EQ(open->focusWidget(), open->closeButton()) << "Close has the dialog's focus";
    QTest::keyClick(open->focusWidget(), Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open.isNull());
}

TEST_F(AppMenuTest, TheUpdateCheckOpensOverItsWindowAndReturnOrEscapeCloseIt)
{
    // The cast reaches dialog(), which the concrete updater provides, to find the window it
    // opened.
    auto* updater = static_cast<PackageManagerUpdater*>(&m_controller.updater());
    // Each of the three keys runs one whole round: open, check, close; the command must be enabled
    // again at the end of a round for the next one to start.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Enter}) {
        ASSERT_TRUE(command(1)->isEnabled());
        command(1)->trigger();
        QPointer<QWidget> dialog = updater->dialog();
        ASSERT_FALSE(dialog.isNull());
        EXPECT_EQ(dialog->parentWidget(), m_window.data()) << "a child of its window, never behind it";
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->palette().color(QPalette::Window), Brand::deep()) << "the dark look";
        // The command is disabled while its window is open, so a second check cannot start.
        EXPECT_FALSE(command(1)->isEnabled()) << "one check at a time";

        // The key goes to what has the focus in the dialog: its button.
        QWidget* focused = dialog->focusWidget();
        ASSERT_NE(focused, nullptr);
        // The button's class is matched by its name as a string, so no header for it is needed
        // here.
        EXPECT_TRUE(focused->inherits("dravelyn::BrandButton"));
        QTest::keyClick(focused, key);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The key is streamed on failure, so the failing round shows which one closed nothing.
        EXPECT_TRUE(dialog.isNull()) << "key " << key;
        EXPECT_TRUE(command(1)->isEnabled());
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window)) << "its window is active again";
    }
}

} // namespace
} // namespace dravelyn
