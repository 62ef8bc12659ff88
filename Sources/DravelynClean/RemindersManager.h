#pragma once
// Cleanup reminders: the chosen frequency (off, weekly, monthly), kept in the
// settings under "reminderFrequency", and the one repeating notice
// "dravelyn.reminder" that follows it — every Monday or on the first of every
// month, at 10:00 local time. The notice is registered with the desktop's
// scheduler (CalendarNotifications.h) and keeps repeating after this program
// has quit, until the frequency is set to off.
//
// `RemindersManager` is made by the dashboard at each visit; making it
// re-registers the notice for the stored frequency, and every assignment of a
// frequency stores it and registers again. `RemindersCard` is the dashboard's
// card: when the last cleanup was and a menu to choose the frequency, shown
// unavailable, with its reason, where nothing can remind.
//
// Main thread only.

#include "DravelynPlatform/CalendarNotifications.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;

namespace dravelyn {

class IconChip;

class RemindersManager : public QObject {
    Q_OBJECT
public:
    enum class Frequency { off, weekly, monthly };
    static constexpr std::array<Frequency, 3> allFrequencies = {Frequency::off, Frequency::weekly, Frequency::monthly};

    static QString rawValue(Frequency frequency);
    // Exact, case-sensitive.
    static std::optional<Frequency> fromRawValue(const QString& text);
    // The menu's label of a frequency.
    static QString label(Frequency frequency);

    // "reminderFrequency": the settings key of the stored raw value.
    static const QString& key();
    // "dravelyn.reminder": the identifier of the pending notice.
    static const QString& notifID();

    // Reads the stored frequency (off when missing or not a raw value; the
    // stored text is left as it is) and registers the notice for it.
    explicit RemindersManager(std::shared_ptr<NotificationScheduler> scheduler, QObject* parent = nullptr);
    // The same with the desktop's scheduler.
    explicit RemindersManager(QObject* parent = nullptr);

    Frequency frequency() const { return m_frequency; }
    // Whether a reminder can reach the user on this system (read when the
    // manager is made). Where it cannot, the frequency is still stored, so
    // that it applies once it can.
    bool canRemind() const { return m_canRemind; }
    // Stores the raw value and registers the notice again, also when the
    // value is the one already set.
    void setFrequency(Frequency frequency);

    // The notice registered for a frequency (none for off), texts in this
    // run's language.
    static std::optional<CalendarNotice> notice(Frequency frequency);

signals:
    void frequencyChanged();

private:
    void apply();

    std::shared_ptr<NotificationScheduler> m_scheduler;
    Frequency m_frequency = Frequency::off;
    bool m_canRemind = false;
};

// Whole days from `from` to `to` as the local calendar counts them: a day
// has passed each time the clock comes round to the same local time of day
// on a later date (so 23 hours is 0 days and 25 hours is 1). Negative when
// `to` comes first.
qint64 wholeDaysBetween(const QDateTime& from, const QDateTime& to);

// The card's status line for the date of the last cleanup (none: no cleanup
// yet), as of `now`.
QString lastCleanupText(const std::optional<QDateTime>& lastCleanup, const QDateTime& now);

class RemindersCard : public QWidget {
    Q_OBJECT
public:
    RemindersCard(RemindersManager* reminders, std::optional<QDateTime> lastCleanup, QWidget* parent = nullptr);

    void setLastCleanup(std::optional<QDateTime> lastCleanup);
    // The date is not known yet (the history is still being read): the line
    // says so instead of claiming there was no cleanup.
    void setLastCleanupLoading();

    IconChip* chip() const { return m_chip; }
    QLabel* statusLine() const { return m_status; }
    QComboBox* picker() const { return m_picker; }
    // The line that says why reminders are unavailable (hidden where they are).
    QLabel* unavailableLine() const { return m_unavailable; }

private:
    void sync();

    RemindersManager* m_reminders;
    std::optional<QDateTime> m_lastCleanup;
    bool m_lastCleanupKnown = true;
    IconChip* m_chip = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_unavailable = nullptr;
    QComboBox* m_picker = nullptr;
};

} // namespace dravelyn
