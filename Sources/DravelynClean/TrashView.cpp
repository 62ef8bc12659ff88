/*
 * Shows a TrashModel's phases as pages of a stacked widget: a busy page while idle, scanning or
 * emptying, a needs-access page, the listed items, and a placeholder page for an empty Trash or
 * the outcome of an emptying run. Two list models adapt the model's items and failures to list
 * views, and each resets wholesale on a model signal. Every phaseChanged and itemsChanged ends in
 * refresh, which picks the page and its texts from the current phase. Deleting takes a fixed
 * order: the header button asks for a fresh scan, the first question follows only a non-empty
 * listing, its action raises the second question, and only the second's action calls empty.
 */
#include "TrashView.h"

#include "Announcement.h"
#include "BrandLogo.h"
#include "FocusRing.h"
#include "ListRows.h"
#include "ModulePhaseViews.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/PathText.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace dravelyn {

// The listed items, as rows of a list view.
class TrashItemsModel : public QAbstractListModel {
public:
    // Any change to the items resets the whole list rather than tracking row changes, so the view
    // rereads every row from the model's current items.
    explicit TrashItemsModel(TrashModel& model, QObject* parent) : QAbstractListModel(parent), m_model(model)
    {
        connect(&m_model, &TrashModel::itemsChanged, this, [this] {
            beginResetModel();
            endResetModel();
        });
    }

    int rowCount(const QModelIndex& parent) const override
    {
        // A flat list: only the invisible root has rows.
        return parent.isValid() ? 0 : int(m_model.items().size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // Turns away an index past the end, such as one left over from before a reset shrank the
        // items.
        if (!index.isValid() || std::size_t(index.row()) >= m_model.items().size())
            return {};
        const CleanableItem& item = m_model.items()[std::size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole: return item.name();
        case Qt::ToolTipRole: return pathToText(item.url);
        // What the row shows, read together: name, detail, size.
        case Qt::AccessibleTextRole: {
            // A detail that only repeats the size is said once.
            const QString size = ByteFormatter::string(item.size);
            // E.g. a detail of "12 MB" beside a size of "12 MB" reads "name, 12 MB"; any other
            // detail reads "name, detail, 12 MB".
            const bool detail = item.detail && *item.detail != size;
            return item.name() + (detail ? QStringLiteral(", ") + *item.detail : QString()) + QStringLiteral(", ") + size;
        }
        case ListRows::DetailRole: return item.detail ? QVariant(*item.detail) : QVariant();
        case ListRows::TrailingRole: return ByteFormatter::string(item.size);
        case ListRows::FilePathRole:
            // The path goes out as its native bytes, with no conversion to text.
            return QByteArray(item.url.native().data(), qsizetype(item.url.native().size()));
        // isFolder answers false for an index past the folder flags.
        case ListRows::IsFolderRole: return m_model.isFolder(std::size_t(index.row()));
        default: return {};
        }
    }

private:
    TrashModel& m_model;
};

// What the last emptying run could not delete: the name, and why.
class TrashFailuresModel : public QAbstractListModel {
public:
    explicit TrashFailuresModel(TrashModel& model, QObject* parent) : QAbstractListModel(parent), m_model(model)
    {
        // Failures are only replaced by an emptying run, which shows as a phase change, so this
        // list resets on phaseChanged and not on itemsChanged.
        connect(&m_model, &TrashModel::phaseChanged, this, [this] {
            beginResetModel();
            endResetModel();
        });
    }

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : int(m_model.failures().size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || std::size_t(index.row()) >= m_model.failures().size())
            return {};
        const CleanFailure& failure = m_model.failures()[std::size_t(index.row())];
        switch (role) {
        // The row names only the file; the tooltip carries the full path.
        case Qt::DisplayRole: return pathToText(failure.url.filename());
        case Qt::ToolTipRole: return pathToText(failure.url);
        case Qt::AccessibleTextRole: return pathToText(failure.url.filename()) + QStringLiteral(", ") + failure.reason;
        case ListRows::DetailRole: return failure.reason;
        case ListRows::SymbolRole: return QStringLiteral("exclamationmark.circle.fill");
        default: return {};
        }
    }

private:
    TrashModel& m_model;
};

// Builds the header, divider and page stack, then the two questions, then wires the model; the
// closing refresh makes the first page match the model's current phase.
TrashView::TrashView(TrashModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    auto* background = new BrandBackground(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);

    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(ListRows::divider());
    m_pages = new QStackedWidget;
    // busyPage hands its label back through the reference, so refresh can set the busy text later.
    m_busy = busyPage(m_busyText);
    m_placeholder = placeholderPage();
    // Linux has no settings page that grants access: the page names the
    // folder that was refused, as the module screen does.
    m_needsAccess = new NeedsAccessView(S::actionRetry());
    connect(m_needsAccess, &NeedsAccessView::scanAgainRequested, &m_model, &TrashModel::scan);
    m_results = resultsPage();
    // The stack holds exactly these four pages; refresh and showPlaceholder choose among them by
    // pointer.
    for (QWidget* page : std::initializer_list<QWidget*>{m_busy, m_placeholder, m_needsAccess, m_results})
        m_pages->addWidget(page);
    column->addWidget(m_pages, 1);

    m_confirm1 = new PresentedFlag(this);
    m_confirm2 = new PresentedFlag(this);
    // The first question's action raises the second and puts the keyboard on its cancel button, so
    // the default choice there does not delete.
    m_confirm1View = brandConfirm(this, m_confirm1, S::trashConfirm1Title(), QString(), S::actionContinue(), [this] {
        m_confirm2->set(true);
        m_confirm2View->cancelButton()->setFocus(Qt::OtherFocusReason);
    });
    // Only this action calls empty; nothing else in the view deletes.
    m_confirm2View = brandConfirm(this, m_confirm2, S::trashConfirm2Title(), S::trashConfirm2Message(),
                                  S::trashConfirm2Action(), [this] { m_model.empty(); });

    connect(&m_model, &TrashModel::phaseChanged, this, [this] {
        // A question stands only over the listing it was asked about.
        if (!m_model.is<TrashModel::Results>()) {
            m_confirm1->set(false);
            m_confirm2->set(false);
        }
        // The keyboard was on the question or its button, which go now.
        QWidget* focused = QApplication::focusWidget();
        // Read before refresh, which may hide the focused widget. Focus is moved later only when
        // nothing had it or it was inside this view, so a widget elsewhere keeps it.
        const bool hadFocus = !focused || isAncestorOf(focused);
        refresh();
        if (m_model.is<TrashModel::Done>()) {
            // What the emptying did is said as it shows; the focus stays in
            // the screen: on the failures when there are some to read, else
            // on the message itself, which a reader then reads as it lands.
            const bool onMessage = hadFocus && !m_failuresList->isVisible();
            if (hadFocus)
                (onMessage ? static_cast<QWidget*>(m_placeholderText) : m_failuresList)->setFocus(Qt::OtherFocusReason);
            // Only said while the view shows. When failures have a title, the message and that
            // title are said together, joined by a newline.
            if (isVisible() && !(onMessage && m_placeholderText->hasFocus()))
                Announcement::say(this, m_failuresTitle->isVisible()
                                            ? m_placeholderText->text() + QLatin1Char('\n') + m_failuresTitle->text()
                                            : m_placeholderText->text());
        }
        // Waits out the Scanning phase that requestEmpty started. Any later phase clears the flag,
        // so a refused listing or one that found nothing leaves no question pending.
        if (m_askAfterListing && !m_model.is<TrashModel::Scanning>()) {
            m_askAfterListing = false;
            if (m_model.is<TrashModel::Results>() && !m_model.items().empty())
                askFirstQuestion();
        }
    });
    connect(&m_model, &TrashModel::itemsChanged, this, &TrashView::refresh);
    refresh();
}

QWidget* TrashView::buildHeader()
{
    const ScreenHeader made = screenHeader(QStringLiteral("trash.slash.fill"), S::trashTitle(), S::trashSubtitle(), 20);
    QWidget* header = made.widget;
    QHBoxLayout* row = made.row;
    m_emptyButton = new BrandButton(QStringLiteral("trash.slash"), S::trashTitle(), DangerButtonStyle{});
    // A click only starts requestEmpty; it deletes nothing itself.
    connect(m_emptyButton, &QPushButton::clicked, this, &TrashView::requestEmpty);
    row->addWidget(m_emptyButton, 0, Qt::AlignVCenter);
    return header;
}

QWidget* TrashView::busyPage(QLabel*& text)
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setSpacing(16);
    column->addStretch(1);
    auto* gem = new GemLogo(true);
    gem->setFixedSize(72, 72);
    column->addWidget(gem, 0, Qt::AlignHCenter);
    // Left empty here; refresh writes the scanning or emptying text.
    text = centredLabel(QString(), textStyleFont(TextStyle::headline), Brand::ink());
    column->addWidget(text);
    column->addStretch(1);
    return page;
}

QWidget* TrashView::placeholderPage()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(12);
    column->addStretch(1);
    m_placeholderSymbol = new SymbolView(QString(), 52, Brand::gold());
    m_placeholderSymbol->setSymbolOpacity(0.85);
    column->addWidget(m_placeholderSymbol, 0, Qt::AlignHCenter);
    m_placeholderText = centredLabel(QString(), textStyleFont(TextStyle::body), Brand::lavender());
    // A stop of the keyboard, so that what the screen says can be read
    // again. It takes the column's width: a word-wrapped label narrowed to
    // its words would be cut to its first line.
    m_placeholderText->setFocusPolicy(Qt::StrongFocus);
    m_placeholderText->setContentsMargins(8, 3, 8, 3);
    addRoundedFocusRing(m_placeholderText, 6);
    column->addWidget(m_placeholderText);
    // Names the volumes that did not answer; refresh sets its text and hides it when there is
    // none.
    m_placeholderUnanswered = centredLabel(QString(), textStyleFont(TextStyle::caption), Brand::lavender());
    m_placeholderUnanswered->setWordWrap(true);
    column->addWidget(m_placeholderUnanswered);
    // showPlaceholder sets this title and shows it only when there are failures and the message is
    // not already the failures title.
    m_failuresTitle = centredLabel(QString(), textStyleFont(TextStyle::callout, QFont::DemiBold), Brand::lavender());
    column->addWidget(m_failuresTitle);
    m_failuresModel = new TrashFailuresModel(m_model, this);
    m_failuresList = ListRows::listView(m_failuresModel, new ListRows::Delegate(this));
    m_failuresList->setAccessibleName(S::trashFailuresListName());
    // Takes three times the stretch of each spacer, so the failures get most of the page's height.
    column->addWidget(m_failuresList, 3);
    column->addStretch(1);
    return page;
}

QWidget* TrashView::resultsPage()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* summaryRow = new QHBoxLayout;
    summaryRow->setContentsMargins(18, 9, 18, 9);
    summaryRow->setSpacing(6);
    // refresh writes the count and total size here.
    m_summary = plainLabel(QString(), textStyleFont(TextStyle::callout, QFont::DemiBold), Brand::gold());
    summaryRow->addWidget(m_summary);
    summaryRow->addStretch(1);
    const QFont caption = textStyleFont(TextStyle::caption);
    summaryRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), caption.pixelSize(),
                                         Brand::lavender()),
                          0, Qt::AlignVCenter);
    summaryRow->addWidget(plainLabel(S::trashPermanentBadge(), caption, Brand::lavender()));
    column->addLayout(summaryRow);
    m_resultsUnanswered = plainLabel(QString(), caption, Brand::lavender());
    m_resultsUnanswered->setWordWrap(true);
    m_resultsUnanswered->setContentsMargins(18, 0, 18, 9);
    column->addWidget(m_resultsUnanswered);
    // Both list models read m_model directly and hold no copy of its data.
    m_itemsModel = new TrashItemsModel(m_model, this);
    m_itemsList = ListRows::listView(m_itemsModel, new ListRows::Delegate(this));
    m_itemsList->setAccessibleName(S::trashListName());
    column->addWidget(m_itemsList, 1);
    return page;
}

QWidget* TrashView::currentContent() const
{
    // The stack's current page, as last chosen by refresh or showPlaceholder.
    return m_pages->currentWidget();
}

void TrashView::showPlaceholder(const QString& symbol, const QString& text, bool withFailures)
{
    m_placeholderSymbol->setName(symbol);
    m_placeholderText->setText(text);
    const qint64 failed = qint64(m_model.failures().size());
    // With nothing removed the failures are the message itself.
    const bool title = withFailures && failed > 0 && text != S::cleanFailuresTitle(failed);
    m_failuresTitle->setText(title ? S::cleanFailuresTitle(failed) : QString());
    m_failuresTitle->setVisible(title);
    m_failuresList->setVisible(withFailures && failed > 0);
    m_pages->setCurrentWidget(m_placeholder);
}

QLabel* TrashView::unansweredNote() const
{
    // Both notes carry the same text from refresh; this picks the one on the page that is showing.
    return m_pages->currentWidget() == m_results ? m_resultsUnanswered : m_placeholderUnanswered;
}

void TrashView::refresh()
{
    const std::size_t count = m_model.items().size();
    const bool listed = m_model.is<TrashModel::Results>();
    // The button shows only over a non-empty listing, in step with requestEmpty's own guard.
    m_emptyButton->setVisible(listed && count > 0);
    // A volume that did not answer is unknown, never taken for empty.
    QString unanswered;
    // Outside Results the text stays empty, so both notes hide. E.g. volumes "Backup" and "/" are
    // joined as "Backup, /".
    if (listed && !m_model.unansweredVolumes().empty()) {
        QStringList volumes;
        for (const QString& volume : m_model.unansweredVolumes())
            volumes << volume;
        unanswered = S::trashVolumesNotAnswering(volumes.join(QStringLiteral(", ")));
    }
    for (QLabel* note : {m_resultsUnanswered, m_placeholderUnanswered}) {
        note->setText(unanswered);
        note->setVisible(!unanswered.isEmpty());
    }

    // Idle also shows the scanning text, since a scan follows from showEvent.
    if (m_model.is<TrashModel::Idle>() || m_model.is<TrashModel::Scanning>()) {
        m_busyText->setText(S::trashScanning());
        m_pages->setCurrentWidget(m_busy);
    } else if (m_model.is<TrashModel::Emptying>()) {
        m_busyText->setText(S::trashEmptying());
        m_pages->setCurrentWidget(m_busy);
    } else if (const auto* access = std::get_if<TrashModel::NeedsAccess>(&m_model.phase())) {
        // Set once per refusal: a later refresh keeps the explanation open.
        if (m_pages->currentWidget() != m_needsAccess)
            m_needsAccess->set(S::fdaTrashBody(), access->folder);
        m_pages->setCurrentWidget(m_needsAccess);
    } else if (listed && count == 0) {
        showPlaceholder(QStringLiteral("checkmark.circle.fill"), S::trashAlreadyEmpty(), false);
    } else if (listed) {
        // Only this branch shows the items page, so the summary is rewritten each time it is
        // shown.
        m_summary->setText(S::countItemsSize(qint64(count), ByteFormatter::string(m_model.totalBytes())));
        m_pages->setCurrentWidget(m_results);
    } else if (const auto* done = std::get_if<TrashModel::Done>(&m_model.phase())) {
        const qint64 failed = qint64(m_model.failures().size());
        if (done->removed > 0)
            showPlaceholder(QStringLiteral("checkmark.seal.fill"),
                            S::trashDone(done->removed, ByteFormatter::string(done->bytes)), true);
        else if (failed > 0)
            // Nothing was deleted: never "Trash emptied".
            showPlaceholder(QStringLiteral("exclamationmark.triangle.fill"), S::cleanFailuresTitle(failed), true);
        else
            // Everything listed had gone by itself before it could be deleted.
            showPlaceholder(QStringLiteral("checkmark.circle.fill"), S::trashAlreadyEmpty(), false);
    }
}

void TrashView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // What is shown is always what lies in the Trash now.
    if (!event->spontaneous() && !m_model.is<TrashModel::Emptying>())
        m_model.scan();
}

void TrashView::requestEmpty()
{
    // The button is hidden outside this case, but requestEmpty can also be called directly, so the
    // guard is repeated.
    if (!m_model.is<TrashModel::Results>() || m_model.items().empty())
        return;
    // The question is asked over a fresh listing, so that nothing the user
    // has not been shown can be deleted.
    m_askAfterListing = true;
    // The scan moves the phase to Scanning, which withdraws any open question. The phaseChanged
    // handler then asks the first question once the listing lands.
    m_model.scan();
}

void TrashView::askFirstQuestion()
{
    // The message takes its count and total from the fresh listing that has just landed.
    m_confirm1View->setMessage(S::trashConfirm1Message(qint64(m_model.items().size()),
                                                       ByteFormatter::string(m_model.totalBytes())));
    m_confirm1->set(true);
    // Focus starts on cancel, as in the second question.
    m_confirm1View->cancelButton()->setFocus(Qt::OtherFocusReason);
}

} // namespace dravelyn
