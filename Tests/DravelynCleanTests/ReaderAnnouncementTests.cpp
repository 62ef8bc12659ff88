// What a screen reader is told as a module screen is used, over a real
// accessibility bus, in both languages: the end of a scan and of a clean are
// news of a notification object that shows with the outcome as its name, and
// the confirmation is a modal dialog named by its title and described by its
// message, entered with the focus on Cancel.

#include "ModuleScreenTestSupport.h"
#include "ReaderBusTestSupport.h"

#include "ModuleDetailView.h"
#include "ModulePhaseViews.h"
#include "ResultsList.h"
#include "RowIcon.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDBusArgument>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::makeItem;

// The roles and the state a reader reads them by (AT-SPI's numbers).
constexpr uint kDialogRole = 16;
constexpr uint kNotificationRole = 101;
constexpr int kModalState = 16;

// Parts of one stage's note, which the child writes and the reader reads.
constexpr char kSeparator = '\x1f';

std::string note(std::initializer_list<QString> parts)
{
    QStringList list(parts);
    return list.join(QLatin1Char(kSeparator)).toStdString();
}

// Presses a button as a reader's action does.
void press(QWidget* button)
{
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(button);
    ASSERT_TRUE(control && control->actionInterface());
    control->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

std::vector<CleanableItem> junk(int count)
{
    std::vector<CleanableItem> items;
    for (int i = 0; i < count; ++i)
        items.push_back(makeItem(QStringLiteral("/h/cache/junk-%1").arg(i).toStdString(), 4096 * (i + 1)));
    return items;
}

// Runs in a child process on the reader's bus, in the language it is given
// (started by the test below): a scan from the header's Scan, a clean through
// its confirmation; at each stage it waits until the reader has heard it.
TEST(ReaderAnnouncementChild, ScanConfirmAndCleanAreHeard)
{
    const char* stage = std::getenv("DRAVELYN_READER_STAGE");
    const char* reply = std::getenv("DRAVELYN_READER_REPLY");
    const char* language = std::getenv("DRAVELYN_READER_LANGUAGE");
    if (!stage || !reply || !language)
        GTEST_SKIP() << "runs only as the child of ReaderAnnouncementTest.OutcomesAndConfirmationAreHeard";
    ASSERT_EQ(S::useEnglish(), std::string(language) == "en");
    const fs::path stageFile(stage);
    const fs::path replyFile(reply);
    auto heard = [&](const char* word) {
        return test::waitUntil([&] { return test::readBytes(replyFile) == word; });
    };

    test::RecordedServices services;
    auto model = test::modelWithResults(services, ModuleKind::systemJunk, junk(2));
    ThumbnailCache thumbnails;
    ModuleDetailView view(model, &thumbnails);
    view.resize(900, 680);
    view.show();
    ASSERT_TRUE(test::waitUntil([] { return QAccessible::isActive(); }));
    view.activateWindow();
    QApplication::setActiveWindow(&view);

    // A scan again from the header: what it found and what is chosen.
    services.scripts.push_back([](const ProgressCallback&, const CancellationQuery&) { return junk(3); });
    view.scanButton()->setFocus(Qt::OtherFocusReason);
    press(view.scanButton());
    ASSERT_TRUE(test::waitUntil([&] { return model->items().size() == 3; }));
    ASSERT_TRUE(test::waitUntilSettled(model));
    ASSERT_TRUE(test::waitUntil([&] { return view.content() == ModuleDetailView::Content::list; }));
    // What it found, three items of 4, 8 and 12 KiB, all of them chosen:
    // the counts and the sizes, each in the interface's language.
    ASSERT_EQ(model->totalBytes(), 24576);
    ASSERT_EQ(model->selectedBytes(), 24576);
    const QString size = ByteFormatter::string(24576);
    // The keyboard goes on in the results.
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(view.resultsView()));
    test::writeText(stageFile,
                    note({QStringLiteral("scanned"), S::moduleItemsFound(3), size, S::moduleSelectedCount(3), size}));
    ASSERT_TRUE(heard("scanned"));

    // The confirmation.
    view.cleanButton()->setFocus(Qt::OtherFocusReason);
    press(view.cleanButton());
    BrandConfirm* confirm = view.confirmation();
    ASSERT_TRUE(test::waitUntil([&] { return confirm->isVisible() && confirm->cancelButton()->hasFocus(); }));
    const QString title = model->cleanConfirmTitle();
    const QString message = view.cleanConfirmMessage();
    ASSERT_FALSE(message.isEmpty());
    test::writeText(stageFile, note({QStringLiteral("confirm"), title, message, S::actionCancel()}));
    ASSERT_TRUE(heard("confirm"));

    // The clean's outcome; the keyboard stays in the screen, on Scan.
    press(confirm->confirmButton());
    ASSERT_TRUE(test::waitUntil([&] { return view.content() == ModuleDetailView::Content::done; }));
    const auto* done = model->phase().get<ModuleViewModel::Phase::Done>();
    ASSERT_NE(done, nullptr);
    const QString summary = DoneView::summary(ModuleKind::systemJunk, done->reclaimed, done->removed, done->deleted,
                                              done->deletedBytes);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(view.scanButton()));
    test::writeText(stageFile, note({QStringLiteral("done"), summary}));
    ASSERT_TRUE(heard("done"));
}

// A reader's questions about one object.
struct Asker {
    test::ReaderBus& bus;

    QVariant property(const test::ReaderBus::Object& object, const QString& name)
    {
        const auto reply = bus.ask(object, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                   {QStringLiteral("org.a11y.atspi.Accessible"), name});
        if (!reply || reply->arguments().isEmpty())
            return {};
        return reply->arguments().at(0).value<QDBusVariant>().variant();
    }

    uint role(const test::ReaderBus::Object& object)
    {
        const auto reply = bus.ask(object, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRole"));
        return reply && !reply->arguments().isEmpty() ? reply->arguments().at(0).toUInt() : 0;
    }

    bool hasState(const test::ReaderBus::Object& object, int state)
    {
        const auto reply = bus.ask(object, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
        if (!reply || reply->arguments().isEmpty())
            return false;
        QList<uint> words;
        reply->arguments().at(0).value<QDBusArgument>() >> words;
        return words.size() > state / 32 && (words.at(state / 32) >> (state % 32)) & 1u;
    }

    std::optional<test::ReaderBus::Object> parent(const test::ReaderBus::Object& object)
    {
        const QVariant value = property(object, QStringLiteral("Parent"));
        if (!value.canConvert<QDBusArgument>())
            return std::nullopt;
        const QDBusArgument argument = value.value<QDBusArgument>();
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        return test::ReaderBus::Object{service.isEmpty() ? object.first : service, path.path()};
    }
};

TEST(ReaderAnnouncementTest, OutcomesAndConfirmationAreHeard)
{
    for (const char* language : {"en", "es"}) {
        SCOPED_TRACE(language);
        test::ReaderBus bus;
        if (!bus.available())
            GTEST_SKIP() << "needs Xvfb, dbus-daemon and at-spi-bus-launcher";
        const test::FocusListener& focus = bus.listenForFocus();
        const test::StateListener& states = bus.listenForStates();
        Asker asker{bus};
        const test::ChildSteps steps;
        const fs::path& stageFile = steps.stageFile;
        const fs::path& replyFile = steps.replyFile;
        QProcessEnvironment environment = bus.childEnvironment();
        environment.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(language));
        environment.insert(QStringLiteral("DRAVELYN_READER_LANGUAGE"), QString::fromLatin1(language));
        steps.addTo(environment);
        QProcess child;
        ASSERT_TRUE(test::startChild(child, environment, "ReaderAnnouncementChild.ScanConfirmAndCleanAreHeard"));

        // The names of the notifications that came into view, in order.
        QStringList announced;
        qsizetype statesRead = 0;
        QStringList stagesHeard;
        QByteArray output;
        for (int rounds = 0; child.state() != QProcess::NotRunning; ++rounds) {
            QCoreApplication::processEvents();
            for (; statesRead < states.heard.size(); ++statesRead) {
                const test::StateListener::Change& change = states.heard.at(statesRead);
                if (change.state != QLatin1String("showing") || change.value != 1)
                    continue;
                const test::ReaderBus::Object source{change.service, change.path};
                if (asker.role(source) == kNotificationRole)
                    announced << bus.nameOf(source);
            }
            const QStringList parts
                = QString::fromStdString(test::readBytes(stageFile)).split(QLatin1Char(kSeparator));
            const QString stage = parts.value(0);
            if (!stage.isEmpty() && !stagesHeard.contains(stage)) {
                bool ok = false;
                if (stage == QLatin1String("scanned")) {
                    // One notification that says each part.
                    const QStringList said = parts.mid(1);
                    ok = std::any_of(announced.begin(), announced.end(), [&](const QString& text) {
                        return std::all_of(said.begin(), said.end(),
                                           [&](const QString& part) { return text.contains(part); });
                    });
                } else if (stage == QLatin1String("done")) {
                    ok = announced.contains(parts.value(1));
                } else if (stage == QLatin1String("confirm") && !focus.heard.isEmpty()) {
                    const test::ReaderBus::Object focused = focus.heard.last();
                    const auto card = asker.parent(focused);
                    ok = bus.nameOf(focused) == parts.value(3) && card && asker.role(*card) == kDialogRole
                        && bus.nameOf(*card) == parts.value(1)
                        && asker.property(*card, QStringLiteral("Description")).toString() == parts.value(2)
                        && asker.hasState(*card, kModalState);
                }
                if (ok) {
                    stagesHeard << stage;
                    test::writeText(replyFile, stage.toStdString());
                }
            }
            child.waitForFinished(5);
            output += child.readAll();
            ASSERT_LT(rounds, 100000) << output.toStdString();
        }
        output += child.readAll();
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString() << announced.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        EXPECT_EQ(stagesHeard, (QStringList{QStringLiteral("scanned"), QStringLiteral("confirm"), QStringLiteral("done")}));
    }
}

} // namespace
} // namespace dravelyn
