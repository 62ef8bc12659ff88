#pragma once
// The history screen: every recorded cleanup, newest first, with how much
// was deleted for good, a Put Back action per cleanup and Clear history.
//
// A thin view over the application's HistoryModel (main thread only); the
// files move back inside the cleaner, off the main thread. A put-back keeps
// running when the screen goes, and no record is ever put back twice at once.
// Shown before the history file has been read, it shows at once an empty
// list that a screen reader hears as busy, with no freed total, and fills
// them in when the records land; a record's Put Back button appears once the
// Trash has been looked into.
//
// By the keyboard a record takes no key: Tab goes on from it to its Put Back
// button while it has something to put back (no stop otherwise), where
// Return, Enter or Space put it back, and Shift+Tab comes back to the
// record. A screen reader hears the button as the focused object. When the
// last record goes from under the keyboard, it lands on the empty state.

#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QListView;
class QStackedWidget;
class QTimer;

namespace dravelyn {

class BrandButton;
class BrandConfirm;
class HistoryModel;
class PresentedFlag;
struct CleanupRecord;

class HistoryView : public QWidget {
    Q_OBJECT
public:
    explicit HistoryView(HistoryModel& history, QWidget* parent = nullptr);
    ~HistoryView() override;

    // What a row of the list is drawn from, besides its title (display role).
    enum Role {
        DateRole = Qt::UserRole + 1, // QString: the date in the region's format
        CountRole,                   // QString: items and size
        CanPutBackRole,              // bool: entries that may still be in the Trash; none until looked
        RestoringRole,               // bool: a put-back of the record runs
    };

    HistoryModel& history() const { return m_history; }

    // The outcome line of the last put-back started here.
    const std::optional<QString>& message() const { return m_message; }
    PresentedFlag* confirmClear() const { return m_confirmClear; }
    BrandConfirm* confirmClearView() const { return m_confirmClearView; }
    BrandButton* clearButton() const { return m_clearButton; }
    QLabel* totalLabel() const { return m_total; }
    QLabel* messageLabel() const { return m_messageLabel; }
    // Why each entry of the last put-back could not go back; hidden when
    // all went back.
    QListView* failuresList() const { return m_failuresList; }
    QListView* list() const { return m_list; }
    // The empty state, or the list of records.
    QWidget* currentContent() const;
    // The empty state's title, which takes the keyboard when the last
    // record goes from under it.
    QLabel* emptyTitle() const { return m_emptyTitle; }

    // The Put Back action of the record in `row`: does nothing for a record
    // with nothing left to put back or one already being put back.
    void putBack(int row);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void restore(const CleanupRecord& record);
    void refresh();
    void askToClear();
    void updateSpinner();

    HistoryModel& m_history;
    std::optional<QString> m_message;
    PresentedFlag* m_confirmClear = nullptr;
    BrandConfirm* m_confirmClearView = nullptr;
    QLabel* m_total = nullptr;
    QLabel* m_messageLabel = nullptr;
    class FailureListModel* m_failures = nullptr;
    QListView* m_failuresList = nullptr;
    BrandButton* m_clearButton = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QListView* m_list = nullptr;
    class HistoryRecordsModel* m_records = nullptr;
    QTimer* m_spinner = nullptr;
    // Whether the screen last showed the history's records as read.
    bool m_shownLoaded = true;
};

} // namespace dravelyn
