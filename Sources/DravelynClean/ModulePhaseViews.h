#pragma once
// What the module screen shows in the phases without a results list: the
// idle view with its large Scan button, the progress of a scan or a cleanup,
// the request for access to a refused folder, the summary of a finished
// cleanup with what could not be removed, and a plain symbol-and-text
// placeholder. Each only reads what it is given; the screen connects their
// buttons to its model. Main thread only.

#include "ModuleViewModel.h"
#include "Theme.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>

class QLabel;
class QShortcut;

namespace dravelyn {

class GemLogo;
class GoldProgressBar;
class IconChip;
class SymbolView;

// Before the first scan, after a stopped one and after the results were
// dropped: the module's chip, title and subtitle and a large Scan button,
// which also answers Return.
class IdleView : public QWidget {
    Q_OBJECT
public:
    explicit IdleView(ModuleKind kind, QWidget* parent = nullptr);
    BrandButton* scanButton() const { return m_scan; }
    QShortcut* returnShortcut() const { return m_return; }

signals:
    void scanRequested();

private:
    BrandButton* m_scan = nullptr;
    QShortcut* m_return = nullptr;
    QShortcut* m_enter = nullptr;
};

// A running scan or cleanup: the animated gem, a bar, the phase, the path
// being looked at and the number of items found so far.
class ScanningView : public QWidget {
    Q_OBJECT
public:
    explicit ScanningView(QWidget* parent = nullptr);
    void setProgress(const ScanProgress& progress);

    GoldProgressBar* bar() const { return m_bar; }
    QLabel* phaseLabel() const { return m_phase; }
    QLabel* pathLabel() const { return m_path; }
    QLabel* countLabel() const { return m_count; }

private:
    GemLogo* m_gem = nullptr;
    GoldProgressBar* m_bar = nullptr;
    QLabel* m_phase = nullptr;
    QLabel* m_path = nullptr;
    QLabel* m_count = nullptr;
    QString m_fullPath;
};

// One symbol over one text.
class PlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderView(QWidget* parent = nullptr);
    void set(const QString& symbol, const QString& text);
    QString symbol() const;
    QString text() const;

private:
    SymbolView* m_symbol = nullptr;
    QLabel* m_text = nullptr;
};

// A listing was refused a folder. Linux has no settings page that grants
// access, so the button names the folder that was refused instead. The
// module screen and the Trash screen show it, each with its own body text and
// its own words for listing again.
class NeedsAccessView : public QWidget {
    Q_OBJECT
public:
    explicit NeedsAccessView(QWidget* parent = nullptr);
    NeedsAccessView(const QString& againText, QWidget* parent = nullptr);
    void set(ModuleKind kind, const std::filesystem::path& folder);
    void set(const QString& body, const std::filesystem::path& folder);

    QLabel* bodyLabel() const { return m_body; }
    BrandButton* folderButton() const { return m_folderButton; }
    BrandButton* scanAgainButton() const { return m_scanAgain; }
    // The explanation the folder button brings up (hidden until then).
    QLabel* explanationLabel() const { return m_explanation; }

signals:
    void scanAgainRequested();

private:
    QLabel* m_body = nullptr;
    BrandButton* m_folderButton = nullptr;
    BrandButton* m_scanAgain = nullptr;
    QLabel* m_explanation = nullptr;
};

// The failures of a cleanup: one list view, one painted card per failure.
class FailureListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setFailures(std::vector<CleanFailure> failures);
    const CleanFailure& failure(int row) const { return m_failures[std::size_t(row)]; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<CleanFailure> m_failures;
};

class FailureDelegate : public QStyledItemDelegate {
public:
    // The card's texts and spacing: the module screen's by default; the
    // smart scan's summary uses smaller ones.
    struct Look {
        TextStyle name = TextStyle::callout;
        TextStyle reason = TextStyle::caption;
        int padding = 10; // inside the card, on every side
        int spacing = 8;  // between two cards
    };
    static Look compactLook() { return {TextStyle::caption, TextStyle::caption2, 8, 6}; }

    explicit FailureDelegate(QObject* parent = nullptr) : FailureDelegate(Look{}, parent) {}
    FailureDelegate(Look look, QObject* parent) : QStyledItemDelegate(parent), m_look(look) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    int cardHeight(const QString& reason, int width) const;

private:
    Look m_look;
};

// A flat list of failure cards, scrolled a card at a time, so that a long
// list never measures every card.
QTreeView* failureListView(FailureListModel* model, FailureDelegate::Look look = {});

// A finished cleanup. Without failures: the placeholder with the summary.
// With failures: a symbol (a triangle when nothing moved), the summary when
// something moved, the failures' title and their cards.
class DoneView : public QWidget {
    Q_OBJECT
public:
    explicit DoneView(QWidget* parent = nullptr);
    // `deleted` of the `removed` items (`deletedBytes` of `reclaimed`) were
    // entries of the Trash, deleted for good.
    void set(ModuleKind kind, qint64 reclaimed, qint64 removed, const std::vector<CleanFailure>& failures,
             qint64 deleted = 0, qint64 deletedBytes = 0);

    // The summary of the cleanup for a module: what was moved to the Trash
    // and, apart, what was deleted for good.
    static QString summary(ModuleKind kind, qint64 reclaimed, qint64 removed, qint64 deleted = 0,
                           qint64 deletedBytes = 0);

    bool showsFailures() const;
    PlaceholderView* placeholder() const { return m_placeholder; }
    SymbolView* failureSymbol() const { return m_symbol; }
    QLabel* summaryLabel() const { return m_summary; }
    QLabel* failuresTitle() const { return m_title; }
    QTreeView* failureList() const { return m_list; }
    FailureListModel* failureModel() const { return m_failures; }

private:
    PlaceholderView* m_placeholder = nullptr;
    QWidget* m_withFailures = nullptr;
    SymbolView* m_symbol = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_title = nullptr;
    QTreeView* m_list = nullptr;
    FailureListModel* m_failures = nullptr;
};

} // namespace dravelyn
