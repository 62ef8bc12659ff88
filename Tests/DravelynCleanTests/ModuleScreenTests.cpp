// The module screen: what each phase shows, the banners and the footer, the
// search, the confirmation, the group checkbox, the keyboard, and a whole
// run from the idle screen to a cleanup with a failure and a new scan.

#include "ModuleScreenTestSupport.h"

#include "HistoryModel.h"
#include "ItemRow.h"
#include "ModuleControls.h"
#include "ModulePhaseViews.h"
#include "ResultsList.h"
#include "RowIcon.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::makeItem;
using test::waitUntil;
using test::waitUntilSettled;
using Phase = ModuleViewModel::Phase;
using Content = ModuleDetailView::Content;
using RowKind = ResultsListModel::RowKind;

// Where the checkbox of a row of the results list is, in viewport terms.
QPoint checkboxOf(ResultsView* view, int row)
{
    // The row's rectangle is widened to the whole viewport, because the row layouts work from the
    // full width.
    const QRect visual = view->visualRect(view->model()->index(row, 0));
    const QRect rect(0, visual.top(), view->viewport()->width(), visual.height());
    const ResultsListModel* list = view->listModel();
    // Group rows place their box with the header layout of their own group. Item rows use the item
    // layout with empty content, which relies on the checkbox position not depending on the row's
    // text.
    if (list->row(row).kind == RowKind::group)
        return ResultsDelegate::headerLayout(rect, list->group(list->row(row).group)).checkbox.center();
    return ItemRow::layout(rect, ItemRow::Content{}, textStyleFont(TextStyle::body)).checkbox.center();
}

void clickRow(ResultsView* view, int row)
{
    // Scrolling first keeps the row inside the viewport. Processing events then settles the
    // geometry before the click point is computed.
    view->scrollTo(view->model()->index(row, 0));
    QCoreApplication::processEvents();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, checkboxOf(view, row));
}

class ModuleScreen : public ::testing::Test {
protected:
    // Each screen is 820 by 640 and shown, so visibility checks and clicks behave as they do on a
    // real window.
    std::unique_ptr<ModuleDetailView> screen(const std::shared_ptr<ModuleViewModel>& model)
    {
        auto view = std::make_unique<ModuleDetailView>(model, &thumbnails);
        view->resize(820, 640);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }

    test::FixtureDir dir;
    ThumbnailCache thumbnails;
};

// ---------------------------------------------------------------------------
// Phase → content

TEST(ModuleScreenContent, EachPhaseShowsItsOwnContent)
{
    using Style = ModuleViewModel::ResultsStyle;
    // Each case gives a phase, whether the results are empty and the module's results style,
    // together with the content the screen should pick.
    struct Case {
        const char* name;
        Phase phase;
        bool empty;
        Style style;
        Content expected;
    };
    const std::vector<Case> cases = {
        {"idle", Phase::Idle{}, true, Style::list, Content::idle},
        {"scanning", Phase::Scanning{}, true, Style::list, Content::progress},
        {"cleaning", Phase::Cleaning{}, false, Style::imageGallery, Content::progress},
        {"results, list", Phase::Results{}, false, Style::list, Content::list},
        {"results, gallery", Phase::Results{}, false, Style::imageGallery, Content::gallery},
        {"results, languages", Phase::Results{}, false, Style::languageKeepList, Content::keepList},
        // An empty result says so first, in every module.
        {"empty list", Phase::Results{}, true, Style::list, Content::nothingToClean},
        {"empty gallery", Phase::Results{}, true, Style::imageGallery, Content::nothingToClean},
        {"empty languages", Phase::Results{}, true, Style::languageKeepList, Content::nothingToClean},
        {"done", Phase::Done{1, 1, {}}, false, Style::list, Content::done},
        {"failed", Phase::Failed{QStringLiteral("x")}, true, Style::list, Content::failed},
        {"needs access", Phase::NeedsAccess{"/x"}, true, Style::list, Content::needsAccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // contentFor is called without a view, so the choice is tested apart from any widget.
        EXPECT_EQ(ModuleDetailView::contentFor(c.phase, c.empty, c.style), c.expected);
    }
}

// The header's button, the warning banner and the footer follow the phase;
// the information banner follows the module alone.
TEST_F(ModuleScreen, HeaderBannersAndFooterPerPhase)
{
    test::RecordedServices services;
    test::Gate scanning;
    const CleanableItem item = makeItem("/nowhere/a", 100);
    // The four scripts are used one per scan, in the order below. The first reports one item and
    // two refused folders, then waits at the gate so the scanning phase can be checked.
    services.scripts.push_back([&](const ProgressCallback& progress, const CancellationQuery&) {
        progress(test::report(1, 2));
        scanning.pass();
        return std::vector<CleanableItem>{item};
    });
    services.scripts.push_back([](const ProgressCallback&, const CancellationQuery&) {
        return std::vector<CleanableItem>();
    });
    services.scripts.push_back([](const ProgressCallback&, const CancellationQuery&) -> std::vector<CleanableItem> {
        throw ScanError::accessDenied("/root/private");
    });
    services.scripts.push_back([](const ProgressCallback&, const CancellationQuery&) -> std::vector<CleanableItem> {
        throw std::runtime_error("broken");
    });
    auto model = ModuleViewModel::make(ModuleKind::downloadsJunk, services.services());
    auto view = screen(model);

    struct Expected {
        const char* name;
        QString button;
        bool warning;
        bool footer;
        Content content;
    };
    // Each check compares the button text, both banners, the footer and the content for one phase.
    auto check = [&](const Expected& e) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(view->scanButton()->text(), e.button);
        EXPECT_EQ(view->warningBanner()->isVisible(), e.warning);
        EXPECT_EQ(view->footer()->isVisible(), e.footer);
        EXPECT_EQ(view->content(), e.content);
        // Old downloads are the user's own files: the note shows in every phase.
        EXPECT_TRUE(view->infoBanner()->isVisible());
        EXPECT_EQ(view->infoBanner()->text(), S::moduleNoteYourFiles());
    };
    check({"idle", S::actionScan(), false, false, Content::idle});

    // The header button starts the scan and reads Stop while it runs.
    view->scanButton()->click();
    scanning.waitForArrival();
    check({"scanning", S::actionStop(), false, false, Content::progress});
    scanning.open();
    ASSERT_TRUE(waitUntilSettled(model));
    // The two refused folders from the first report bring up the warning with that count.
    check({"results with a refused folder", S::actionScan(), true, true, Content::list});
    EXPECT_EQ(view->warningBanner()->text(), S::moduleScanPartial(2));

    // A search that hides everything leaves the footer, with the module's counts.
    model->setSearchText(QStringLiteral("nothing matches this"));
    EXPECT_TRUE(view->footer()->isVisible());
    // The count is the model's selection, which stays at 1 even though the search hides the row.
    EXPECT_EQ(view->selectedCountLabel()->text(), S::moduleSelectedCount(1));
    EXPECT_EQ(view->resultsView()->model()->rowCount(), 0);

    // The second script finds nothing, so the footer and the warning go away.
    view->scanButton()->click();
    ASSERT_TRUE(waitUntilSettled(model));
    check({"nothing found", S::actionScan(), false, false, Content::nothingToClean});
    EXPECT_EQ(view->placeholderView()->text(), S::moduleNothingToClean());

    view->scanButton()->click();
    ASSERT_TRUE(waitUntilSettled(model));
    check({"needs access", S::actionScan(), false, false, Content::needsAccess});

    view->scanButton()->click();
    ASSERT_TRUE(waitUntilSettled(model));
    check({"failed", S::actionScan(), false, false, Content::failed});
    // The Failed screen wraps the exception's message in the module's error text.
    EXPECT_EQ(view->placeholderView()->text(), S::moduleError(QStringLiteral("broken")));
    EXPECT_EQ(view->placeholderView()->symbol(), QStringLiteral("exclamationmark.triangle"));
}

// A clean whose record cannot be written to the history moves nothing, and
// the screen says why in place of its results.
TEST_F(ModuleScreen, ACleanThatCannotBeRecordedSaysWhy)
{
    test::FixtureDir fixture;
    // "blocked" is a plain file, so the history folder beneath it cannot be created and no record
    // can be written.
    test::writeFile(fixture / "blocked", 1);
    test::writeFile(fixture / "a.log", 4096);
    HistoryModel history(fixture / "blocked" / "history", Cleaner(fixture / "Trash"));
    test::RecordedServices services;
    services.scripts.push_back([&](const ProgressCallback&, const CancellationQuery&) {
        return std::vector<CleanableItem>{makeItem(fixture / "a.log", 4096)};
    });
    auto model = ModuleViewModel::make(ModuleKind::largeFiles, services.services());
    // The history must be set before clean for the record to be attempted.
    model->setHistory(&history);
    auto view = screen(model);
    view->scanButton()->click();
    ASSERT_TRUE(waitUntilSettled(model));
    model->clean();
    ASSERT_TRUE(waitUntilSettled(model));
    EXPECT_EQ(view->content(), Content::failed);
    EXPECT_EQ(view->placeholderView()->text(), S::moduleError(S::cleanNotRecordable()));
    // The file is still in place, so nothing was moved when the record failed.
    EXPECT_TRUE(test::existsHere(fixture / "a.log"));
    test::saveGrab(*view, "module-clean-not-recordable");
}

TEST_F(ModuleScreen, InformationBannerByModule)
{
    for (const ModuleKind kind : allCases<ModuleKind>()) {
        SCOPED_TRACE(rawValue(kind).toStdString());
        // The services object is built fresh for each kind; no scan runs here.
        auto model = ModuleViewModel::make(kind, test::RecordedServices().services());
        ModuleDetailView view(model, &thumbnails);
        const std::optional<QString> note = ModuleViewModel::infoNote(kind);
        // isVisibleTo is used because the view is never shown; it asks whether the banner would
        // show within the view.
        EXPECT_EQ(view.infoBanner()->isVisibleTo(&view), note.has_value());
        if (note) {
            EXPECT_EQ(view.infoBanner()->text(), *note);
        }
    }
}

// The Linux stand-in for the settings page: the button names the refused
// folder; Scan again starts over; the mail module keeps its own text.
TEST_F(ModuleScreen, TheAccessRequestNamesTheRefusedFolder)
{
    // Both the mail module and another module are checked, because the body text differs between
    // them.
    for (const ModuleKind kind : {ModuleKind::mailAttachments, ModuleKind::systemJunk}) {
        test::RecordedServices services;
        services.scripts.push_back([](const ProgressCallback&, const CancellationQuery&) -> std::vector<CleanableItem> {
            throw ScanError::accessDenied("/home/someone/Private stuff");
        });
        auto model = test::modelWithResults(services, kind, {});
        // modelWithResults queued its own script after ours; ours ran first.
        ASSERT_TRUE(model->phase().is<Phase::NeedsAccess>());
        auto view = screen(model);
        NeedsAccessView* access = view->needsAccessView();
        // The mail module has its own body text; every other module uses the general one.
        EXPECT_EQ(access->bodyLabel()->text(), kind == ModuleKind::mailAttachments ? S::fdaMailBody() : S::fdaBody());
        EXPECT_FALSE(access->explanationLabel()->isVisible());
        // The explanation stays hidden until the folder button is pressed, and pressing it leaves
        // the phase unchanged.
        access->folderButton()->click();
        EXPECT_TRUE(access->explanationLabel()->isVisible());
        EXPECT_EQ(access->explanationLabel()->text(),
                  S::fdaRefusedFolder(QStringLiteral("/home/someone/Private stuff")));
        EXPECT_TRUE(model->phase().is<Phase::NeedsAccess>());
        // Scan again moves the model into Scanning at once, before any event is processed.
        access->scanAgainButton()->click();
        EXPECT_TRUE(model->phase().is<Phase::Scanning>());
        // The wait lets the second scan, which runs the script modelWithResults queued, end before
        // the model is destroyed.
        ASSERT_TRUE(waitUntilSettled(model));
    }
}

// ---------------------------------------------------------------------------
// Search

TEST_F(ModuleScreen, SearchFilterTable)
{
    const CleanableItem report = makeItem("/d/report.pdf", 10, ScanCategory::largeFile);
    const CleanableItem scan = makeItem("/d/scan.png", 20, ScanCategory::largeFile, true, std::nullopt, false, {},
                                        QStringLiteral("Exported as PDF"));
    // "café" written with a combining accent.
    const CleanableItem cafe = makeItem(fs::path(u8"/d/cafe\u0301.txt"), 30, ScanCategory::oldFile);
    const CleanableItem other = makeItem("/d/notes.txt", 40, ScanCategory::oldFile);
    test::RecordedServices services;
    auto model = test::modelWithResults(services, ModuleKind::largeFiles, {report, scan, cafe, other});
    auto view = screen(model);
    QLineEdit* field = view->searchField()->lineEdit();

    // Only item rows are collected, leaving out group headers, and the names are sorted so the
    // case order does not depend on the sort of the list.
    auto shown = [&] {
        std::vector<QString> names;
        const ResultsListModel* list = view->resultsView()->listModel();
        for (int r = 0; r < list->rowCount(); ++r)
            if (list->row(r).kind == RowKind::item)
                names.push_back(list->item(list->row(r).position).name());
        std::sort(names.begin(), names.end());
        return names;
    };
    struct Case {
        const char* name;
        QString typed;
        std::vector<QString> expected;
    };
    const std::vector<QString> all = {QStringLiteral("cafe\u0301.txt"), QStringLiteral("notes.txt"),
                                      QStringLiteral("report.pdf"), QStringLiteral("scan.png")};
    // "  PDF " is trimmed and matched without regard to case. It finds report.pdf by its name and
    // scan.png by its detail "Exported as PDF". A leading line break is not trimmed, so that
    // search finds nothing.
    const std::vector<Case> cases = {
        {"blank", QString(), all},
        {"spaces and tabs only", QStringLiteral("  \t "), all},
        {"trimmed, any case, name or detail", QStringLiteral("  PDF "),
         {QStringLiteral("report.pdf"), QStringLiteral("scan.png")}},
        {"a line break is not trimmed", QStringLiteral("\npdf"), {}},
        {"composed form finds the decomposed name", QString::fromUtf8("CAF\u00C9"), {QStringLiteral("cafe\u0301.txt")}},
        {"no match", QStringLiteral("zzz"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Select all and Backspace empty the field the way a user would before each case.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        if (c.typed.contains(QLatin1Char('\t')) || c.typed.contains(QLatin1Char('\n'))) {
            // Tab moves the focus and a line edit takes no line break from
            // the keyboard; a pasted text can still hold them.
            view->searchField()->setText(c.typed);
            // setText does not emit textEdited, so the signal is emitted by hand, as a paste would
            // do.
            emit view->searchField()->textEdited(c.typed);
        } else {
            QTest::keyClicks(field, c.typed);
        }
        // Every keystroke filters; the model holds what was typed.
        EXPECT_EQ(model->searchText(), c.typed);
        EXPECT_EQ(shown(), c.expected);
        // The sort bar counts what the list shows.
        EXPECT_EQ(view->sortBar()->countLabel()->text(), S::countItems(qint64(c.expected.size())));
    }
    // The clear button empties the field.
    QTest::keyClicks(field, QStringLiteral("pdf"));
    ASSERT_TRUE(view->searchField()->clearButton()->isVisible());
    QTest::mouseClick(view->searchField()->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(model->searchText().isEmpty());
    EXPECT_EQ(shown().size(), 4u);
}

// The count beside the search field is the number of items the list shows,
// written with the region's grouping of digits.
TEST_F(ModuleScreen, TheCountSaysHowManyItemsAreShown)
{
    // Sets ICU's default locale for one scope and restores the previous one when the scope ends.
    // The error status of both calls is not checked.
    class ScopedIcuLocale {
    public:
        explicit ScopedIcuLocale(const char* id) : m_saved(icu::Locale::getDefault())
        {
            UErrorCode status = U_ZERO_ERROR;
            icu::Locale::setDefault(icu::Locale(id), status);
        }
        ~ScopedIcuLocale()
        {
            UErrorCode status = U_ZERO_ERROR;
            icu::Locale::setDefault(m_saved, status);
        }

    private:
        icu::Locale m_saved;
    };
    std::vector<CleanableItem> items;
    // 10504 items, of which the first 144 are named match-0 to match-143. "match-1" finds match-1,
    // match-10 to match-19 and match-100 to match-143, which is 1 + 10 + 44 = 55. "match-143"
    // finds only itself.
    for (int i = 0; i < 10504; ++i)
        items.push_back(makeItem(fs::path("/d") / ((i < 144 ? "match-" : "other-") + std::to_string(i) + ".log"), 10,
                                 ScanCategory::logs, false));
    test::RecordedServices services;
    auto model = test::modelWithResults(services, ModuleKind::systemJunk, items);
    auto view = screen(model);
    const QLabel* count = view->sortBar()->countLabel();
    struct Case {
        const char* locale;
        QString search;
        qint64 shown;
        const char* digits;
    };
    const Case cases[] = {
        {"en_US", QString(), 10504, "10,504"},
        {"es_ES", QString(), 10504, "10.504"},
        {"en_US", QStringLiteral("match-"), 144, "144"},
        {"en_US", QStringLiteral("match-1"), 55, "55"},
        {"en_US", QStringLiteral("match-143"), 1, "1"},
        {"en_US", QStringLiteral("nothing"), 0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.search.toStdString());
        const ScopedIcuLocale region(c.locale);
        // Setting some other text first makes every case a change of search text, even when it
        // repeats the previous search. The count is then written again under the new region.
        model->setSearchText(QStringLiteral("something else"));
        model->setSearchText(c.search);
        EXPECT_EQ(count->text(), S::countItemsShown(QString::fromLatin1(c.digits), c.shown));
        // The free function and the label agree, so both come from the same formatting.
        EXPECT_EQ(shownCountText(*model), count->text());
        if (c.shown == 144)
            test::saveGrab(*view, "module-count-searched");
    }
    // With the language given explicitly the wording is fixed: plural for 10,504 and singular for
    // 1.
    EXPECT_EQ(S::countItemsShown(S::Language::English, QStringLiteral("10,504"), 10504), QStringLiteral("10,504 items"));
    EXPECT_EQ(S::countItemsShown(S::Language::English, QStringLiteral("1"), 1), QStringLiteral("1 item"));
}

// A narrowed group carries the totals of what it shows; Select all still
// selects the hidden items.
TEST_F(ModuleScreen, ANarrowedGroupShowsItsVisibleTotals)
{
    // Both items start unselected, so any selection below comes from Select all.
    const CleanableItem a = makeItem("/d/alpha.log", 100, ScanCategory::logs, false);
    const CleanableItem b = makeItem("/d/beta.log", 200, ScanCategory::logs, false);
    test::RecordedServices services;
    auto model = test::modelWithResults(services, ModuleKind::systemJunk, {a, b});
    auto view = screen(model);
    model->setSearchText(QStringLiteral("beta"));
    const ResultsListModel* list = view->resultsView()->listModel();
    // One header and the one matching item.
    ASSERT_EQ(list->rowCount(), 2);
    const ResultGroup& group = list->group(list->row(0).group);
    // The header's total covers only the visible item: 200 rather than 300.
    EXPECT_EQ(group.totalBytes, 200);
    EXPECT_EQ(group.positions.size(), 1u);
    view->selectAllButton()->click();
    // Both items are selected, the hidden one too, so the footer shows 2 items and 100 + 200 = 300
    // bytes.
    EXPECT_EQ(model->selectedCount(), 2);
    EXPECT_EQ(view->selectedCountLabel()->text(), S::moduleSelectedCount(2));
    EXPECT_EQ(view->selectedSizeLabel()->text(), ByteFormatter::string(300));
}

// The sort menu offers the module's orders; choosing one re-sorts the list.
TEST_F(ModuleScreen, TheSortMenuOffersTheModulesOrders)
{
    struct Case {
        ModuleKind kind;
        std::vector<QString> texts;
    };
    // Duplicates offer three orders; large files add the two date orders between the size orders
    // and Name.
    const std::vector<Case> cases = {
        {ModuleKind::duplicates, {S::moduleSortSizeDesc(), S::moduleSortSizeAsc(), S::moduleSortName()}},
        {ModuleKind::largeFiles,
         {S::moduleSortSizeDesc(), S::moduleSortSizeAsc(), S::moduleSortDateNewest(), S::moduleSortDateOldest(),
          S::moduleSortName()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.kind).toStdString());
        test::RecordedServices services;
        // Both items share the group "s", so they are sorted within one group. Their names and
        // sizes order them in opposite ways.
        const CleanableItem big = makeItem("/d/b-big", 200, ScanCategory::largeFile, true, QStringLiteral("s"));
        const CleanableItem small = makeItem("/d/a-small", 100, ScanCategory::largeFile, true, QStringLiteral("s"));
        auto model = test::modelWithResults(services, c.kind, {big, small});
        auto view = screen(model);
        QComboBox* menu = view->sortBar()->sortMenu();
        ASSERT_EQ(menu->count(), int(c.texts.size()));
        for (int i = 0; i < menu->count(); ++i)
            EXPECT_EQ(menu->itemText(i), c.texts[std::size_t(i)]);
        EXPECT_EQ(menu->currentText(), S::moduleSortSizeDesc());
        const ResultsListModel* list = view->resultsView()->listModel();
        // The menu starts on largest first, so the 200-byte item comes before the 100-byte one.
        EXPECT_LT(list->rowOfItem(model->positionOf(big.id)), list->rowOfItem(model->positionOf(small.id)));
        menu->setFocus();
        // The last option, Name: "a-small" first.
        menu->setCurrentIndex(menu->count() - 1);
        // setCurrentIndex does not emit activated, so the signal is emitted by hand as a user's
        // choice would.
        emit menu->activated(menu->count() - 1);
        EXPECT_EQ(model->sortOrder(), ModuleSortOrder::name);
        // By name "a-small" now comes before "b-big", which reverses the order from size.
        EXPECT_GT(list->rowOfItem(model->positionOf(big.id)), list->rowOfItem(model->positionOf(small.id)));
    }
}

// ---------------------------------------------------------------------------
// Confirmation

QString shownMessage(BrandConfirm* confirm)
{
    // Relies on the confirmation message being the first label of the card whose text holds a
    // middle dot; the first such label is returned.
    for (QLabel* label : confirm->card()->findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("·")))
            return label->text();
    return {};
}

TEST_F(ModuleScreen, TheConfirmationCountsPathsAndWarns)
{
    // The bundle declares com.example.Busy while the running list below holds com.example.busy.
    // The wait only passes if the two are matched regardless of case.
    test::writeText(dir / "Busy.app/Contents/Info.plist",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                    "<string>com.example.Busy</string></dict></plist>");
    // Four leftover paths go with the application, which makes five paths in the confirmation.
    const CleanableItem busy = makeItem(dir / "Busy.app", 1000, ScanCategory::application, true, std::nullopt,
                                        false, {"/h/l1", "/h/l2", "/h/l3", "/h/l4"});
    test::RecordedServices services;
    services.running = {QStringLiteral("com.example.busy")};
    auto model = test::modelWithResults(services, ModuleKind::uninstaller, {busy});
    auto view = screen(model);
    ASSERT_TRUE(waitUntil([&] { return view->running().runningApplications.contains(busy.id); }));
    // A running application arrives unselected; the user ticks it anyway.
    EXPECT_EQ(model->selectedCount(), 0);
    // Row 0 is the group header, so row 1 is the application's own row.
    clickRow(view->resultsView(), 1);
    ASSERT_EQ(model->selectedCount(), 1);

    // The confirmation is closed until Clean up is pressed.
    EXPECT_FALSE(view->confirmFlag()->value());
    view->cleanButton()->click();
    ASSERT_TRUE(view->confirmFlag()->value());
    // Four leftovers and the application: five paths, the item's own size.
    const QString expected = S::moduleConfirmMove(5, ByteFormatter::string(1000)) + S::moduleConfirmRunningApps(1);
    EXPECT_EQ(view->cleanConfirmMessage(), expected);
    // The text the view computes and the text the card shows are the same.
    EXPECT_EQ(shownMessage(view->confirmation()), expected);
    // The row warns too, with the uninstaller's text.
    EXPECT_EQ(ItemRow::runningHelp(busy, view->running()), S::moduleRunningAppUninstallHelp());

    // Cancel only hides it.
    view->confirmation()->cancelButton()->click();
    EXPECT_FALSE(view->confirmFlag()->value());
    EXPECT_TRUE(model->phase().is<Phase::Results>());
    // No cleaner call was recorded, so cancelling started nothing.
    EXPECT_TRUE(services.cleanedLists.empty());

    test::RecordedServices mailServices;
    // A mail attachment adds the mail warning to the move message.
    auto mail = test::modelWithResults(
        mailServices, ModuleKind::mailAttachments,
        {makeItem("/m/a", 10, ScanCategory::mailAttachment, true, QStringLiteral("Mail"))});
    auto mailView = screen(mail);
    mailView->cleanButton()->click();
    EXPECT_EQ(shownMessage(mailView->confirmation()),
              S::moduleConfirmMove(1, ByteFormatter::string(10)) + S::moduleConfirmMailWarning());
}

QString shownTitle(BrandConfirm* confirm, const QStringList& candidates)
{
    // The card can hold both titles; the label that is not hidden is the one being shown.
    for (QLabel* label : confirm->card()->findChildren<QLabel*>())
        if (candidates.contains(label->text()) && !label->isHidden())
            return label->text();
    return {};
}

// Entries of the Trash chosen alone are announced as deleted for good, in
// the title, the message and the button, and the done screen says so; with
// another item chosen too, the confirmation is a move again.
TEST_F(ModuleScreen, DeletingTrashEntriesIsAnnouncedAsADeletion)
{
    const fs::path trash = dir / "Trash";
    test::writeFile(dir / "a.bin", 3000);
    test::writeFile(dir / "b.bin", 2000);
    test::writeFile(dir / "big.iso", 5000);
    // A real clean moves a.bin and b.bin into the test's Trash. The two restorable entries it
    // reports become items of the Trash category, with their allocated sizes added up in
    // entryBytes.
    const CleanResult earlier = Cleaner(trash).clean({makeItem(dir / "a.bin", 3000), makeItem(dir / "b.bin", 2000)},
                                                     {}).result();
    ASSERT_EQ(earlier.restorable.size(), 2u);
    std::vector<CleanableItem> found;
    qint64 entryBytes = 0;
    for (const TrashedEntry& entry : earlier.restorable) {
        found.push_back(makeItem(entry.trashed, test::allocated(entry.trashed), ScanCategory::trash));
        entryBytes += found.back().size;
    }
    const CleanableItem iso = makeItem(dir / "big.iso", test::allocated(dir / "big.iso"), ScanCategory::largeFile);
    found.push_back(iso);

    test::RecordedServices services;
    // The module's cleaner works on the same Trash folder as the earlier clean.
    services.cleaner = [trash](std::vector<CleanableItem> items, ProgressCallback progress,
                               CancellationQuery isCancelled) {
        return Cleaner(trash).clean(std::move(items), std::move(progress), std::move(isCancelled));
    };
    auto model = test::modelWithResults(services, ModuleKind::largeFiles, found);
    auto view = screen(model);
    const QStringList titles = {S::moduleConfirmTitle(), S::moduleConfirmDeleteTitle()};

    // With the file chosen too: a move, the entries named apart.
    view->cleanButton()->click();
    ASSERT_TRUE(view->confirmFlag()->value());
    EXPECT_EQ(shownTitle(view->confirmation(), titles), S::moduleConfirmTitle());
    EXPECT_EQ(view->confirmation()->confirmButton()->text(), S::moduleConfirmAction());
    // With the ISO chosen too the title and button speak of a move. The message begins with the
    // one file to move, and the Trash entries are named after it.
    EXPECT_TRUE(shownMessage(view->confirmation()).startsWith(S::moduleConfirmMove(1, ByteFormatter::string(iso.size))));
    test::saveGrab(*view, "module-confirm-move-and-delete");
    view->confirmation()->cancelButton()->click();

    // The entries alone: a deletion.
    model->toggle(model->items()[std::size_t(model->positionOf(iso.id))]);
    view->cleanButton()->click();
    ASSERT_TRUE(view->confirmFlag()->value());
    EXPECT_EQ(shownTitle(view->confirmation(), titles), S::moduleConfirmDeleteTitle());
    EXPECT_EQ(view->confirmation()->confirmButton()->text(), S::moduleConfirmDeleteAction());
    EXPECT_EQ(shownMessage(view->confirmation()), S::moduleConfirmDelete(2, ByteFormatter::string(entryBytes)));
    EXPECT_FALSE(shownMessage(view->confirmation()).contains(QStringLiteral("moved")));
    test::saveGrab(*view, "module-confirm-delete");
    // Confirming runs the real cleaner; the done screen then reports the two entries as deleted,
    // with no failures.
    view->confirmation()->confirmButton()->click();
    ASSERT_TRUE(waitUntilSettled(model));
    ASSERT_EQ(view->content(), Content::done);
    EXPECT_FALSE(view->doneView()->showsFailures());
    EXPECT_EQ(view->doneView()->placeholder()->text(),
              S::moduleDoneDeleted(ByteFormatter::string(entryBytes), 2));
    test::saveGrab(*view, "module-done-deleted");
    for (const TrashedEntry& entry : earlier.restorable)
        EXPECT_FALSE(test::existsHere(entry.trashed));
    EXPECT_TRUE(test::existsHere(dir / "big.iso"));
}

// A running AppImage is known by its file, not by a bundle inside it: its row
// warns and so does the confirmation.
TEST_F(ModuleScreen, ARunningAppImageIsWarnedAbout)
{
    // The AppImages are plain text files, with no bundle inside to name them.
    test::writeText(dir / "Busy-1.0-x86_64.AppImage", "not a bundle");
    test::writeText(dir / "Idle.AppImage", "not a bundle");
    const CleanableItem busy = makeItem(dir / "Busy-1.0-x86_64.AppImage", 1000, ScanCategory::application, true);
    const CleanableItem idle = makeItem(dir / "Idle.AppImage", 10, ScanCategory::application, true);
    test::RecordedServices services;
    // The busy file is reported as running by its path, which is how the row is matched to a
    // running program.
    services.filesRun = {(dir / "Busy-1.0-x86_64.AppImage").native()};
    auto model = test::modelWithResults(services, ModuleKind::uninstaller, {busy, idle});
    auto view = screen(model);
    ASSERT_TRUE(waitUntil([&] { return view->running().runningApplications.contains(busy.id); }));
    EXPECT_FALSE(view->running().runningApplications.contains(idle.id));
    EXPECT_EQ(ItemRow::runningHelp(busy, view->running()), S::moduleRunningAppUninstallHelp());
    EXPECT_EQ(ItemRow::runningHelp(idle, view->running()), std::nullopt);

    // A running application arrives unselected, so Select all is needed to choose both.
    model->selectAll();
    ASSERT_EQ(model->selectedCount(), 2);
    view->cleanButton()->click();
    ASSERT_TRUE(view->confirmFlag()->value());
    // 1000 + 10 = 1010 bytes across two paths, plus the warning for one running application.
    EXPECT_EQ(view->cleanConfirmMessage(),
              S::moduleConfirmMove(2, ByteFormatter::string(1010)) + S::moduleConfirmRunningApps(1));
}

TEST_F(ModuleScreen, CleanUpIsDisabledWithoutASelection)
{
    test::RecordedServices services;
    auto model = test::modelWithResults(services, ModuleKind::largeFiles,
                                        {makeItem("/d/a", 10, ScanCategory::largeFile, false)});
    auto view = screen(model);
    // With nothing selected the button is disabled and drawn at half opacity.
    EXPECT_FALSE(view->cleanButton()->isEnabled());
    EXPECT_DOUBLE_EQ(view->cleanButton()->currentOpacity(), 0.5);
    // A request to clean with nothing selected opens no confirmation.
    view->requestClean();
    EXPECT_FALSE(view->confirmFlag()->value());
    // Ticking the only item's row, row 1 below the header, enables the button.
    clickRow(view->resultsView(), 1);
    EXPECT_TRUE(view->cleanButton()->isEnabled());
    EXPECT_EQ(model->selectedCount(), 1);
}

// ---------------------------------------------------------------------------
// Group header

TEST(GroupHeaderCheck, ThreeStatesFromTheCounts)
{
    struct Case {
        qint64 selected;
        qint64 count;
        GroupCheck expected;
        const char* symbol;
        bool selects;
    };
    // A full group shows a filled check and pressing it clears the group; otherwise pressing
    // selects. The empty group of 0 of 0 counts as none and selects. Only none is drawn muted; the
    // other states are gold.
    const std::vector<Case> cases = {
        {3, 3, GroupCheck::all, "checkmark.square.fill", false},
        {1, 1, GroupCheck::all, "checkmark.square.fill", false},
        {2, 3, GroupCheck::some, "minus.square.fill", true},
        {1, 3, GroupCheck::some, "minus.square.fill", true},
        {0, 3, GroupCheck::none, "square", true},
        {0, 0, GroupCheck::none, "square", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selected << " of " << c.count);
        const GroupCheck check = groupCheck(c.selected, c.count);
        EXPECT_EQ(check, c.expected);
        EXPECT_EQ(groupCheckSymbol(check), QString::fromLatin1(c.symbol));
        EXPECT_EQ(groupCheckColor(check), c.expected == GroupCheck::none ? Brand::muted() : Brand::gold());
        EXPECT_EQ(groupCheckSelects(check), c.selects);
    }
}

// A duplicate set whose kept copy is unselected stays "some" when its box is
// pressed; with the kept copy ticked by hand one press empties the set.
TEST_F(ModuleScreen, TheGroupBoxFollowsTheKeptCopy)
{
    const QString set = QStringLiteral("hash-1");
    // The kept copy starts unselected and both other copies selected, which makes the header
    // partly checked.
    const CleanableItem keep = makeItem("/d/a.jpg", 10, ScanCategory::duplicate, false, set, true);
    const CleanableItem copy1 = makeItem("/d/b.jpg", 10, ScanCategory::duplicate, true, set);
    const CleanableItem copy2 = makeItem("/d/c.jpg", 10, ScanCategory::duplicate, true, set);
    test::RecordedServices services;
    auto model = test::modelWithResults(services, ModuleKind::duplicates, {keep, copy1, copy2});
    auto view = screen(model);
    ResultsView* list = view->resultsView();
    auto state = [&] { return list->model()->index(0, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(); };
    EXPECT_EQ(state(), Qt::PartiallyChecked);
    // Pressing the partly checked header selects, but never the kept copy, so the count stays at 2
    // and the header stays partly checked.
    clickRow(list, 0);
    EXPECT_EQ(state(), Qt::PartiallyChecked);
    EXPECT_EQ(model->selectedCount(), 2);

    // Tick the kept copy through its own row.
    const int keepRow = list->listModel()->rowOfItem(model->positionOf(keep.id));
    clickRow(list, keepRow);
    // With all three ticked the header is checked, so the next press clears the set.
    EXPECT_EQ(state(), Qt::Checked);
    clickRow(list, 0);
    EXPECT_EQ(model->selectedCount(), 0);
    EXPECT_EQ(state(), Qt::Unchecked);
    // From none, one press selects every copy but the kept one.
    clickRow(list, 0);
    EXPECT_EQ(model->selectedCount(), 2);
    EXPECT_FALSE(model->items()[std::size_t(model->positionOf(keep.id))].isSelected);
}

// With a search, the box judges the visible items and acts on all of them.
TEST_F(ModuleScreen, TheGroupBoxUnderASearchActsOnHiddenItemsToo)
{
    // The visible item is selected and the hidden one is not.
    const CleanableItem shown = makeItem("/d/visible.log", 10, ScanCategory::logs, true);
    const CleanableItem hidden = makeItem("/d/other.log", 10, ScanCategory::logs, false);
    test::RecordedServices services;
    auto model = test::modelWithResults(services, ModuleKind::systemJunk, {shown, hidden});
    auto view = screen(model);
    model->setSearchText(QStringLiteral("visible"));
    ResultsView* list = view->resultsView();
    // The header judges only the visible item, so it reads as checked.
    EXPECT_EQ(list->model()->index(0, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    clickRow(list, 0);
    // Pressing a checked header deselects, and it acts on the hidden item too, leaving nothing
    // selected.
    EXPECT_EQ(model->selectedCount(), 0);
}

// Folding hides a group's rows; a new scan keeps a group with the same id
// folded.
TEST_F(ModuleScreen, FoldedGroupsStayFoldedAcrossScans)
{
    test::RecordedServices services;
    // The first scan finds these two items and the second scan finds two other items in the same
    // two groups.
    const std::vector<CleanableItem> first = {makeItem("/d/a.log", 10, ScanCategory::logs),
                                              makeItem("/d/b", 20, ScanCategory::userCache)};
    const std::vector<CleanableItem> second = {makeItem("/d/c.log", 10, ScanCategory::logs),
                                               makeItem("/d/d", 20, ScanCategory::userCache)};
    services.scripts.push_back([first](const ProgressCallback&, const CancellationQuery&) { return first; });
    services.scripts.push_back([second](const ProgressCallback&, const CancellationQuery&) { return second; });
    auto model = ModuleViewModel::make(ModuleKind::systemJunk, services.services());
    auto view = screen(model);
    model->startScan();
    ASSERT_TRUE(waitUntilSettled(model));
    ResultsListModel* list = view->resultsView()->listModel();
    // Two groups, each a header and one item.
    ASSERT_EQ(list->rowCount(), 4);
    // Groups are folded by the category's raw value, which is also what carries the fold across
    // scans.
    list->toggleCollapsed(rawValue(ScanCategory::logs));
    EXPECT_EQ(list->rowCount(), 3);
    model->startScan();
    ASSERT_TRUE(waitUntilSettled(model));
    EXPECT_EQ(list->rowCount(), 3);
    // The new log item has no row while its group stays folded.
    EXPECT_EQ(list->rowOfItem(model->positionOf(second[0].id)), -1);
    list->toggleCollapsed(rawValue(ScanCategory::logs));
    EXPECT_EQ(list->rowCount(), 4);
}

// ---------------------------------------------------------------------------
// Keyboard and accessibility

TEST_F(ModuleScreen, TheListWorksFromTheKeyboard)
{
    const auto folder = dir / "cache";
    // The folder holds one file, so opening its row has a line to show.
    test::writeFile(folder / "one", 100);
    const CleanableItem a = makeItem(folder, 300, ScanCategory::userCache, true);
    const CleanableItem b = makeItem("/d/b.log", 200, ScanCategory::logs, true);
    test::RecordedServices services;
    auto model = test::modelWithResults(services, ModuleKind::systemJunk, {a, b});
    auto view = screen(model);
    ResultsView* list = view->resultsView();
    ResultsListModel* rows = list->listModel();
    list->setFocus();
    // Row 0 is a group header; Down moves to the folder's item row.
    list->setCurrentIndex(rows->index(0));

    // Down to the folder row; Space unticks it.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().row(), rows->rowOfItem(model->positionOf(a.id)));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_FALSE(model->items()[std::size_t(model->positionOf(a.id))].isSelected);

    // Right opens the folder; Down skips its lines and lands on the next group.
    QTest::keyClick(list, Qt::Key_Right);
    // The folder's lines are read asynchronously, so the check waits for them before looking at
    // the next row.
    ASSERT_TRUE(waitUntil([&] { return rows->children(a.id).has_value(); }));
    EXPECT_EQ(rows->row(list->currentIndex().row() + 1).kind, RowKind::child);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(rows->row(list->currentIndex().row()).kind, RowKind::group);
    // Space on a header toggles the whole group; Left folds it.
    QTest::keyClick(list, Qt::Key_Space);
    // Space on the header clears the log group's only item.
    EXPECT_FALSE(model->items()[std::size_t(model->positionOf(b.id))].isSelected);
    const int before = rows->rowCount();
    QTest::keyClick(list, Qt::Key_Left);
    // Folding the log group removes its single item row; the cursor stays on the header.
    EXPECT_EQ(rows->rowCount(), before - 1);
    EXPECT_EQ(rows->row(list->currentIndex().row()).kind, RowKind::group);

    // The current row shows the gold ring while the list has the focus.
    const QRect rect = list->visualRect(list->currentIndex());
    const QImage image = list->viewport()->grab().toImage();
    // The colour is sampled two pixels below the top of the current row at its middle. It passes
    // when the three channel differences from gold add up to less than 60.
    const QColor ring = image.pixelColor(rect.center().x(), rect.top() + 2);
    EXPECT_LT(std::abs(ring.red() - Brand::gold().red()) + std::abs(ring.green() - Brand::gold().green())
                  + std::abs(ring.blue() - Brand::gold().blue()),
              60);
}

TEST_F(ModuleScreen, RowsAndBoxesHaveAccessibleNamesAndStates)
{
    const CleanableItem item = makeItem("/d/report.pdf", 2048, ScanCategory::largeFile, true, std::nullopt, false,
                                        {}, QStringLiteral("Quarterly"));
    test::RecordedServices services;
    auto model = test::modelWithResults(services, ModuleKind::largeFiles, {item});
    auto view = screen(model);
    const QAbstractItemModel* rows = view->resultsView()->model();
    const QModelIndex header = rows->index(0, 0);
    const QModelIndex row = rows->index(1, 0);
    // The header reads as category, item count and total size; the item reads as name, category,
    // size and detail, each separated by a comma.
    EXPECT_EQ(header.data(Qt::AccessibleTextRole).toString(),
              displayName(ScanCategory::largeFile) + QStringLiteral(", ") + S::countItems(1) + QStringLiteral(", ")
                  + ByteFormatter::string(2048));
    EXPECT_EQ(row.data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("report.pdf, ") + displayName(ScanCategory::largeFile) + QStringLiteral(", ")
                  + ByteFormatter::string(2048) + QStringLiteral(", Quarterly"));
    EXPECT_EQ(row.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
    EXPECT_TRUE(rows->flags(row).testFlag(Qt::ItemIsUserCheckable));
    // Headers are tristate because a group can be partly selected.
    EXPECT_TRUE(rows->flags(header).testFlag(Qt::ItemIsUserTristate));
    EXPECT_EQ(view->scanButton()->accessibleName(), S::actionScan());
    EXPECT_EQ(view->searchField()->lineEdit()->accessibleName(), S::searchPlaceholder());
}

// Return on the idle screen starts a scan.
TEST_F(ModuleScreen, ReturnStartsAScanFromTheIdleScreen)
{
    test::RecordedServices services;
    auto model = ModuleViewModel::make(ModuleKind::systemJunk, services.services());
    auto view = screen(model);
    // The window has to be active for the Return key to reach the screen's handler.
    QApplication::setActiveWindow(view.get());
    view->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == view.get(); }));
    QTest::keyClick(view.get(), Qt::Key_Return);
    // The key started exactly one scan.
    EXPECT_EQ(services.scansStarted, 1u);
    ASSERT_TRUE(waitUntilSettled(model));
    // Outside the idle screen Return starts nothing.
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_EQ(services.scansStarted, 1u);
}

// ---------------------------------------------------------------------------
// End to end

// Idle → Return → results → untick one item by a click → Clean up →
// confirm → done with one failure → Scan again from the header.
TEST_F(ModuleScreen, AWholeRunWithAFakeScanner)
{
    // If the test folder counted as protected, the cleaner would refuse every file and the counts
    // below would not hold.
    ASSERT_FALSE(Cleaner::isProtected(dir.path())) << dir.path();
    test::writeFile(dir / "big.bin", 5000);
    test::writeFile(dir / "small.bin", 1000);
    test::writeFile(dir / "kept.bin", 1000);
    // Sizes are the files' allocated sizes, which the done summary adds up for the two removed
    // files.
    const CleanableItem big = makeItem(dir / "big.bin", test::allocated(dir / "big.bin"), ScanCategory::largeFile);
    const CleanableItem small = makeItem(dir / "small.bin", test::allocated(dir / "small.bin"),
                                         ScanCategory::largeFile);
    const CleanableItem kept = makeItem(dir / "kept.bin", test::allocated(dir / "kept.bin"), ScanCategory::largeFile);
    // The cleaner refuses system folders: this one fails.
    const CleanableItem refused = makeItem("/usr/lib/dravelyn-test-refused", 10, ScanCategory::largeFile);
    test::RecordedServices services;
    const std::vector<CleanableItem> found = {big, small, kept, refused};
    // The first scan finds all four items. The second, started from the header after cleaning,
    // finds only the kept file.
    services.scripts.push_back([found](const ProgressCallback& progress, const CancellationQuery&) {
        progress(test::report(4));
        return found;
    });
    services.scripts.push_back([kept](const ProgressCallback&, const CancellationQuery&) {
        return std::vector<CleanableItem>{kept};
    });
    const fs::path trash = dir / "Trash";
    services.cleaner = [trash](std::vector<CleanableItem> items, ProgressCallback progress,
                               CancellationQuery isCancelled) {
        return Cleaner(trash).clean(std::move(items), std::move(progress), std::move(isCancelled));
    };
    HistoryModel history(dir / "history", Cleaner(trash));
    auto model = ModuleViewModel::make(ModuleKind::largeFiles, services.services());
    model->setHistory(&history);
    auto view = screen(model);
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == view.get(); }));

    QTest::keyClick(view.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntilSettled(model));
    ASSERT_EQ(view->content(), Content::list);
    // All four items arrive selected.
    EXPECT_EQ(model->selectedCount(), 4);

    // Keep one file: untick its row.
    ResultsView* list = view->resultsView();
    clickRow(list, list->listModel()->rowOfItem(model->positionOf(kept.id)));
    EXPECT_EQ(model->selectedCount(), 3);

    view->cleanButton()->click();
    ASSERT_TRUE(view->confirmFlag()->value());
    // The cleaner moves big.bin and small.bin into the test Trash and refuses the system path,
    // which leaves one failure.
    view->confirmation()->confirmButton()->click();
    ASSERT_TRUE(waitUntilSettled(model));
    ASSERT_EQ(view->content(), Content::done);
    DoneView* done = view->doneView();
    ASSERT_TRUE(done->showsFailures());
    EXPECT_EQ(done->failureModel()->rowCount(), 1);
    EXPECT_EQ(done->failureModel()->failure(0).url, refused.url);
    EXPECT_EQ(done->failuresTitle()->text(), S::cleanFailuresTitle(1));
    // The summary counts the two removed files and their combined size; the refused item and the
    // kept file add nothing.
    EXPECT_EQ(done->summaryLabel()->text(),
              DoneView::summary(ModuleKind::largeFiles, big.size + small.size, 2));
    EXPECT_FALSE(test::existsHere(dir / "big.bin"));
    EXPECT_TRUE(test::existsHere(dir / "kept.bin"));
    // One clean with a history set leaves exactly one record.
    ASSERT_EQ(history.records().size(), 1u);

    view->scanButton()->click();
    ASSERT_TRUE(waitUntilSettled(model));
    EXPECT_EQ(view->content(), Content::list);
    EXPECT_EQ(model->items().size(), 1u);
    // The footer comes back with the new results.
    EXPECT_FALSE(view->footer()->isHidden());
}

// ---------------------------------------------------------------------------
// Done view

TEST(DoneViewTable, SymbolSummaryAndFailures)
{
    const CleanFailure failure(fs::path("/d/x"), QStringLiteral("No permission"));
    struct Case {
        const char* name;
        ModuleKind kind;
        qint64 removed;
        std::vector<CleanFailure> failures;
        bool list;
        QString symbol;
        bool summary;
    };
    // With failures a list is shown. Two failures and nothing removed change the symbol to a
    // triangle and hide the summary, although its text is still set. Mail has its own summary.
    const std::vector<Case> cases = {
        {"clean", ModuleKind::systemJunk, 3, {}, false, QStringLiteral("checkmark.circle.fill"), true},
        {"some failed", ModuleKind::systemJunk, 2, {failure}, true, QStringLiteral("exclamationmark.circle.fill"),
         true},
        {"all failed", ModuleKind::systemJunk, 0, {failure, failure}, true,
         QStringLiteral("exclamationmark.triangle.fill"), false},
        {"mail", ModuleKind::mailAttachments, 1, {}, false, QStringLiteral("checkmark.circle.fill"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoneView view;
        view.resize(700, 600);
        view.show();
        view.set(c.kind, 4096, c.removed, c.failures);
        const QString summary = c.kind == ModuleKind::mailAttachments
            ? S::moduleDoneMail(ByteFormatter::string(4096), c.removed)
            : S::smartDoneSummary(ByteFormatter::string(4096), c.removed);
        EXPECT_EQ(view.showsFailures(), c.list);
        if (!c.list) {
            // Without failures the placeholder alone carries the symbol and the summary.
            EXPECT_EQ(view.placeholder()->symbol(), c.symbol);
            EXPECT_EQ(view.placeholder()->text(), summary);
            continue;
        }
        EXPECT_EQ(view.failureSymbol()->name(), c.symbol);
        EXPECT_EQ(view.summaryLabel()->isVisible(), c.summary);
        EXPECT_EQ(view.summaryLabel()->text(), summary);
        EXPECT_EQ(view.failuresTitle()->text(), S::cleanFailuresTitle(qint64(c.failures.size())));
        EXPECT_EQ(view.failureModel()->rowCount(), int(c.failures.size()));
        // The first failure's tooltip is its full path.
        EXPECT_EQ(view.failureModel()->index(0).data(Qt::ToolTipRole).toString(), QStringLiteral("/d/x"));
    }
}

// Forty failures scroll inside at most 260 points.
TEST(DoneViewTable, ManyFailuresScrollInABoundedList)
{
    std::vector<CleanFailure> failures;
    // Forty failures with reasons long enough to wrap need more height than the bounded list
    // allows.
    for (int i = 0; i < 40; ++i)
        failures.emplace_back(fs::path("/d/file" + std::to_string(i)),
                              QStringLiteral("A reason long enough to wrap onto a second line when the card is narrow "
                                             "enough for it to need one, which it is."));
    DoneView view;
    view.resize(500, 700);
    view.show();
    view.set(ModuleKind::largeFiles, 0, 0, failures);
    QCoreApplication::processEvents();
    EXPECT_LE(view.failureList()->height(), 260);
    // A positive scrollbar maximum means the failures overflow the list and scroll inside it.
    EXPECT_GT(view.failureList()->verticalScrollBar()->maximum(), 0);
}

TEST(ScanningViewTable, WhatTheProgressShows)
{
    ScanningView view;
    view.resize(600, 500);
    view.show();
    ScanProgress progress;
    progress.phase = QStringLiteral("Looking");
    view.setProgress(progress);
    // Without a fraction the bar has no fraction to show, and the path and count labels stay
    // hidden until the progress has values for them.
    EXPECT_FALSE(view.bar()->fraction().has_value());
    EXPECT_FALSE(view.pathLabel()->isVisible());
    EXPECT_FALSE(view.countLabel()->isVisible());
    progress.fractionCompleted = 0.5;
    progress.currentPath = QStringLiteral("/a/b");
    progress.itemsFound = 1;
    progress.bytesFound = 123456789;
    // A fraction, a path and one item found bring the bar and both labels into view.
    view.setProgress(progress);
    EXPECT_EQ(view.bar()->fraction(), 0.5);
    EXPECT_TRUE(view.pathLabel()->isVisible());
    EXPECT_EQ(view.countLabel()->text(), S::moduleItemsFound(1));
    EXPECT_EQ(view.phaseLabel()->text(), QStringLiteral("Looking"));
    // The bytes found are never shown.
    for (QLabel* label : view.findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(ByteFormatter::string(123456789)));
}

} // namespace
} // namespace dravelyn
