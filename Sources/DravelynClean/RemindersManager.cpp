/*
 * Keeps the chosen cleanup-reminder frequency and the dashboard card that shows and changes it.
 * RemindersManager turns a Frequency into its stored raw text and back, and reads the stored text
 * once, when it is made. On construction and on each setFrequency it asks the scheduler to drop
 * the notice with its identifier and then adds the notice for the current frequency. RemindersCard
 * fills a FrequencyPicker whose items carry the raw values as data and sends each choice to
 * setFrequency. Its sync() redraws the chip, the picker and the status line from the manager and
 * the last-cleanup date whenever either of them changes.
 */
#include "RemindersManager.h"

#include "FocusRing.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/Strings.h"
#include "DravelynPlatform/Defaults.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace dravelyn {

namespace {

// Writes a color as a style-sheet rgba() with every channel, alpha included, as an integer from 0
// to 255; opaque white gives rgba(255, 255, 255, 255).
QString cssColor(const QColor& color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// The frequency menu's button: the chosen label in the lavender tint and a
// chevron, on a light rounded field; the focus ring while it has the focus.
class FrequencyPicker : public QComboBox {
public:
    FrequencyPicker()
    {
        setFont(textStyleFont(TextStyle::body));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // The open menu in the dark look.
        setView(new QListView);
        // %1 is the ink color, used for both plain and selected item text, and %2 the purple
        // background of the open menu.
        view()->setStyleSheet(
            QStringLiteral("QListView { color: %1; background: %2; border: 1px solid rgba(255, 255, 255, 36);"
                           " outline: none; padding: 4px; }"
                           "QListView::item { padding: 4px 10px; border-radius: 5px; }"
                           "QListView::item:selected { background: rgba(232, 176, 75, 70); color: %1; }")
                .arg(cssColor(Brand::ink()), cssColor(Brand::purple())));
        m_focusRing = addRoundedFocusRing(this, 7);
    }
    // The ring is deleted along with the picker; if it is already gone, the QPointer yields null
    // and the delete does nothing.
    ~FrequencyPicker() override { delete m_focusRing.data(); }

    // The width comes from the widest item text, so it does not change with the choice: a widest
    // label of 60 px gives 60 + 10 + 26 = 96 px. The height is the font height plus 12.
    QSize sizeHint() const override
    {
        int widest = 0;
        for (int index = 0; index < count(); ++index)
            widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(index)));
        return {widest + kPadding + kArrowArea, fontMetrics().height() + 12};
    }
    // Never squeezed below the widest label.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Replaces QComboBox's own drawing entirely: a field, the current text and a chevron.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by one pixel so that the 1 px border is not clipped at the widget's edges.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(QPen(withOpacity(Qt::white, 0.18), 1));
        p.setBrush(withOpacity(Qt::white, 0.06));
        p.drawRoundedRect(box, 7, 7);
        p.setPen(isEnabled() ? Brand::lavender() : withOpacity(Brand::muted(), 0.6));
        // The text sits between the left padding and the arrow area and is clipped there.
        p.drawText(QRectF(kPadding, 0, width() - kPadding - kArrowArea, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   currentText());
        const qreal side = 11;
        // The chevron is centred in the 26 px arrow area and moved 2 px left: x = width − 26 + 7.5
        // − 2.
        paintSymbol(p, QStringLiteral("chevron.down"),
                    QRectF(width() - kArrowArea + (kArrowArea - side) / 2 - 2, (height() - side) / 2, side, side),
                    isEnabled() ? Brand::lavender() : withOpacity(Brand::muted(), 0.6));
    }

private:
    static constexpr int kPadding = 10;
    static constexpr int kArrowArea = 26;
    QPointer<FocusRing> m_focusRing;
};

} // namespace

// ---------------------------------------------------------------------------
// RemindersManager

QString RemindersManager::rawValue(Frequency frequency)
{
    // These strings are what is stored under key(), so changing one makes stored settings
    // unreadable.
    switch (frequency) {
    case Frequency::off: return QStringLiteral("off");
    case Frequency::weekly: return QStringLiteral("weekly");
    case Frequency::monthly: return QStringLiteral("monthly");
    }
    // Reached only by a value outside the enum.
    return QStringLiteral("off");
}

std::optional<RemindersManager::Frequency> RemindersManager::fromRawValue(const QString& text)
{
    // Compares against all three raw values in turn; an empty or unknown text matches none of
    // them.
    for (const Frequency frequency : allFrequencies) {
        if (rawValue(frequency) == text)
            return frequency;
    }
    return std::nullopt;
}

QString RemindersManager::label(Frequency frequency)
{
    switch (frequency) {
    case Frequency::off: return S::reminderOff();
    case Frequency::weekly: return S::reminderWeekly();
    case Frequency::monthly: return S::reminderMonthly();
    }
    return S::reminderOff();
}

const QString& RemindersManager::key()
{
    // Built once and returned by reference, so the reference stays valid for the whole run.
    static const QString value = QStringLiteral("reminderFrequency");
    return value;
}

const QString& RemindersManager::notifID()
{
    static const QString value = QStringLiteral("dravelyn.reminder");
    return value;
}

// m_canRemind is computed from m_scheduler after the move, which works because m_scheduler is
// declared before it; a null scheduler gives false.
RemindersManager::RemindersManager(std::shared_ptr<NotificationScheduler> scheduler, QObject* parent)
    : QObject(parent), m_scheduler(std::move(scheduler)), m_canRemind(m_scheduler && m_scheduler->canSchedule())
{
    // The first value is only read: it is not written back.
    const std::optional<QString> stored = Defaults::standard().string(key());
    // Both a missing value and an unknown text end up as off.
    m_frequency = fromRawValue(stored.value_or(QStringLiteral("off"))).value_or(Frequency::off);
    // Registration runs whenever a scheduler is present, even when m_canRemind is false.
    apply();
}

// Delegates to the main constructor with the desktop scheduler made under the application's name.
RemindersManager::RemindersManager(QObject* parent)
    : RemindersManager(SystemdUserScheduler::standard(S::appName()), parent)
{
}

void RemindersManager::setFrequency(Frequency frequency)
{
    const bool changed = frequency != m_frequency;
    m_frequency = frequency;
    Defaults::standard().setString(key(), rawValue(frequency));
    apply();
    // The signal fires only when the value differs from the current one, while the store and
    // registration run every time.
    if (changed)
        emit frequencyChanged();
}

std::optional<CalendarNotice> RemindersManager::notice(Frequency frequency)
{
    if (frequency == Frequency::off)
        return std::nullopt;
    CalendarNotice notice;
    notice.identifier = notifID();
    notice.title = S::reminderNotifyTitle();
    notice.body = S::reminderNotifyBody();
    // Both repeating notices fire at hour 10. Monthly ones set only the day of the month, weekly
    // ones only the weekday.
    notice.when.hour = 10;
    if (frequency == Frequency::weekly)
        notice.when.weekday = 2; // Monday; 1 is Sunday
    else
        notice.when.day = 1;
    return notice;
}

void RemindersManager::apply()
{
    // Without a scheduler the frequency is kept and stored, but nothing is registered.
    if (!m_scheduler)
        return;
    // Removing before adding means that a change from weekly to monthly replaces the notice
    // instead of adding a second one; off leaves the removal only.
    m_scheduler->removePending(notifID());
    if (const std::optional<CalendarNotice> next = notice(m_frequency))
        m_scheduler->add(*next);
}

// ---------------------------------------------------------------------------
// Status line

qint64 wholeDaysBetween(const QDateTime& from, const QDateTime& to)
{
    // Swapping the arguments keeps the rest of the function on from ≤ to and gives the negative
    // sign.
    if (to < from)
        return -wholeDaysBetween(to, from);
    // Both ends are compared on the local calendar, whatever time zone they were given in.
    const QDateTime start = from.toLocalTime();
    const QDateTime end = to.toLocalTime();
    qint64 days = start.date().daysTo(end.date());
    // A later date counts as a whole day only once its time of day reaches the start's. For
    // example, Monday 22:00 to Tuesday 21:00 gives daysTo 1, and 21:00 < 22:00 brings it to 0.
    if (days > 0 && end.time() < start.time())
        --days;
    return days;
}

QString lastCleanupText(const std::optional<QDateTime>& lastCleanup, const QDateTime& now)
{
    // An invalid date reads the same as no cleanup at all.
    if (!lastCleanup || !lastCleanup->isValid())
        return S::reminderNoCleanupYet();
    const qint64 days = wholeDaysBetween(*lastCleanup, now);
    // Zero days, and also a date after `now` (negative days), read as today.
    if (days < 1)
        return S::reminderLastToday();
    if (days == 1)
        return S::reminderLastYesterday();
    return S::reminderLastDaysAgo(days);
}

// ---------------------------------------------------------------------------
// RemindersCard

RemindersCard::RemindersCard(RemindersManager* reminders, std::optional<QDateTime> lastCleanup, QWidget* parent)
    : QWidget(parent), m_reminders(reminders), m_lastCleanup(std::move(lastCleanup))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(18, 18, 18, 18);
    row->setSpacing(14);
    // The chip's gold state is set by sync(), not here.
    m_chip = new IconChip(QStringLiteral("bell.badge.fill"), false, 40);
    row->addWidget(m_chip, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(S::reminderCardTitle(), textStyleFont(TextStyle::headline), Brand::ink()));
    m_status = plainLabel(QString(), textStyleFont(TextStyle::caption), Brand::muted());
    texts->addWidget(m_status);
    m_unavailable = plainLabel(S::reminderUnavailable(), textStyleFont(TextStyle::caption), Brand::lavender());
    // canRemind is fixed when the manager is made, so this visibility is set only once.
    m_unavailable->setVisible(!m_reminders->canRemind());
    texts->addWidget(m_unavailable);
    row->addLayout(texts);
    row->addStretch(1);

    m_picker = new FrequencyPicker;
    // Each item carries its raw value as data, which is how sync() finds the row of a frequency.
    for (const RemindersManager::Frequency frequency : RemindersManager::allFrequencies)
        m_picker->addItem(RemindersManager::label(frequency), RemindersManager::rawValue(frequency));
    m_picker->setAccessibleName(S::reminderCardTitle());
    // When nothing can remind, the menu is disabled and its description gives the reason to a
    // screen reader.
    if (!m_reminders->canRemind()) {
        m_picker->setEnabled(false);
        m_picker->setAccessibleDescription(S::reminderUnavailable());
    }
    row->addWidget(m_picker, 0, Qt::AlignVCenter);

    outer->addWidget(brandCard(body, false, 16));

    // activated is emitted for user choices only, not for setCurrentIndex in sync(). Choosing the
    // current value emits no frequencyChanged, so sync() is called here directly.
    connect(m_picker, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (!m_reminders)
            return;
        if (const auto frequency = RemindersManager::fromRawValue(m_picker->itemData(index).toString()))
            m_reminders->setFrequency(*frequency);
        // Brings the picker back to Off where reminders are unavailable, even though the chosen
        // frequency was stored.
        sync();
    });
    // Keeps the card in step when the frequency is set from anywhere else.
    connect(m_reminders, &RemindersManager::frequencyChanged, this, &RemindersCard::sync);
    sync();
}

void RemindersCard::setLastCleanup(std::optional<QDateTime> lastCleanup)
{
    m_lastCleanup = std::move(lastCleanup);
    // A known date, even none, replaces the loading text in the status line.
    m_lastCleanupKnown = true;
    sync();
}

void RemindersCard::setLastCleanupLoading()
{
    // The date is cleared along with the flag, so the earlier value cannot show again until
    // setLastCleanup provides one.
    m_lastCleanup.reset();
    m_lastCleanupKnown = false;
    sync();
}

void RemindersCard::sync()
{
    // Where nothing can remind, no frequency is claimed: the choice reads Off.
    const RemindersManager::Frequency frequency
        = m_reminders->canRemind() ? m_reminders->frequency() : RemindersManager::Frequency::off;
    m_chip->setGold(frequency != RemindersManager::Frequency::off);
    // Finds the row by raw value. The guard skips a setCurrentIndex that would change nothing.
    const int index = m_picker->findData(RemindersManager::rawValue(frequency));
    if (index != m_picker->currentIndex())
        m_picker->setCurrentIndex(index);
    // The current time is taken in UTC; wholeDaysBetween converts both ends to local time before
    // comparing.
    m_status->setText(m_lastCleanupKnown ? lastCleanupText(m_lastCleanup, QDateTime::currentDateTimeUtc())
                                         : S::historyLoading());
}

} // namespace dravelyn
