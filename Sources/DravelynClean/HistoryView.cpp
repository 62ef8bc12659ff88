/*
 * Shows the cleanup history as a list of painted records, each with a Put Back button, under a
 * header that carries the total, the outcome of the last put-back, a list of its failures and a
 * Clear action. HistoryRecordsModel keeps no copy of the records and reads HistoryModel on every
 * call. RecordDelegate paints every row with one off-screen button. RecordsList turns keys and
 * clicks into HistoryView::putBack and tracks whether the keyboard is on a record or on its
 * button. Screen readers reach the painted rows through RecordsListInterface, which makes one
 * RecordInterface and PutBackInterface per row on demand and drops them whenever rows move.
 * HistoryView reacts to HistoryModel's signals by reloading or re-signalling roles and then
 * calling refresh, and a put-back's result is applied only if the screen still exists.
 */
#include "HistoryView.h"

#include "Accessibility.h"
#include "Announcement.h"
#include "HistoryModel.h"
#include "ListRows.h"
#include "ModulePhaseViews.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/DateText.h"

#include <QAbstractListModel>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

namespace dravelyn {

namespace {

// Local copies of the view's role numbers, so the delegate, the model and the accessibility
// classes below can use them unqualified.
constexpr int DateRole = HistoryView::DateRole;
constexpr int CountRole = HistoryView::CountRole;
constexpr int CanPutBackRole = HistoryView::CanPutBackRole;
constexpr int RestoringRole = HistoryView::RestoringRole;

// Horizontal inset of the texts, the button and the divider from a row's edges; the failures list
// uses it as its side margins too.
constexpr int kPaddingH = 20;
constexpr int kPaddingV = 6;
constexpr int kSpinnerSide = 16;

// The three text styles of a row, top to bottom. rowHeight and paint both measure with these same
// fonts, so a change here keeps the row height and the drawing in step.
QFont nameFont() { return textStyleFont(TextStyle::body, QFont::Bold); }
QFont dateFont() { return textStyleFont(TextStyle::caption); }
QFont countFont() { return textStyleFont(TextStyle::caption, QFont::Medium); }

// Draws each row's Put Back button from one real button, so that it looks
// exactly like every other ghost button; tells where the button lies.
class RecordDelegate : public QStyledItemDelegate {
public:
    // The button has no parent widget, so the destructor deletes it. WA_DontShowOnScreen keeps it
    // off screen while it can still render into a painter. It is sized to its hint once so that
    // render draws it at its natural size, and the clock starts here to drive the spinner's angle.
    explicit RecordDelegate(QObject* parent)
        : QStyledItemDelegate(parent)
        , m_button(new BrandButton(QStringLiteral("arrow.uturn.backward"), S::historyPutBack(),
                                   GhostButtonStyle{Brand::lavender()}))
    {
        m_button->setAttribute(Qt::WA_DontShowOnScreen);
        m_button->resize(m_button->sizeHint());
        m_clock.start();
    }
    ~RecordDelegate() override { delete m_button; }

    // Three line heights, plus two 3 px gaps between them, plus top and bottom padding and 4 px
    // more; paint starts 2 px below the top padding, which leaves 2 px of that slack below the
    // last line. For example, heights of 17, 14 and 14 give 45 + 6 + 12 + 4 = 67 px.
    static int rowHeight()
    {
        const int texts = QFontMetrics(nameFont()).height() + QFontMetrics(dateFont()).height()
            + QFontMetrics(countFont()).height() + 2 * 3;
        return texts + 2 * kPaddingV + 4;
    }

    // Right-aligns the button kPaddingH in from the row's right edge and centres it vertically.
    // QRect::right() is left + width - 1, hence the +1. A row whose right edge is 399 and a 90×28
    // button give left = 399 - 20 - 90 + 1 = 290, so the button spans 290 to 379 and leaves 20 px
    // to the edge.
    QRect buttonRect(const QRect& row) const
    {
        const QSize size = m_button->sizeHint();
        return QRect(row.right() - kPaddingH - size.width() + 1, row.center().y() - size.height() / 2, size.width(),
                     size.height());
    }

    // The row whose button is drawn held down while the mouse is pressed on it; -1 for none.
    // RecordsList sets it on press and clears it on release.
    void setPressedRow(int row) { m_pressedRow = row; }
    int pressedRow() const { return m_pressedRow; }
    // The row whose Put Back button has the keyboard; -1 for none.
    void setButtonFocusRow(int row) { m_buttonFocusRow = row; }

    // Falls back to a width of 300 while the option has no width yet. With uniform item sizes the
    // list uses one hint for every row.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {option.rect.width() > 0 ? option.rect.width() : 300, rowHeight()};
    }

    // Draws three elided text lines on the left, then either a spinner or the shared button on the
    // right, a faint divider along the bottom and, when focused, a ring. The outer save and
    // restore keep the font and pen changes from reaching later rows.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::TextAntialiasing);
        const QRect row = option.rect;
        const QRect button = buttonRect(row);
        const int left = row.left() + kPaddingH;
        // Text stops 12 px short of the button. The width is clamped to 0 on a row too narrow for
        // button and padding, so the text rect and elidedText never get a negative width.
        const int width = std::max(0, button.left() - 12 - left);

        const QFontMetrics name(nameFont());
        const QFontMetrics date(dateFont());
        const QFontMetrics count(countFont());
        int y = row.top() + kPaddingV + 2;
        // Draws one line at y, then moves y down by the line's height plus the same 3 px gap that
        // rowHeight counts.
        auto line = [&](const QString& text, const QFont& font, const QFontMetrics& metrics, const QColor& color) {
            painter->setFont(font);
            painter->setPen(color);
            painter->drawText(QRect(left, y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              metrics.elidedText(text, Qt::ElideRight, width));
            y += metrics.height() + 3;
        };
        line(index.data(Qt::DisplayRole).toString(), nameFont(), name, Brand::ink());
        line(index.data(DateRole).toString(), dateFont(), date, Brand::muted());
        line(index.data(CountRole).toString(), countFont(), count, Brand::gold());

        // While a put-back runs, a spinner with the same right edge replaces the button: a faint
        // full circle and a 100-degree arc that makes one turn per second. Qt angles are in
        // sixteenths of a degree, hence the factor 16, and the negative start turns the arc
        // clockwise. At 2.25 s elapsed, fmod gives 0.25, so turn is 90 and the start is -1440. The
        // arc only moves because HistoryView's timer repaints the viewport.
        if (index.data(RestoringRole).toBool()) {
            const QRectF spinner(button.right() - kSpinnerSide + 1, row.center().y() - kSpinnerSide / 2.0,
                                 kSpinnerSide, kSpinnerSide);
            const qreal turn = std::fmod(m_clock.elapsed() / 1000.0, 1.0) * 360.0;
            painter->setPen(QPen(withOpacity(Brand::gold(), 0.25), 2));
            painter->drawEllipse(spinner.adjusted(1, 1, -1, -1));
            painter->setPen(QPen(Brand::gold(), 2, Qt::SolidLine, Qt::RoundCap));
            painter->drawArc(spinner.adjusted(1, 1, -1, -1), int(-turn * 16), 100 * 16);
        } else if (const QVariant offered = index.data(CanPutBackRole); offered.isValid()) {
            // Until the Trash has been looked into, no button says either way.
            m_button->setEnabled(offered.toBool());
            // Every row shares the one button, so its enabled and pressed states are set for this
            // row before each render; otherwise the previous row's state would show.
            m_button->setDown(index.row() == m_pressedRow);
            painter->save();
            // render draws at the painter's origin, so the painter is first moved to the button's
            // top-left; the inner restore undoes the move.
            painter->translate(button.topLeft());
            m_button->render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
            painter->restore();
        }

        // A 1 px divider on the row's last pixel line, inset by kPaddingH on both sides.
        painter->fillRect(QRect(row.left() + kPaddingH, row.bottom(), row.width() - 2 * kPaddingH, 1),
                          withOpacity(Qt::white, 0.08));
        // When the keyboard is on the record rather than its button, the ring goes round the whole
        // row, inset 4 px at the sides.
        if (option.state.testFlag(QStyle::State_HasFocus)) {
            // The ring is on the button while it has the keyboard.
            const bool onButton = index.row() == m_buttonFocusRow;
            painter->setPen(QPen(withOpacity(Brand::gold(), 0.8), 1.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(onButton ? continuousRoundedRect(QRectF(button).adjusted(-2.5, -2.5, 2.5, 2.5), 8)
                                       : continuousRoundedRect(QRectF(row).adjusted(4, 1.5, -4, -1.5), 6));
        }
        painter->restore();
    }

    // Shows the help tip only over a button that is actually drawn: the put-back is not running
    // and the offer is known, even when it is known to be false. Everywhere else it hides any tip
    // and still returns true, so the base class shows no tip of its own for the row.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        if (event->type() == QEvent::ToolTip && buttonRect(option.rect).contains(event->pos())
            && !index.data(RestoringRole).toBool() && index.data(CanPutBackRole).isValid()) {
            QToolTip::showText(event->globalPos(), S::historyPutBackHelp(), view);
            return true;
        }
        QToolTip::hideText();
        return true;
    }

private:
    // Owned by the delegate and deleted in its destructor; never shown, only rendered.
    BrandButton* m_button;
    int m_pressedRow = -1;
    int m_buttonFocusRow = -1;
    QElapsedTimer m_clock;
};

} // namespace

// The records as rows; reads the history on demand.
class HistoryRecordsModel : public QAbstractListModel {
public:
    // Holds only a reference, so the history must outlive the model. Each call reads
    // m_history.records() afresh, so counts and data follow the current vector, and reload must
    // tell the views whenever that vector changes.
    HistoryRecordsModel(HistoryModel& history, QObject* parent) : QAbstractListModel(parent), m_history(history) {}

    // An empty reset pair is enough because nothing is cached here: views drop their rows and
    // query rowCount and data again.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }

    // Signals every row for the given roles. It is skipped when there are no rows, because
    // index(-1) would be invalid.
    void rolesChanged(const QList<int>& roles)
    {
        if (rowCount({}) > 0)
            emit dataChanged(index(0), index(rowCount({}) - 1), roles);
    }

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : int(m_history.records().size());
    }

    // A bounds-checked pointer into the history's vector, nullptr for -1 or past the end. The
    // pointer is good only until the records change.
    const CleanupRecord* record(int row) const
    {
        const auto& records = m_history.records();
        return row >= 0 && std::size_t(row) < records.size() ? &records[std::size_t(row)] : nullptr;
    }

    // The record is looked up before the index is checked, but an invalid index has row -1, so it
    // yields nullptr and an empty value either way.
    QVariant data(const QModelIndex& index, int role) const override
    {
        const CleanupRecord* record = this->record(index.row());
        if (!index.isValid() || !record)
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return record->displayName();
        // The spoken description reuses the date and count roles joined by ", ", so it always
        // matches the painted lines.
        case Qt::AccessibleDescriptionRole:
            return data(index, DateRole).toString() + QStringLiteral(", ") + data(index, CountRole).toString();
        case DateRole: return DateText::format(record->date, DateText::Style::abbreviated, DateText::Style::shortened);
        case CountRole: return S::countItemsSize(record->itemCount, ByteFormatter::string(record->reclaimedBytes));
        case CanPutBackRole:
            // Unknown until the Trash has been looked into: no value.
            return m_history.isPutBackKnown(*record) ? QVariant(m_history.canPutBack(*record)) : QVariant();
        // Unlike CanPutBackRole, this role is never empty: it is always true or false.
        case RestoringRole: return m_history.isRestoring(record->id);
        default: return {};
        }
    }

private:
    HistoryModel& m_history;
};

namespace {

// The list of records. A record is a stop of its own and takes no key:
// Tab goes on from it to its Put Back button while it has something to put
// back, and Return, Enter or Space there put it back; Shift+Tab comes back
// to the record. A click on a row's button puts it back too.
class RecordsList : public QListView {
public:
    // Both references must outlive the list; the delegate is parented to the screen that owns this
    // list.
    RecordsList(HistoryView& screen, RecordDelegate* delegate) : m_screen(screen), m_delegate(delegate) {}

    HistoryView& screen() const { return m_screen; }
    QRect buttonRect(const QModelIndex& index) const { return m_delegate->buttonRect(visualRect(index)); }
    // Whether the current record's Put Back button has the keyboard.
    bool onButton() const { return m_onButton && hasFocus(); }

    // Whether the record in `row` offers its Put Back button now.
    bool offersPutBack(int row) const
    {
        const QModelIndex index = model() ? model()->index(row, 0) : QModelIndex();
        return index.isValid() && index.data(CanPutBackRole).toBool() && !index.data(RestoringRole).toBool();
    }

    // The keyboard leaves the button for its record (the record it was on
    // may have gone, or have nothing left to put back).
    void leaveButton()
    {
        if (!m_onButton)
            return;
        m_onButton = false;
        m_delegate->setButtonFocusRow(-1);
        viewport()->update();
    }

    // What changed may have taken the current button's offer away.
    void recheckButton()
    {
        // The keyboard moved from the button to its record without a Tab, so the row's focus is
        // told to assistive tech here.
        if (m_onButton && !offersPutBack(currentIndex().row())) {
            leaveButton();
            Accessibility::rowFocused(this);
        }
    }

protected:
    // Tab on a record that offers a put-back moves onto its button inside the same widget and
    // returns true, so focus stays in the list. Shift+Tab from the button returns to the record.
    // Every other case leaves the button and lets QListView move focus on. For example, with row 2
    // offering, Tab goes to its button; a second Tab skips both branches (already on the button,
    // going forward) and leaves the list.
    bool focusNextPrevChild(bool next) override
    {
        const int row = currentIndex().row();
        if (hasFocus() && next && !m_onButton && offersPutBack(row)) {
            m_onButton = true;
            m_delegate->setButtonFocusRow(row);
            viewport()->update();
            buttonFocused();
            return true;
        }
        if (hasFocus() && !next && m_onButton) {
            leaveButton();
            Accessibility::rowFocused(this);
            return true;
        }
        leaveButton();
        return QListView::focusNextPrevChild(next);
    }

    // These keys are accepted on the record as well as on the button, so QListView never acts on
    // them. Every other key, arrows included, goes to the base class, and a change of current row
    // drops the button through currentChanged.
    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // Only the button puts back; on the record these keys do nothing.
            if (m_onButton && currentIndex().isValid())
                m_screen.putBack(currentIndex().row());
            event->accept();
            return;
        default:
            break;
        }
        QListView::keyPressEvent(event);
    }

    // Moving to another record always lands on the record, never on its button.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override
    {
        leaveButton();
        QListView::currentChanged(current, previous);
    }

    // Losing focus drops the button state, so coming back with the keyboard lands on the record.
    void focusOutEvent(QFocusEvent* event) override
    {
        leaveButton();
        QListView::focusOutEvent(event);
    }

    // Marks the row as pressed only when the press lands on a button that is offered. The base
    // class still handles the press, so the row also becomes current.
    void mousePressEvent(QMouseEvent* event) override
    {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (event->button() == Qt::LeftButton && index.isValid() && onButton(index, event->position().toPoint())) {
            m_delegate->setPressedRow(index.row());
            viewport()->update(visualRect(index));
        }
        QListView::mousePressEvent(event);
    }

    // The pressed row is cleared and the whole viewport repainted first, so the held-down look
    // goes whatever happens. A put-back runs only when the release lands on the button of the same
    // row that was pressed: a press dragged off the button cancels, as with a real button. The
    // index is taken before the base class handles the release.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const int pressed = m_delegate->pressedRow();
        m_delegate->setPressedRow(-1);
        viewport()->update();
        const QModelIndex index = indexAt(event->position().toPoint());
        QListView::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && index.isValid() && index.row() == pressed
            && onButton(index, event->position().toPoint()))
            m_screen.putBack(pressed);
    }

private:
    // The hit test also requires an offer, so clicks on a spinner, on a disabled button or on a
    // button whose offer is unknown fall through to the row.
    bool onButton(const QModelIndex& index, const QPoint& point) const
    {
        return offersPutBack(index.row()) && m_delegate->buttonRect(visualRect(index)).contains(point);
    }

    // Tells the bus that the current record's button has the focus.
    void buttonFocused()
    {
        if (!QAccessible::isActive())
            return;
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(this);
        QAccessibleInterface* record = list ? list->child(currentIndex().row()) : nullptr;
        if (QAccessibleInterface* button = record ? record->child(0) : nullptr) {
            QAccessibleEvent event(button, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }
    }

    HistoryView& m_screen;
    RecordDelegate* m_delegate;
    // Whether the keyboard is on the current record's button. Focus loss, a change of current row,
    // a lost offer and a change of records all reset it to false.
    bool m_onButton = false;
};


// What a screen reader is told of the list: each record is a row named by
// its title, with its date, count and size as the description, holding its
// Put Back button, which the reader can press. The rows and buttons are
// painted, so the interfaces are made here, one per row, and dropped
// whenever the rows change.
class PutBackInterface : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Holds the list through a QPointer, so a deleted list makes isValid false. m_row is fixed at
    // creation and stays right only until the rows move, which is when the list interface drops
    // this interface along with its RecordInterface.
    PutBackInterface(RecordsList* list, int row, QAccessibleInterface* parent)
        : m_list(list), m_row(row), m_parent(parent)
    {
    }

    // Valid while its row is still below the model's current row count.
    bool isValid() const override { return m_list && m_row < m_list->model()->rowCount(); }
    // The button is painted, so there is no QObject behind it.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_parent->window(); }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return m_parent; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::Button; }

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name: return S::historyPutBack();
        case QAccessible::Description: return S::historyPutBackHelp();
        default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    // Maps the viewport-local button rect to screen coordinates, which accessibility rects use.
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = m_list->buttonRect(m_list->model()->index(m_row, 0));
        return QRect(m_list->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    // Disabled when the offer is unknown or false. Invisible when the row is scrolled out of the
    // viewport.
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid())
            return state;
        const QModelIndex index = m_list->model()->index(m_row, 0);
        const QVariant offered = index.data(CanPutBackRole);
        state.disabled = !offered.toBool();
        // Busy while it runs, and while the Trash is still being looked into.
        state.busy = index.data(RestoringRole).toBool() || !offered.isValid();
        // A Tab stop after its record while it has something to put back.
        state.focusable = m_list->offersPutBack(m_row);
        state.focused = m_list->onButton() && m_list->currentIndex().row() == m_row;
        state.invisible = !m_list->viewport()->rect().intersects(m_list->visualRect(index));
        return state;
    }

    // Exposes only the action interface, so the reader can press the button.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    // Goes through HistoryView::putBack, which checks the offer and any running put-back again, so
    // pressing a disabled or busy button does nothing.
    void doAction(const QString& action) override
    {
        if (action == pressAction() && isValid())
            m_list->screen().putBack(m_row);
    }

private:
    QPointer<RecordsList> m_list;
    int m_row;
    QAccessibleInterface* m_parent;
};

// A list item with exactly one child, its button. The button's interface is registered in the
// constructor and deleted in the destructor, so it lives exactly as long as its row's interface.
class RecordInterface : public QAccessibleInterface {
public:
    RecordInterface(RecordsList* list, int row, QAccessibleInterface* parent)
        : m_list(list), m_row(row), m_parent(parent)
    {
        m_button = QAccessible::registerAccessibleInterface(new PutBackInterface(list, row, this));
    }
    ~RecordInterface() override { QAccessible::deleteAccessibleInterface(m_button); }

    bool isValid() const override { return m_list && m_row < m_list->model()->rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_parent->window(); }
    QAccessibleInterface* parent() const override { return m_parent; }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        // The button is looked up by its registered id on each call.
        return index == 0 ? QAccessible::accessibleInterface(m_button) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child == QAccessible::accessibleInterface(m_button) ? 0 : -1;
    }
    // Only the button is a hit target; anywhere else in the row returns nullptr, meaning the row
    // itself.
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* button = child(0);
        return button && button->rect().contains(x, y) ? button : nullptr;
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    // Reads the model's accessible roles, so what is spoken follows what is painted.
    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return {};
        const QModelIndex index = m_list->model()->index(m_row, 0);
        switch (kind) {
        case QAccessible::Name: return index.data(Qt::AccessibleTextRole).toString();
        case QAccessible::Description: return index.data(Qt::AccessibleDescriptionRole).toString();
        default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = m_list->visualRect(m_list->model()->index(m_row, 0));
        return QRect(m_list->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    // Focused only while the list has focus, the keyboard is not on the button and this row is
    // current, so the row and its button are never both focused.
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid())
            return state;
        const QModelIndex index = m_list->model()->index(m_row, 0);
        state.focusable = true;
        state.focused = m_list->hasFocus() && !m_list->onButton() && m_list->currentIndex() == index;
        state.invisible = !m_list->viewport()->rect().intersects(m_list->visualRect(index));
        return state;
    }

private:
    QPointer<RecordsList> m_list;
    int m_row;
    QAccessibleInterface* m_parent;
    QAccessible::Id m_button = 0;
};

// Made by the factory for each RecordsList. Row interfaces know their row only by number, so every
// model signal that moves or resets rows drops them all. The connections use the list as context
// and end with it; the destructor also disconnects them in case the interface goes first.
class RecordsListInterface : public QAccessibleWidget {
public:
    explicit RecordsListInterface(RecordsList* list) : QAccessibleWidget(list, QAccessible::List)
    {
        QAbstractItemModel* model = list->model();
        if (!model)
            return;
        auto drop = [this] { dropRows(); };
        m_connections << QObject::connect(model, &QAbstractItemModel::modelReset, list, drop)
                      << QObject::connect(model, &QAbstractItemModel::layoutChanged, list, drop)
                      << QObject::connect(model, &QAbstractItemModel::rowsInserted, list, drop)
                      << QObject::connect(model, &QAbstractItemModel::rowsRemoved, list, drop);
    }
    ~RecordsListInterface() override
    {
        for (const QMetaObject::Connection& connection : m_connections)
            QObject::disconnect(connection);
        dropRows();
    }

    // Busy until the history's read lands: not an empty list.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = !list()->screen().history().isLoaded();
        return state;
    }

    // Read live from the model, so the count follows reloads at once.
    int childCount() const override { return list()->model() ? list()->model()->rowCount() : 0; }
    // Row interfaces are made lazily and kept in m_rows; that is why the map is mutable and why
    // this is const_cast to serve as the parent. Asking for child(5) twice registers one
    // RecordInterface and returns the same one both times.
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        auto found = m_rows.find(index);
        if (found == m_rows.end())
            found = m_rows.emplace(index, QAccessible::registerAccessibleInterface(new RecordInterface(
                                              list(), index, const_cast<RecordsListInterface*>(this))))
                        .first;
        return QAccessible::accessibleInterface(found->second);
    }
    // Only rows made so far can match; any interface a caller holds was made through child, so it
    // is among them.
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (const auto& [row, id] : m_rows)
            if (QAccessible::accessibleInterface(id) == child)
                return row;
        return -1;
    }
    // Maps the global point into the viewport and answers with the row under it.
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint local = list()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = list()->indexAt(local);
        return index.isValid() ? child(index.row()) : nullptr;
    }
    // The button while the keyboard is on it, otherwise the current record; nullptr while the list
    // lacks focus or has no current row.
    QAccessibleInterface* focusChild() const override
    {
        const QModelIndex current = list()->currentIndex();
        QAccessibleInterface* record = list()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
        return record && list()->onButton() ? record->child(0) : record;
    }

private:
    RecordsList* list() const { return static_cast<RecordsList*>(widget()); }
    // Deleting a RecordInterface also deletes its button's interface through that interface's
    // destructor.
    void dropRows()
    {
        for (const auto& [row, id] : m_rows)
            QAccessible::deleteAccessibleInterface(id);
        m_rows.clear();
    }

    // Maps row numbers to registered interface ids.
    mutable std::map<int, QAccessible::Id> m_rows;
    QList<QMetaObject::Connection> m_connections;
};

// Qt asks each installed factory for an interface; returning nullptr leaves the object to the
// other factories. The match is made by type, and the class-name argument is ignored.
QAccessibleInterface* recordsListInterface(const QString&, QObject* object)
{
    if (auto* list = dynamic_cast<RecordsList*>(object))
        return new RecordsListInterface(list);
    return nullptr;
}

// Keeps its words on one line while the row has room for them, and wraps
// them when it has not (a plain wrapping label asks for a narrow column of
// up to four lines even where one would fit).
class OneLineWhileRoomLabel : public QLabel {
public:
    // Asks for the width of the whole text on one line, plus margins and 1 px, but never less than
    // QLabel's own hint, and the height at that width. The layout may still give it less, and
    // heightForWidth then wraps. For example, text 240 px wide with no margins asks for 241 px.
    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        const int line = fontMetrics().horizontalAdvance(text()) + 2 * margin() + margins.left() + margins.right() + 1;
        const int width = std::max(QLabel::sizeHint().width(), line);
        return {width, heightForWidth(width)};
    }
};

} // namespace

// Builds, top to bottom, the header, the failures list, a divider and the stacked pages (the empty
// state and the records list), then the clear confirmation and the spinner timer. It ends with
// updateSpinner and refresh so the first frame already matches the model.
HistoryView::HistoryView(HistoryModel& history, QWidget* parent) : QWidget(parent), m_history(history)
{
    auto* background = new BrandBackground(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(background);

    auto* column = new QVBoxLayout(background);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const ScreenHeader made = screenHeader(QStringLiteral("clock.arrow.circlepath"), S::historyTitle(), QString(), 20);
    QWidget* header = made.widget;
    QHBoxLayout* row = made.row;
    m_total = made.subtitle;
    // The longer word on a folder that does not answer, and a put-back's
    // outcome, wrap rather than widen the screen past the smallest window:
    // the total's column takes the room the header has to spare.
    m_total->setWordWrap(true);
    // Gives stretch 1 only to the header item whose layout holds the total, and 0 to the rest, so
    // the spare room goes to the total's column.
    for (int i = 0; i < row->count(); ++i) {
        QLayout* texts = row->itemAt(i)->layout();
        row->setStretch(i, texts && texts->indexOf(m_total) >= 0 ? 1 : 0);
    }
    // The put-back outcome sits right-aligned between the total and the Clear button; refresh
    // hides it while there is no message.
    m_messageLabel = plainLabel(new OneLineWhileRoomLabel, textStyleFont(TextStyle::callout), Brand::lavender());
    m_messageLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_messageLabel->setWordWrap(true);
    row->addWidget(m_messageLabel, 0, Qt::AlignVCenter);
    // Clear only asks; the history is cleared from the confirmation's action.
    m_clearButton = new BrandButton(S::historyClearLog(), GhostButtonStyle{Brand::muted()});
    connect(m_clearButton, &QPushButton::clicked, this, &HistoryView::askToClear);
    row->addWidget(m_clearButton, 0, Qt::AlignVCenter);
    column->addWidget(header);
    // Why each entry of the last put-back stayed in the Trash.
    m_failures = new FailureListModel(this);
    // Hidden until a put-back reports failures; refresh sizes and shows it.
    m_failuresList = ListRows::listView(m_failures, new ListRows::Delegate(this));
    m_failuresList->setAccessibleName(S::historyFailuresListName());
    m_failuresList->setContentsMargins(kPaddingH, 0, kPaddingH, 0);
    m_failuresList->hide();
    column->addWidget(m_failuresList);
    column->addWidget(ListRows::divider());

    m_pages = new QStackedWidget;
    m_empty = new QWidget;
    auto* empty = new QVBoxLayout(m_empty);
    empty->setSpacing(12);
    empty->addStretch(1);
    auto* symbol = new SymbolView(QStringLiteral("clock.arrow.circlepath"), 52, Brand::gold());
    symbol->setSymbolOpacity(0.85);
    empty->addWidget(symbol, 0, Qt::AlignHCenter);
    m_emptyTitle = plainLabel(S::historyEmptyTitle(), textStyleFont(TextStyle::body), Brand::lavender());
    // The keyboard lands here when the last record goes from under it.
    m_emptyTitle->setFocusPolicy(Qt::TabFocus);
    empty->addWidget(m_emptyTitle, 0, Qt::AlignHCenter);
    empty->addWidget(plainLabel(S::historyEmptySubtitle(), textStyleFont(TextStyle::caption), Brand::muted()), 0,
                     Qt::AlignHCenter);
    empty->addStretch(1);
    m_pages->addWidget(m_empty);

    auto* delegate = new RecordDelegate(this);
    m_records = new HistoryRecordsModel(m_history, this);
    // A function-local static, so the factory is installed once per process however many screens
    // are made; the void cast keeps the unused variable quiet.
    static const bool accessible = [] {
        QAccessible::installFactory(recordsListInterface);
        return true;
    }();
    static_cast<void>(accessible);
    auto* list = new RecordsList(*this, delegate);
    list->setModel(m_records);
    list->setAccessibleName(S::historyTitle());
    list->setItemDelegate(delegate);
    list->setUniformItemSizes(true);
    // Rows act only through their buttons, so nothing is selected or edited. Uniform sizes let the
    // view take one sizeHint for all rows.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setFrameShape(QFrame::NoFrame);
    list->setFocusPolicy(Qt::StrongFocus);
    list->setMouseTracking(true);
    Accessibility::sayCurrentRowOnEntry(list);
    list->viewport()->setAutoFillBackground(false);
    list->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; outline: none; }")
                        + ListRows::scrollBarStyle());
    m_list = list;
    m_pages->addWidget(m_list);
    column->addWidget(m_pages, 1);

    // The flag shows and hides the confirmation; the history is cleared only from its action.
    m_confirmClear = new PresentedFlag(this);
    m_confirmClearView = brandConfirm(this, m_confirmClear, S::historyClearConfirmTitle(), QString(),
                                      S::historyClearLog(), [this] { m_history.clear(); });

    // Repaints the list every 40 ms, about 25 times a second, to turn the spinners; updateSpinner
    // runs it only while a put-back is running.
    m_spinner = new QTimer(this);
    m_spinner->setInterval(40);
    connect(m_spinner, &QTimer::timeout, m_list->viewport(), qOverload<>(&QWidget::update));

    // Leaves the button before the reset, since the row under it may change. The current record's
    // id and row are read before reload, which clears the current index. The record is then found
    // again by id; failing that, the old row is clamped to the new last row. With five rows and
    // the fifth removed, the id is gone, oldRow 4 becomes min(4, 3) = 3; with no rows left, min
    // gives -1 and nothing is made current.
    connect(&m_history, &HistoryModel::recordsChanged, this, [this] {
        // Read before refresh, which may hide the list and take the focus with it.
        const bool hadKeyboard = m_list->hasFocus();
        static_cast<RecordsList*>(m_list)->leaveButton();
        // Keep the keyboard on the same record where it still exists.
        const CleanupRecord* current = m_records->record(m_list->currentIndex().row());
        const std::optional<QUuid> id = current ? std::optional<QUuid>(current->id) : std::nullopt;
        const int oldRow = m_list->currentIndex().row();
        m_records->reload();
        int row = -1;
        if (id) {
            int i = 0;
            for (const CleanupRecord& record : m_history.records()) {
                if (record.id == *id)
                    row = i;
                ++i;
            }
        }
        if (row < 0 && oldRow >= 0)
            row = std::min(oldRow, m_records->rowCount({}) - 1);
        if (row >= 0)
            m_list->setCurrentIndex(m_records->index(row));
        refresh();
        // The last record went from under the keyboard: it lands on the
        // empty state, not wherever the hidden list would send it.
        if (hadKeyboard && m_pages->currentWidget() == m_empty)
            m_emptyTitle->setFocus(Qt::OtherFocusReason);
    });
    // Only the restoring role changes, so only it is re-signalled. A put-back that starts takes
    // the button's offer away, and the spinner timer follows whether any put-back is running.
    connect(&m_history, &HistoryModel::restoringChanged, this, [this] {
        m_records->rolesChanged({RestoringRole});
        static_cast<RecordsList*>(m_list)->recheckButton();
        updateSpinner();
    });
    // Only the header text and the page depend on the folder's answer.
    connect(&m_history, &HistoryModel::folderAnswerChanged, this, &HistoryView::refresh);
    // The offers are now known or have changed, so only that role is re-signalled, and a button
    // that lost its offer gives the keyboard back to its record.
    connect(&m_history, &HistoryModel::trashChecked, this, [this] {
        m_records->rolesChanged({CanPutBackRole});
        static_cast<RecordsList*>(m_list)->recheckButton();
    });
    updateSpinner();
    refresh();
}

HistoryView::~HistoryView() = default;

void HistoryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The Trash may have been emptied since the screen was last shown.
    m_history.checkTrash();
}

// Either the empty state or the records list, whichever refresh last chose.
QWidget* HistoryView::currentContent() const
{
    return m_pages->currentWidget();
}

// Sets the header total, the list's spoken description, the message, the failures list and the
// current page from the model and the screen's own state; it is called after every change.
void HistoryView::refresh()
{
    const std::size_t count = m_history.records().size();
    const bool loaded = m_history.isLoaded();
    // No figure until the records it sums are in.
    // A folder that does not answer holds the read (and every clean) back:
    // that is said, rather than that it is being read.
    const bool answers = m_history.folderAnswers();
    m_total->setText(!answers ? S::historyFolderSilent()
                     : loaded ? S::historyTotalReclaimed(ByteFormatter::string(m_history.totalReclaimed()))
                              : S::historyLoading());
    m_list->setAccessibleDescription(!answers ? S::historyFolderSilent() : loaded ? QString() : S::historyLoading());
    // m_shownLoaded remembers what was last reported, so the busy-state change goes out only when
    // loading actually flips, not on every refresh.
    if (loaded != m_shownLoaded) {
        m_shownLoaded = loaded;
        QAccessible::State busy;
        busy.busy = true;
        QAccessibleStateChangeEvent event(m_list, busy);
        QAccessible::updateAccessibility(&event);
    }
    m_messageLabel->setText(m_message.value_or(QString()));
    m_messageLabel->setVisible(m_message.has_value());
    // At most a few failures in sight; the list scrolls through the rest.
    const int shownFailures = std::min(m_failures->rowCount(), 3);
    m_failuresList->setFixedHeight(shownFailures * ListRows::Delegate::rowHeight() + 2);
    m_failuresList->setVisible(shownFailures > 0);
    m_clearButton->setVisible(count > 0);
    // Until the file's read lands the history is not known to be empty: the
    // list shows, and fills in then.
    m_pages->setCurrentWidget(count > 0 || !m_history.isLoaded() ? static_cast<QWidget*>(m_list) : m_empty);
    // The question counts the records there are now.
    m_confirmClearView->setMessage(S::historyClearConfirmMessage(qint64(count)));
    // Closes a confirmation left open if the records went while it was showing.
    if (count == 0)
        m_confirmClear->set(false);
}

// Refreshes first so the question counts the records there are now, then puts the keyboard on
// Cancel rather than on the clearing action.
void HistoryView::askToClear()
{
    if (m_history.records().empty())
        return;
    refresh();
    m_confirmClear->set(true);
    m_confirmClearView->cancelButton()->setFocus(Qt::OtherFocusReason);
}

// Starts the timer only when it is not already running, since start() on a running timer restarts
// its interval; it stops when no record is being put back.
void HistoryView::updateSpinner()
{
    bool any = false;
    for (const CleanupRecord& record : m_history.records())
        any = any || m_history.isRestoring(record.id);
    if (any && !m_spinner->isActive())
        m_spinner->start();
    else if (!any)
        m_spinner->stop();
}

// Checks the row, the offer and any running put-back at the moment of the call, because a key, a
// click or a reader's action may arrive after the state has changed; an out-of-range row gives a
// null record and nothing happens.
void HistoryView::putBack(int row)
{
    const CleanupRecord* record = m_records->record(row);
    if (!record || !m_history.canPutBack(*record) || m_history.isRestoring(record->id))
        return;
    restore(*record);
}

// Clears the previous outcome and its failures and refreshes, so the last result does not linger
// while the new put-back runs.
void HistoryView::restore(const CleanupRecord& record)
{
    m_message.reset();
    m_failures->setFailures({});
    refresh();
    // The put-back outlives the screen; its message is then shown nowhere.
    // (The application object, never the screen, carries the continuation:
    // a continuation whose object is gone must not run.)
    QPointer<HistoryView> self(this);
    // The message says how many entries came back, and how many failed when any did; the failures
    // list gets the failed entries.
    m_history.restore(record).then(QCoreApplication::instance(), [self](const RestoreResult& result) {
        if (!self)
            return;
        if (result.failures.empty())
            self->m_message = S::historyPutBackDone(result.restored);
        else
            self->m_message = S::historyPutBackPartial(result.restored, qint64(result.failures.size()));
        self->m_failures->setFailures(result.failures);
        self->refresh();
        // Said as it shows: the record is gone from under the focus.
        if (self->isVisible())
            Announcement::say(self, *self->m_message);
    });
}

} // namespace dravelyn
