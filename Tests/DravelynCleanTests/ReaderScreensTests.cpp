// What a screen reader is told, over a real accessibility bus and in both
// languages, where something changes while the keyboard stays put: a
// maintenance task ends, the disk map's chosen place moves, a group's box
// follows what its rows make it, Select all and Select none choose, a kept
// duplicate is ticked. And the words a Linux user meets name no Mac.
//
// The window runs in a child process that drives its controls as a reader
// or voice control does, through their accessible actions (press, toggle),
// and the keys where a keyboard user moves; each stage names what the reader
// must have heard before the child goes on.

#include "ModuleScreenTestSupport.h"
#include "ReaderBusTestSupport.h"
#include "SmartScanTestSupport.h"

#include "DiskMapView.h"
#include "ModuleDetailView.h"
#include "PerformanceView.h"
#include "ResultsList.h"
#include "RowIcon.h"
#include "SmartScanView.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDBusArgument>
#include <QKeyEvent>

#include <cstdlib>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::makeItem;

// Parts of one stage's note, which the child writes and the reader reads:
// the stage, what to check, then what that check needs.
constexpr char kSeparator = '\x1f';

// The roles and states a reader reads them by (AT-SPI's numbers).
constexpr uint kDialogRole = 16;
constexpr uint kNotificationRole = 101;
constexpr uint kCheckedState = 4;
constexpr uint kIndeterminateState = 32;

// The words this build shows, in each language, in place of three rows that
// name a Mac.
struct LinuxWords {
    QString scanButton;
    QString performanceSubtitle;
};
LinuxWords linuxWords(const std::string& language)
{
    if (language == "es")
        return {QString::fromUtf8("Analizar mi equipo"),
                QString::fromUtf8("Tareas de mantenimiento para acelerar tu equipo")};
    return {QStringLiteral("Scan my computer"), QStringLiteral("Maintenance tasks to speed up your computer")};
}

// The child's side: writes a stage and waits until the reader has heard it.
struct Stages {
    fs::path stageFile;
    fs::path replyFile;

    bool heard(const QString& stage, const QString& check, const QStringList& parts = {}) const
    {
        QStringList note{stage, check};
        note << parts;
        test::writeText(stageFile, note.join(QLatin1Char(kSeparator)).toStdString());
        return test::waitUntil([&] { return QString::fromStdString(test::readBytes(replyFile)) == stage; });
    }
};

// Presses a control, or toggles a row, as a reader's action does (a button
// pressed so is clicked a moment later, as it shows being pressed).
void act(QAccessibleInterface* control, const QString& action)
{
    ASSERT_NE(control, nullptr);
    ASSERT_NE(control->actionInterface(), nullptr);
    ASSERT_TRUE(control->actionInterface()->actionNames().contains(action));
    control->actionInterface()->doAction(action);
}

void press(QWidget* button)
{
    act(QAccessible::queryAccessibleInterface(button), QAccessibleActionInterface::pressAction());
}

void toggleRow(QAbstractItemView* list, int row)
{
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(rows, nullptr);
    act(rows->child(row), QAccessibleActionInterface::toggleAction());
}

void key(QWidget* widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

void showActive(QWidget& window)
{
    window.resize(960, 680);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
}

std::vector<CleanableItem> userCaches()
{
    return {makeItem("/h/.cache/chromium", 3 << 20), makeItem("/h/.cache/mozilla", 2 << 20),
            makeItem("/h/.cache/thumbnails", 1 << 20, ScanCategory::userCache, false)};
}

// A kept copy and two copies that move only while it stays.
std::vector<CleanableItem> aDuplicateSet()
{
    const fs::path keeper = "/h/Documents/report.pdf";
    const QString group = QStringLiteral("set");
    std::vector<CleanableItem> items = {
        makeItem(keeper, 4096, ScanCategory::duplicate, false, group, true, {}, S::detailOriginalKept())};
    for (const char* copy : {"/h/Old/report.pdf", "/h/Copies/report.pdf"}) {
        items.push_back(makeItem(copy, 4096, ScanCategory::duplicate, true, group, false, {},
                                 S::detailDuplicateOf(QStringLiteral("report.pdf"))));
        items.back().keeperURL = keeper;
    }
    return items;
}

// A module screen showing results, the keyboard sent into its list.
struct ResultsScreen {
    test::RecordedServices services;
    std::shared_ptr<ModuleViewModel> model;
    ThumbnailCache thumbnails;
    ModuleDetailView view;
    ResultsView* results;

    ResultsScreen(ModuleKind kind, std::vector<CleanableItem> items)
        : model(test::modelWithResults(services, kind, std::move(items))), view(model, &thumbnails),
          results(view.resultsView())
    {
        showActive(view);
        results->setFocus(Qt::TabFocusReason);
    }
    // Whether the keyboard is on the list's first row.
    bool entered() const
    {
        return test::waitUntil([&] { return results->hasFocus() && results->currentIndex().row() == 0; });
    }
};

DiskNodePtr node(const fs::path& url, qint64 size, std::vector<DiskNodePtr> children = {})
{
    const bool folder = !children.empty();
    return std::make_shared<const DiskNode>(url, QString::fromStdString(url.filename().string()), size, folder,
                                            std::move(children));
}

// Runs in a child process on the reader's bus, in the language it is given
// (started by the test below): one screen after the other, each change
// made as a reader's action or a key makes it.
TEST(ReaderScreensChild, ChangesAreHeard)
{
    const char* stage = std::getenv("DRAVELYN_READER_STAGE");
    const char* reply = std::getenv("DRAVELYN_READER_REPLY");
    const char* language = std::getenv("DRAVELYN_READER_LANGUAGE");
    if (!stage || !reply || !language)
        GTEST_SKIP() << "runs only as the child of ReaderScreensTest.ChangesAreHeardInBothLanguages";
    ASSERT_EQ(S::useEnglish(), std::string(language) == "en");
    const Stages stages{stage, reply};
    const LinuxWords words = linuxWords(language);

    // The words of the smart scan and of Performance name no Mac.
    {
        test::SmartFakes fakes;
        auto smart = test::makeSmartModel(fakes);
        SmartScanView view(smart, [](ModuleKind) {}, [] {});
        showActive(view);
        ASSERT_TRUE(test::waitUntil([] { return QAccessible::isActive(); }));
        ASSERT_EQ(S::smartScanButton(), words.scanButton);
        ASSERT_TRUE(stages.heard(QStringLiteral("smart-words"), QStringLiteral("named"), {words.scanButton}));
    }

    // A maintenance task's end, done or failed, with the task's name.
    {
        const MaintenanceTask fonts{QStringLiteral("fontcache"), S::perfFontCacheTitle(), S::perfFontCacheSubtitle(),
                                    QStringLiteral("textformat"), false, QStringLiteral("true"), {}};
        const MaintenanceTask dns{QStringLiteral("dns"), S::perfDNSTitle(), S::perfDNSSubtitle(),
                                  QStringLiteral("network"), false, QStringLiteral("false"), {}};
        auto model = PerformanceModel::make([](const MaintenanceTask& task, const std::function<bool()>&) {
            return task.id == QLatin1String("dns") ? PerformanceModel::Outcome(PerformanceModel::Failed{S::perfFailedGeneric()})
                                                   : PerformanceModel::Outcome(PerformanceModel::Ok{});
        });
        PerformanceView view(model, std::vector<MaintenanceTask>{fonts, dns});
        showActive(view);
        ASSERT_TRUE(stages.heard(QStringLiteral("performance-words"), QStringLiteral("named"),
                                 {words.performanceSubtitle}));
        view.cards()[0].run->setFocus(Qt::TabFocusReason);
        press(view.cards()[0].run);
        ASSERT_TRUE(test::waitUntil([&] { return model->outcome(fonts.id).has_value(); }));
        ASSERT_TRUE(stages.heard(QStringLiteral("task-done"), QStringLiteral("said"), {fonts.title, S::perfDone()}));
        view.cards()[1].run->setFocus(Qt::TabFocusReason);
        press(view.cards()[1].run);
        ASSERT_TRUE(test::waitUntil([&] { return model->outcome(dns.id).has_value(); }));
        ASSERT_TRUE(
            stages.heard(QStringLiteral("task-failed"), QStringLiteral("said"), {dns.title, S::perfFailedGeneric()}));
    }

    // The disk map's chosen place, on each move and into a folder.
    {
        const DiskNodePtr clip = node("/h/Videos/clip.mp4", 30 << 20);
        const DiskNodePtr videos = node("/h/Videos", 40 << 20, {clip, node("/h/Videos/talk.mkv", 10 << 20)});
        const DiskNodePtr root = node("/h", 70 << 20, {videos, node("/h/Music", 20 << 20), node("/h/Notes", 10 << 20)});
        auto model = DiskMapModel::make(
            [root](const fs::path&, const ProgressCallback&, const CancellationQuery&) { return root; });
        DiskMapView view(model, "/h");
        showActive(view);
        press(view.headerButton());
        ASSERT_TRUE(test::waitUntil([&] { return view.body() == DiskMapView::Body::map; }));
        TreemapView* treemap = view.treemap();
        const auto place = [&](std::size_t index) { return TreemapView::helpText(*treemap->tiles().at(index).node); };
        treemap->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return treemap->hasFocus(); }));
        ASSERT_TRUE(stages.heard(QStringLiteral("map-entered"), QStringLiteral("focused"), {place(0)}));
        const int along = treemap->height() <= treemap->width() ? Qt::Key_Right : Qt::Key_Down;
        const int back = along == Qt::Key_Right ? Qt::Key_Left : Qt::Key_Up;
        key(treemap, along);
        ASSERT_TRUE(stages.heard(QStringLiteral("map-moved"), QStringLiteral("focused"), {place(1)}));
        key(treemap, back);
        key(treemap, Qt::Key_Return);
        ASSERT_EQ(model->path(), std::vector<DiskNodePtr>{videos});
        ASSERT_TRUE(stages.heard(QStringLiteral("map-into"), QStringLiteral("focused"),
                                 {TreemapView::helpText(*clip)}));
    }

    // A group's box follows its rows; one toggle is told once; Select all
    // and Select none say what they chose.
    {
        ResultsScreen screen(ModuleKind::systemJunk, userCaches());
        ASSERT_TRUE(screen.entered());
        ModuleViewModel* model = screen.model.get();
        ModuleDetailView& view = screen.view;
        ResultsView* results = screen.results;
        const QAbstractItemModel* rows = results->model();
        auto rowName = [&](int row) { return rows->index(row, 0).data(Qt::AccessibleTextRole).toString(); };
        ASSERT_TRUE(stages.heard(QStringLiteral("group-entered"), QStringLiteral("state"), {QStringLiteral("mixed")}));
        toggleRow(results, 0);
        ASSERT_EQ(model->selectedCount(), 3);
        ASSERT_TRUE(stages.heard(QStringLiteral("group-all"), QStringLiteral("state"), {QStringLiteral("checked")}));
        toggleRow(results, 0);
        ASSERT_EQ(model->selectedCount(), 0);
        ASSERT_TRUE(stages.heard(QStringLiteral("group-none"), QStringLiteral("state"), {QStringLiteral("unchecked")}));

        key(results, Qt::Key_Down);
        ASSERT_TRUE(stages.heard(QStringLiteral("on-row"), QStringLiteral("focused"), {rowName(1)}));
        toggleRow(results, 1);
        ASSERT_EQ(model->selectedCount(), 1);
        // The keyboard goes on, so that the reader knows every news of the
        // toggle is in.
        key(results, Qt::Key_Down);
        ASSERT_TRUE(stages.heard(QStringLiteral("toggled-once"), QStringLiteral("checks"),
                                 {QStringLiteral("1"), rowName(2)}));

        view.selectAllButton()->setFocus(Qt::TabFocusReason);
        press(view.selectAllButton());
        ASSERT_TRUE(test::waitUntil([&] { return model->selectedCount() == 3; }));
        ASSERT_TRUE(stages.heard(QStringLiteral("select-all"), QStringLiteral("said"),
                                 {S::moduleSelectedCount(3), ByteFormatter::string(6 << 20)}));
        view.selectNoneButton()->setFocus(Qt::TabFocusReason);
        press(view.selectNoneButton());
        ASSERT_TRUE(test::waitUntil([&] { return model->selectedCount() == 0; }));
        ASSERT_TRUE(stages.heard(QStringLiteral("select-none"), QStringLiteral("said"),
                                 {S::moduleSelectedCount(0), ByteFormatter::string(0)}));
    }

    // Duplicates say what the clean really keeps: ticking the kept copy
    // with every copy ticked leaves the copies, and the confirmation warns.
    {
        ResultsScreen screen(ModuleKind::duplicates, aDuplicateSet());
        ASSERT_TRUE(screen.entered());
        ModuleViewModel* model = screen.model.get();
        ModuleDetailView& view = screen.view;
        ResultsView* results = screen.results;
        key(results, Qt::Key_Down);
        ASSERT_TRUE(model->items()[0].isGroupKeeper);
        ASSERT_EQ(results->listModel()->rowOfItem(0), 1);
        toggleRow(results, 1);
        ASSERT_EQ(model->selectedCount(), 3);
        ASSERT_TRUE(stages.heard(QStringLiteral("original-ticked"), QStringLiteral("said"), {S::detailOriginalGoes()}));
        ASSERT_TRUE(stages.heard(QStringLiteral("original-row"), QStringLiteral("focusedHas"), {S::detailOriginalGoes()}));
        key(results, Qt::Key_Down);
        ASSERT_TRUE(stages.heard(QStringLiteral("copy-row"), QStringLiteral("focusedHas"), {S::detailCopyStays()}));
        view.cleanButton()->setFocus(Qt::TabFocusReason);
        press(view.cleanButton());
        ASSERT_TRUE(test::waitUntil([&] { return view.confirmation()->cancelButton()->hasFocus(); }));
        ASSERT_TRUE(stages.heard(QStringLiteral("warned"), QStringLiteral("confirmation"),
                                 {S::moduleConfirmOriginalsTicked(1)}));
    }
    test::drainPools();
}

// A reader that keeps what it learnt of each object's states, as the
// readers' library does: asked once when the object is first focused, then
// changed only by the state news the application sends.
class CachingReader {
public:
    CachingReader(test::ReaderBus& bus, const test::StateListener& states) : m_bus(bus), m_states(states) {}

    // Takes in the news that came since the last call.
    void follow()
    {
        for (; m_read < m_states.heard.size(); ++m_read) {
            const test::StateListener::Change& change = m_states.heard.at(m_read);
            const test::ReaderBus::Object object{change.service, change.path};
            if (change.state == QLatin1String("focused") && change.value == 1) {
                m_focused = object;
                if (!m_cache.count(object))
                    m_cache[object] = states(object);
                continue;
            }
            const auto cached = m_cache.find(object);
            const auto bit = kStates.find(change.state);
            if (cached == m_cache.end() || bit == kStates.end())
                continue;
            QList<uint>& words = cached->second;
            while (words.size() <= qsizetype(bit->second / 32))
                words << 0;
            if (change.value != 0)
                words[bit->second / 32] |= 1u << (bit->second % 32);
            else
                words[bit->second / 32] &= ~(1u << (bit->second % 32));
        }
    }

    const std::optional<test::ReaderBus::Object>& focused() const { return m_focused; }

    // Whether the focused object has `state`, as this reader knows it.
    bool focusedHas(uint state) const
    {
        if (!m_focused || !m_cache.count(*m_focused))
            return false;
        const QList<uint>& words = m_cache.at(*m_focused);
        return qsizetype(state / 32) < words.size() && (words.at(state / 32) >> (state % 32)) & 1u;
    }

private:
    QList<uint> states(const test::ReaderBus::Object& object)
    {
        QList<uint> words;
        const auto reply = m_bus.ask(object, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
        if (reply && !reply->arguments().isEmpty())
            reply->arguments().at(0).value<QDBusArgument>() >> words;
        return words;
    }

    inline static const std::map<QString, uint> kStates = {{QStringLiteral("checked"), kCheckedState},
                                                           {QStringLiteral("indeterminate"), kIndeterminateState}};
    test::ReaderBus& m_bus;
    const test::StateListener& m_states;
    qsizetype m_read = 0;
    std::optional<test::ReaderBus::Object> m_focused;
    std::map<test::ReaderBus::Object, QList<uint>> m_cache;
};

TEST(ReaderScreensTest, ChangesAreHeardInBothLanguages)
{
    for (const char* language : {"en", "es"}) {
        SCOPED_TRACE(language);
        test::ReaderBus bus;
        if (!bus.available())
            GTEST_SKIP() << "needs Xvfb, dbus-daemon and at-spi-bus-launcher";
        const test::StateListener& states = bus.listenForStates();
        CachingReader reader(bus, states);
        const test::ChildSteps steps;
        QProcessEnvironment environment = bus.childEnvironment();
        environment.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(language));
        environment.insert(QStringLiteral("DRAVELYN_READER_LANGUAGE"), QString::fromLatin1(language));
        steps.addTo(environment);
        QProcess child;
        ASSERT_TRUE(test::startChild(child, environment, "ReaderScreensChild.ChangesAreHeard"));

        // The notifications that came into view, in order.
        QStringList announced;
        qsizetype statesRead = 0;
        // Where the news of the stage being checked begin, and what was
        // focused then.
        qsizetype stageNews = 0;
        std::optional<test::ReaderBus::Object> focusedAtStage;
        QStringList stagesHeard;
        QString lastSeen;
        QByteArray output;
        const auto property = [&](const test::ReaderBus::Object& object, const QString& name) {
            const auto reply = bus.ask(object, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                       {QStringLiteral("org.a11y.atspi.Accessible"), name});
            return reply && !reply->arguments().isEmpty() ? reply->arguments().at(0).value<QDBusVariant>().variant()
                                                          : QVariant();
        };
        for (int rounds = 0; child.state() != QProcess::NotRunning; ++rounds) {
            QCoreApplication::processEvents();
            reader.follow();
            for (; statesRead < states.heard.size(); ++statesRead) {
                const test::StateListener::Change& change = states.heard.at(statesRead);
                if (change.state != QLatin1String("showing") || change.value != 1)
                    continue;
                const test::ReaderBus::Object source{change.service, change.path};
                if (bus.roleOf(source) == kNotificationRole)
                    announced << bus.nameOf(source);
            }
            const QStringList parts =
                QString::fromStdString(test::readBytes(steps.stageFile)).split(QLatin1Char(kSeparator));
            const QString stage = parts.value(0);
            const QString check = parts.value(1);
            const QStringList wanted = parts.mid(2);
            bool ok = false;
            if (!stage.isEmpty() && !stagesHeard.contains(stage)) {
                const std::optional<test::ReaderBus::Object>& focused = reader.focused();
                const QString focusedName = focused ? bus.nameOf(*focused) : QString();
                const auto holdsAll = [&](const QString& text) {
                    return std::all_of(wanted.begin(), wanted.end(), [&](const QString& part) { return text.contains(part); });
                };
                if (check == QLatin1String("said")) {
                    ok = std::any_of(announced.begin(), announced.end(), holdsAll);
                } else if (check == QLatin1String("named")) {
                    bus.walk();
                    ok = bus.namesSeen().contains(wanted.value(0));
                } else if (check == QLatin1String("focused")) {
                    ok = focused && focusedName == wanted.value(0);
                } else if (check == QLatin1String("focusedHas")) {
                    ok = focused && holdsAll(focusedName);
                } else if (check == QLatin1String("state")) {
                    const bool checked = reader.focusedHas(kCheckedState);
                    const bool mixed = reader.focusedHas(kIndeterminateState);
                    const QString state = mixed ? QStringLiteral("mixed")
                        : checked               ? QStringLiteral("checked")
                                                : QStringLiteral("unchecked");
                    ok = focused && state == wanted.value(0) && !(mixed && checked);
                    lastSeen = stage + QStringLiteral(": ") + focusedName + QStringLiteral(" ") + state;
                } else if (check == QLatin1String("checks") && focusedAtStage && focusedName == wanted.value(1)) {
                    // The row toggled is the one focused as the stage began;
                    // its news are all in once the next row is focused.
                    int told = 0;
                    for (qsizetype i = stageNews; i < states.heard.size(); ++i) {
                        const test::StateListener::Change& change = states.heard.at(i);
                        const test::ReaderBus::Object source{change.service, change.path};
                        if (change.state == QLatin1String("focused") && change.value == 1 && source != *focusedAtStage)
                            break;
                        told += change.state == QLatin1String("checked") && source == *focusedAtStage ? 1 : 0;
                    }
                    EXPECT_EQ(told, wanted.value(0).toInt()) << "checked told for one toggle";
                    ok = true;
                } else if (check == QLatin1String("confirmation") && focused) {
                    const auto card = bus.parentOf(*focused);
                    ok = card && bus.roleOf(*card) == kDialogRole
                        && holdsAll(property(*card, QStringLiteral("Description")).toString());
                }
                if (!ok && lastSeen.isEmpty())
                    lastSeen = stage + QStringLiteral(": focused ") + focusedName;
            }
            if (ok) {
                stagesHeard << stage;
                stageNews = states.heard.size();
                focusedAtStage = reader.focused();
                lastSeen.clear();
                test::writeText(steps.replyFile, stage.toStdString());
            }
            child.waitForFinished(5);
            output += child.readAll();
            ASSERT_LT(rounds, 100000) << output.toStdString();
        }
        output += child.readAll();
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString() << "\nlast seen: " << lastSeen.toStdString()
                                       << "\nannounced: " << announced.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        EXPECT_EQ(stagesHeard.join(QLatin1Char(' ')).toStdString(),
                  "smart-words performance-words task-done task-failed map-entered map-moved map-into group-entered "
                  "group-all group-none on-row toggled-once select-all select-none original-ticked original-row "
                  "copy-row warned");
    }
}

} // namespace
} // namespace dravelyn
