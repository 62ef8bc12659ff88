/*
 * Builds and drives the screen of one cleaning module over its ModuleViewModel. The constructor
 * assembles the header, two banners, a stack of pages and a footer, connects the model's signals
 * to the sync methods and ends with syncPhase, so the first page already matches the model.
 * syncPhase picks the page through contentFor, refreshes header, banners and footer, and when the
 * content changes it announces the outcome and moves the focus. The running-applications snapshot
 * is computed on a pool thread by refreshRunningApps and comes back through a shared Receiver that
 * the destructor clears; a request counter drops replies that a newer request has overtaken.
 */
#include "ModuleDetailView.h"

#include "Announcement.h"
#include "LanguageKeepList.h"
#include "ListRows.h"
#include "ModuleControls.h"
#include "ModulePhaseViews.h"
#include "ResultsList.h"
#include "RowIcon.h"
#include "SimilarImagesGallery.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/LiveCacheCheck.h"
#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/WorkPools.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>

namespace dravelyn {

namespace {

// The footer's strip: black at 18% opacity.
class FooterBar : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(Qt::black, 0.18));
    }
};

// What a clean's result page says, as one text.
QString doneText(ModuleKind kind, const ModuleViewModel::Phase::Done& done)
{
    // The summary is built from the same Done fields that syncPhase hands to m_done, so the spoken
    // text matches the page.
    const QString summary = DoneView::summary(kind, done.reclaimed, done.removed, done.deleted, done.deletedBytes);
    if (done.failures.empty())
        return summary;
    const QString failures = S::cleanFailuresTitle(qint64(done.failures.size()));
    // With failures, the failure title goes under the summary only when at least one item was
    // removed; with removed 0 and 3 failures, only the failure title is returned.
    return done.removed >= 1 ? summary + QLatin1Char('\n') + failures : failures;
}

// True for the three contents that show the results page; syncPhase uses it to recognise a scan
// that ended with items.
bool isResults(ModuleDetailView::Content content)
{
    using Content = ModuleDetailView::Content;
    return content == Content::list || content == Content::gallery || content == Content::keepList;
}

} // namespace

// The checks run in order: idle, then any busy phase shows progress whatever it holds, then
// Results splits on emptiness and style, then Done and Failed. Any phase left over maps to
// needsAccess.
ModuleDetailView::Content ModuleDetailView::contentFor(const ModuleViewModel::Phase& phase, bool itemsEmpty,
                                                       ModuleViewModel::ResultsStyle style)
{
    using Phase = ModuleViewModel::Phase;
    if (phase.is<Phase::Idle>())
        return Content::idle;
    if (phase.isBusy())
        return Content::progress;
    if (phase.is<Phase::Results>()) {
        // An empty result says so in every module, the two special ones too.
        if (itemsEmpty)
            return Content::nothingToClean;
        switch (style) {
        case ModuleViewModel::ResultsStyle::languageKeepList: return Content::keepList;
        case ModuleViewModel::ResultsStyle::imageGallery: return Content::gallery;
        case ModuleViewModel::ResultsStyle::list: return Content::list;
        }
    }
    if (phase.is<Phase::Done>())
        return Content::done;
    if (phase.is<Phase::Failed>())
        return Content::failed;
    return Content::needsAccess;
}

// A null thumbnails argument falls back to the shared cache. The Receiver starts pointing at this
// screen and is handed to pool tasks as a shared copy.
ModuleDetailView::ModuleDetailView(std::shared_ptr<ModuleViewModel> model, ThumbnailCache* thumbnails,
                                   QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_thumbnails(thumbnails ? thumbnails : &ThumbnailCache::shared()),
      m_receiver(std::make_shared<Receiver>(Receiver{this}))
{
    // The screen's own state starts afresh each time the module is opened.
    m_model->setSearchText(QString());
    setAccessibleName(title(m_model->kind()));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(ListRows::divider());
    // Both banners are built visible; syncBanners, reached through the final syncPhase, hides the
    // warning when the model has none.
    m_warning = new Banner(QStringLiteral("exclamationmark.triangle.fill"), Color::hex(u"F0A0A0"), Brand::ink(),
                           withOpacity(Color::hex(u"E5604E"), 0.12));
    layout->addWidget(m_warning);
    m_info = new Banner(QStringLiteral("info.circle.fill"), Brand::gold(), Brand::lavender(),
                        withOpacity(Brand::gold(), 0.08));
    layout->addWidget(m_info);

    // Every page is built once and only switched in the stack. The results page is built for the
    // model's one results style, so exactly one of m_results, m_gallery and m_keepList is ever
    // set.
    m_stack = new QStackedWidget;
    m_idle = new IdleView(m_model->kind());
    m_scanning = new ScanningView;
    m_placeholder = new PlaceholderView;
    m_needsAccess = new NeedsAccessView;
    m_done = new DoneView;
    m_resultsPage = buildResultsPage();
    for (QWidget* page : {static_cast<QWidget*>(m_idle), static_cast<QWidget*>(m_scanning),
                          static_cast<QWidget*>(m_placeholder), static_cast<QWidget*>(m_needsAccess),
                          static_cast<QWidget*>(m_done), m_resultsPage})
        m_stack->addWidget(page);
    layout->addWidget(m_stack, 1);
    layout->addWidget(buildFooter());

    // The flag shows or hides the confirmation. The action holds only a weak pointer, so
    // confirming after the model is gone cleans nothing.
    m_confirmFlag = new PresentedFlag(this);
    m_confirm = brandConfirm(this, m_confirmFlag, S::moduleConfirmTitle(), QString(), S::moduleConfirmAction(),
                             [model = std::weak_ptr<ModuleViewModel>(m_model)] {
                                 if (const auto vm = model.lock())
                                     vm->clean();
                             });

    // Each model signal drives one sync method. Item changes go through syncItemsCount, so a new
    // item count also rereads the running applications.
    ModuleViewModel* vm = m_model.get();
    connect(m_idle, &IdleView::scanRequested, vm, &ModuleViewModel::startScan);
    connect(m_needsAccess, &NeedsAccessView::scanAgainRequested, vm, &ModuleViewModel::startScan);
    connect(vm, &ModuleViewModel::phaseChanged, this, &ModuleDetailView::syncPhase);
    connect(vm, &ModuleViewModel::progressChanged, this,
            [this] { m_scanning->setProgress(m_model->progress()); });
    connect(vm, &ModuleViewModel::blockedFoldersChanged, this, &ModuleDetailView::syncBanners);
    connect(vm, &ModuleViewModel::itemsChanged, this, &ModuleDetailView::syncItemsCount);
    connect(vm, &ModuleViewModel::selectionChanged, this, &ModuleDetailView::syncFooter);
    connect(vm, &ModuleViewModel::itemSelectionChanged, this, &ModuleDetailView::sayWhatStays);

    // The info note is read only here; none of the connected signals updates it later.
    m_info->setVisible(m_model->infoNote().has_value());
    if (const auto note = m_model->infoNote())
        m_info->setText(*note);
    // Seeded with the current count, so an itemsChanged that keeps this count does not start
    // another running-applications read.
    m_itemCount = m_model->items().size();
    m_scanning->setProgress(m_model->progress());
    // Called last because it touches the stack, the header button, the banners and the footer,
    // which must all exist by now.
    syncPhase();
}

ModuleDetailView::~ModuleDetailView()
{
    // Queued replies from refreshRunningApps that arrive after this find a null view and are
    // dropped; each pool task keeps the Receiver alive through its own shared copy.
    m_receiver->view = nullptr;
}

QWidget* ModuleDetailView::buildHeader()
{
    const ScreenHeader made
        = screenHeader(symbol(m_model->kind()), title(m_model->kind()), subtitle(m_model->kind()), 14);
    QWidget* header = made.widget;
    QHBoxLayout* row = made.row;
    // Starts as the gold Scan button; syncHeader swaps the text, symbol and style to Stop while
    // the phase is busy.
    m_scanButton = new BrandButton(QStringLiteral("magnifyingglass"), S::actionScan(), GoldButtonStyle{});
    row->addWidget(m_scanButton, 0, Qt::AlignVCenter);
    connect(m_scanButton, &QAbstractButton::clicked, this, [this] {
        // The button's label says which: Stop while busy, Scan otherwise.
        if (m_model->phase().isBusy())
            m_model->cancel();
        else
            m_model->startScan();
    });
    return header;
}

QWidget* ModuleDetailView::buildResultsPage()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Each case also sets m_search; m_sortBar is set only for the plain list.
    switch (m_model->resultsStyle()) {
    case ModuleViewModel::ResultsStyle::list: {
        m_sortBar = new SortBar(m_model.get());
        // For the list, the search field is taken from the sort bar and is not bound here; the
        // other two styles build one and call bindSearch themselves.
        m_search = m_sortBar->searchField();
        column->addWidget(m_sortBar);
        auto* list = new ResultsListModel(m_model, this);
        m_results = new ResultsView(list, m_thumbnails);
        m_results->setAccessibleName(title(m_model->kind()));
        column->addWidget(m_results, 1);
        break;
    }
    case ModuleViewModel::ResultsStyle::imageGallery: {
        auto* hint = new QWidget;
        auto* hintRow = new QVBoxLayout(hint);
        hintRow->setContentsMargins(18, 18, 18, 0);
        hintRow->setSpacing(14);
        auto* note = new QHBoxLayout;
        note->setContentsMargins(4, 0, 4, 0);
        note->setSpacing(8);
        note->addWidget(new SymbolView(QStringLiteral("info.circle.fill"), 12, Brand::gold()), 0, Qt::AlignTop);
        QLabel* text = plainLabel(S::moduleSimilarHint(), textStyleFont(TextStyle::callout), Brand::lavender());
        text->setWordWrap(true);
        note->addWidget(text, 1);
        hintRow->addLayout(note);
        m_search = new SearchField;
        // Binds both ways, so text the model already holds shows in the field and typing updates
        // the model's search.
        bindSearch(m_search, m_model.get());
        hintRow->addWidget(m_search, 0, Qt::AlignLeft);
        column->addWidget(hint);
        auto* gallery = new GalleryModel(m_model, this);
        m_gallery = new GalleryView(gallery, m_thumbnails);
        m_gallery->setAccessibleName(title(m_model->kind()));
        column->addWidget(m_gallery, 1);
        break;
    }
    case ModuleViewModel::ResultsStyle::languageKeepList: {
        auto* header = new QWidget;
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(18, 10, 18, 10);
        row->setSpacing(8);
        row->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 13, Brand::gold()));
        QLabel* text = plainLabel(S::moduleLanguagesHint(), textStyleFont(TextStyle::callout), Brand::lavender());
        text->setWordWrap(true);
        row->addWidget(text, 1);
        m_search = new SearchField;
        bindSearch(m_search, m_model.get());
        row->addWidget(m_search);
        column->addWidget(header);
        auto* languages = new LanguageListModel(m_model, this);
        m_keepList = new LanguageListView(languages);
        m_keepList->setAccessibleName(title(m_model->kind()));
        column->addWidget(m_keepList, 1);
        break;
    }
    }
    return page;
}

QWidget* ModuleDetailView::buildFooter()
{
    m_footer = new FooterBar;
    auto* row = new QHBoxLayout(m_footer);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(10);
    m_selectAll = new BrandButton(S::actionSelectAll(), GhostButtonStyle{Brand::lavender()});
    m_selectNone = new BrandButton(S::actionSelectNone(), GhostButtonStyle{Brand::muted()});
    row->addWidget(m_selectAll);
    row->addWidget(m_selectNone);
    row->addStretch(1);
    auto* summary = new QVBoxLayout;
    summary->setSpacing(1);
    m_selectedCount = plainLabel(QString(), textStyleFont(TextStyle::caption), Brand::muted());
    m_selectedCount->setAlignment(Qt::AlignRight);
    m_selectedSize = plainLabel(QString(), textStyleFont(TextStyle::callout, QFont::DemiBold), Brand::gold());
    m_selectedSize->setAlignment(Qt::AlignRight);
    summary->addWidget(m_selectedCount);
    summary->addWidget(m_selectedSize);
    row->addLayout(summary);
    // syncFooter enables this button only while at least one item is selected.
    m_clean = new BrandButton(QStringLiteral("trash"), S::actionClean(), DangerButtonStyle{});
    row->addWidget(m_clean);
    connect(m_selectAll, &QAbstractButton::clicked, m_model.get(), &ModuleViewModel::selectAll);
    connect(m_selectNone, &QAbstractButton::clicked, m_model.get(), &ModuleViewModel::selectNone);
    // The buttons keep the keyboard; what they chose is said.
    for (BrandButton* button : {m_selectAll, m_selectNone})
        connect(button, &QAbstractButton::clicked, this, [this] {
            Announcement::say(this, m_model->selectedCountText() + QStringLiteral(" · ") + m_model->selectedSizeText());
        });
    // Clicking only opens the confirmation; the clean itself runs from the confirmation's action.
    connect(m_clean, &QAbstractButton::clicked, this, &ModuleDetailView::requestClean);
    return m_footer;
}

QString ModuleDetailView::cleanConfirmMessage() const
{
    // Uses the program list of the last applied snapshot, so the message can change when a newer
    // snapshot arrives (see applyRunning).
    return m_model->cleanConfirmMessage(m_running.programs);
}

void ModuleDetailView::requestClean()
{
    // With no selection or outside the Results phase this does nothing, so a click while scanning
    // or after a clean opens no confirmation.
    if (m_model->selectedCount() == 0 || !m_model->phase().is<ModuleViewModel::Phase::Results>())
        return;
    // Title, action and message are read from the model again each time the confirmation opens.
    m_confirm->setTitle(m_model->cleanConfirmTitle());
    m_confirm->setConfirmTitle(m_model->cleanConfirmAction());
    m_confirm->setMessage(cleanConfirmMessage());
    m_confirmFlag->set(true);
}

void ModuleDetailView::refreshRunningApps()
{
    // Whether an application runs is judged on a pool thread: a bundle names
    // its identity inside it on disk. Only those items are looked at.
    std::vector<CleanableItem> applications;
    // Only application items are copied, on the main thread, so the pool task never touches the
    // model.
    for (const CleanableItem& item : m_model->items())
        if (item.category == ScanCategory::application)
            applications.push_back(item);
    // Each call gets a higher number; only the reply that carries the latest number is applied.
    const std::uint64_t request = ++m_runningRequest;
    blockingPool().start([source = m_model->runningAppsSource(), applications = std::move(applications),
                          receiver = m_receiver, request] {
        RunningSnapshot snapshot;
        // Any exception from the source or the check leaves an empty snapshot, so a reply is still
        // posted.
        try {
            if (source)
                snapshot.programs = source();
            for (const CleanableItem& application : applications) {
                if (LiveCacheCheck::belongsToRunningApp(application, snapshot.programs))
                    snapshot.runningApplications.insert(application.id);
            }
        } catch (...) {
            snapshot = RunningSnapshot{};
        }
        // Without an application object there is no main thread to post to, and the result is
        // dropped.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // Queued on the application object, the lambda runs on the main thread, where reading
        // m_runningRequest is safe.
        QMetaObject::invokeMethod(
            app,
            [receiver, request, snapshot = std::move(snapshot)]() mutable {
                // Applies only while the screen exists and no later request has started; for
                // example, a reply for request 3 is dropped once request 4 exists.
                if (receiver->view && receiver->view->m_runningRequest == request)
                    receiver->view->applyRunning(std::move(snapshot));
            },
            Qt::QueuedConnection);
    });
}

void ModuleDetailView::applyRunning(RunningSnapshot snapshot)
{
    m_running = std::move(snapshot);
    // Only the plain list marks running applications on its rows; the gallery and language list
    // are left unchanged.
    if (m_results)
        m_results->listModel()->setRunning(m_running);
    // A confirmation already up gets its message rebuilt with the new program list.
    if (m_confirmFlag->value())
        m_confirm->setMessage(cleanConfirmMessage());
    emit runningAppsRefreshed();
}

void ModuleDetailView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Reread on every show, since applications may have started or quit while the screen was
    // hidden.
    refreshRunningApps();
}

void ModuleDetailView::syncItemsCount()
{
    // Only a change in count rereads; a change that keeps, say, 40 items at 40 does not.
    if (m_model->items().size() != m_itemCount) {
        m_itemCount = m_model->items().size();
        refreshRunningApps();
    }
    // Always resyncs the phase, because an empty or non-empty item list selects a different page.
    syncPhase();
}

void ModuleDetailView::syncPhase()
{
    using Phase = ModuleViewModel::Phase;
    const Phase& phase = m_model->phase();
    // A page that goes takes the focus with it; when it was in this screen,
    // the screen keeps it (below) rather than the sidebar getting it.
    QWidget* focusedBefore = QApplication::focusWidget();
    // Recorded before the page switch, since a page that leaves takes its focused child with it.
    const bool hadFocus = focusedBefore && isAncestorOf(focusedBefore);
    const Content before = m_content;
    m_content = contentFor(phase, m_model->items().empty(), m_model->resultsStyle());
    switch (m_content) {
    case Content::idle: m_stack->setCurrentWidget(m_idle); break;
    case Content::progress:
        m_scanning->setProgress(m_model->progress());
        m_stack->setCurrentWidget(m_scanning);
        break;
    case Content::nothingToClean:
        m_placeholder->set(QStringLiteral("checkmark.seal"), S::moduleNothingToClean());
        m_stack->setCurrentWidget(m_placeholder);
        break;
    case Content::failed:
        m_placeholder->set(QStringLiteral("exclamationmark.triangle"),
                           S::moduleError(phase.get<Phase::Failed>()->message));
        m_stack->setCurrentWidget(m_placeholder);
        break;
    case Content::done: {
        const Phase::Done* done = phase.get<Phase::Done>();
        m_done->set(m_model->kind(), done->reclaimed, done->removed, done->failures, done->deleted, done->deletedBytes);
        m_stack->setCurrentWidget(m_done);
        break;
    }
    case Content::needsAccess:
        m_needsAccess->set(m_model->kind(), phase.get<Phase::NeedsAccess>()->folder);
        m_stack->setCurrentWidget(m_needsAccess);
        break;
    case Content::list:
    case Content::gallery:
    case Content::keepList: m_stack->setCurrentWidget(m_resultsPage); break;
    }
    // A confirmation left up belongs to the results it was asked about.
    if (!phase.is<Phase::Results>())
        m_confirmFlag->set(false);
    syncHeader();
    syncBanners();
    syncFooter();

    // What came of a scan or a clean is said where it shows, and the focus
    // goes where the user goes on: the results after a scan, Scan after a
    // clean or an empty finding.
    if (m_content == before)
        return;
    // Only one of the three views is non-null, the one for this module's results style.
    QWidget* results = m_results ? static_cast<QWidget*>(m_results)
        : m_gallery                ? static_cast<QWidget*>(m_gallery)
                                   : static_cast<QWidget*>(m_keepList);
    QWidget* focused = QApplication::focusWidget();
    // True when the focus was in this screen and now is gone, sits outside it or rests on a hidden
    // widget.
    const bool lostFocus = hadFocus && (!focused || !isAncestorOf(focused) || !focused->isVisible());
    QWidget* target = nullptr;
    QString outcome;
    // A scan that ended with items says, for example, the number found and the total size, then
    // the selected count and size; the focus moves to the results when the screen held it.
    if (before == Content::progress && isResults(m_content)) {
        outcome = S::moduleItemsFound(qint64(m_model->items().size())) + QStringLiteral(" · ")
            + ByteFormatter::string(m_model->totalBytes()) + QStringLiteral(". ") + m_model->selectedCountText()
            + QStringLiteral(" · ") + m_model->selectedSizeText();
        if (hadFocus || lostFocus)
            target = results;
    } else if (before == Content::progress && m_content == Content::nothingToClean) {
        outcome = S::moduleNothingToClean();
    } else if (before == Content::progress && m_content == Content::failed) {
        outcome = S::moduleError(phase.get<Phase::Failed>()->message);
    } else if (m_content == Content::done) {
        outcome = doneText(m_model->kind(), *phase.get<Phase::Done>());
    }
    // For an empty finding, a failure or a finished clean, lost focus goes to the Scan button.
    if (!target && lostFocus)
        target = m_scanButton;
    // A hidden or disabled target is skipped, leaving the focus where Qt put it.
    if (target && target->isVisible() && target->isEnabled())
        target->setFocus(Qt::OtherFocusReason);
    // The outcome stays empty for transitions not matched above, such as a cancel back to idle.
    if (isVisible())
        Announcement::say(this, outcome);
}

void ModuleDetailView::sayWhatStays(int position)
{
    // A kept copy ticked or unticked, or a copy ticked along with it: what
    // its row now says of what stays is said too.
    if (m_model->kind() != ModuleKind::duplicates || position < 0 || std::size_t(position) >= m_model->items().size())
        return;
    const CleanableItem& item = m_model->items()[std::size_t(position)];
    const std::optional<QString> shown = m_model->shownDetail(position);
    // Spoken when the row is its group's keeper or when its shown detail differs from the item's
    // own detail, and only while the screen is visible.
    if (shown && (item.isGroupKeeper || shown != item.detail) && isVisible())
        Announcement::say(this, *shown);
}

void ModuleDetailView::syncHeader()
{
    const bool busy = m_model->phase().isBusy();
    m_scanButton->setText(busy ? S::actionStop() : S::actionScan());
    m_scanButton->setSymbol(busy ? QStringLiteral("stop.fill") : QStringLiteral("magnifyingglass"));
    if (busy)
        m_scanButton->setButtonStyle(GhostButtonStyle{Brand::lavender()});
    else
        m_scanButton->setButtonStyle(GoldButtonStyle{});
    // The accessible name follows the visible label, so assistive tools hear Stop or Scan as
    // shown.
    m_scanButton->setAccessibleName(m_scanButton->text());
}

void ModuleDetailView::syncBanners()
{
    const std::optional<QString> warning = m_model->partialScanWarning();
    // Called on construction, on each phase sync and whenever the blocked folders change.
    m_warning->setVisible(warning.has_value());
    if (warning)
        m_warning->setText(*warning);
}

void ModuleDetailView::syncFooter()
{
    // Results with items keep the footer, even when the search hides them.
    const bool shown = m_model->phase().is<ModuleViewModel::Phase::Results>() && !m_model->items().empty();
    m_footer->setVisible(shown);
    m_selectedCount->setText(m_model->selectedCountText());
    m_selectedSize->setText(m_model->selectedSizeText());
    // Clean up is enabled only with at least one item selected; requestClean checks this again.
    m_clean->setEnabled(m_model->selectedCount() > 0);
}

void ModuleDetailView::paintEvent(QPaintEvent* event)
{
    // The list above is see-through: every scroll step repaints the
    // background under it, so the gradients are drawn once per size.
    const qreal dpr = devicePixelRatioF();
    // The cache is rebuilt only when the size in pixels or the device pixel ratio changes, so
    // scrolling reuses the same pixmap.
    if (m_background.size() != size() * dpr || m_background.devicePixelRatio() != dpr) {
        m_background = QPixmap(size() * dpr);
        m_background.setDevicePixelRatio(dpr);
        m_background.fill(Qt::transparent);
        QPainter canvas(&m_background);
        BrandBackground::paint(canvas, rect());
    }
    QPainter painter(this);
    const QRect area = event->rect();
    // Copies only the exposed rectangle, scaling the source by the ratio; at ratio 2, an area at
    // (10,20) sized 100×50 reads from (20,40) sized 200×100.
    painter.drawPixmap(area, m_background, QRectF(QPointF(area.topLeft()) * dpr, QSizeF(area.size()) * dpr));
}

} // namespace dravelyn
