#include "Accessibility.h"

#include "AccessibleLeaf.h"
#include "LineLimitedText.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QItemSelectionModel>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeView>
#include <QMetaObject>

#include <limits>
#include <map>
#include <vector>
#include <utility>

namespace dravelyn::Accessibility {

namespace {

// Wrapped text read as a label: its whole text, not only the lines that fit.
class LineLimitedTextInterface : public QAccessibleWidget {
public:
    explicit LineLimitedTextInterface(LineLimitedText* text) : QAccessibleWidget(text, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const LineLimitedText*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

// The selection of a list whose rows carry checkboxes; see routeToggleActions.
class RowToggleSelection : public QItemSelectionModel {
public:
    RowToggleSelection(QAbstractItemModel* model, std::function<void(const QModelIndex&)> toggle, QObject* parent)
        : QItemSelectionModel(model, parent), m_toggle(std::move(toggle))
    {
    }

    void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override
    {
        select(QItemSelection(index, index), command);
    }

    void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override
    {
        const bool asksForRows = command.testAnyFlags(QItemSelectionModel::Select | QItemSelectionModel::Toggle);
        if (asksForRows && !command.testFlag(QItemSelectionModel::Clear)) {
            // By ranges: the rows are not selectable items, which
            // QItemSelection::indexes() would leave out.
            for (const QItemSelectionRange& range : selection)
                for (int row = range.top(); range.isValid() && row <= range.bottom(); ++row)
                    m_toggle(range.model()->index(row, 0, range.parent()));
            return;
        }
        // Nothing is ever selected: only clearing reaches the base.
        command &= ~(QItemSelectionModel::Select | QItemSelectionModel::Toggle);
        if (command.testFlag(QItemSelectionModel::Clear))
            QItemSelectionModel::select(QItemSelection(), QItemSelectionModel::Clear);
    }

    void toggle(const QModelIndex& index) { m_toggle(index); }

private:
    std::function<void(const QModelIndex&)> m_toggle;
};

// A scroll area's parts, as Qt lists them: its viewport, the scroll bars'
// frames while they show, the corner widget while it shows. Hiding a page
// hides its bars, so the count drops under a reader that counted before.
class ScrollAreaInterface : public QAccessibleWidget {
public:
    explicit ScrollAreaInterface(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

    bool isValid() const override { return QAccessibleWidget::isValid() && area() && area()->viewport(); }
    int childCount() const override { return int(parts().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QWidgetList shown = parts();
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child || !child->object() || !child->object()->isWidgetType())
            return -1;
        return int(parts().indexOf(static_cast<QWidget*>(child->object())));
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        if (!area() || !area()->isVisible())
            return nullptr;
        for (QWidget* part : parts())
            if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y))
                return QAccessible::queryAccessibleInterface(part);
        return nullptr;
    }

private:
    QAbstractScrollArea* area() const { return qobject_cast<QAbstractScrollArea*>(widget()); }

    QWidgetList parts() const
    {
        QWidgetList shown;
        const QAbstractScrollArea* scroll = area();
        if (!scroll)
            return shown;
        if (QWidget* viewport = scroll->viewport())
            shown << viewport;
        for (const QScrollBar* bar : {scroll->horizontalScrollBar(), scroll->verticalScrollBar()})
            if (bar && bar->isVisible() && bar->parentWidget())
                shown << bar->parentWidget();
        if (QWidget* corner = scroll->cornerWidget(); corner && corner->isVisible())
            shown << corner;
        return shown;
    }
};

// Marks a tree view whose rows a reader should meet as a plain list.
constexpr char kReadsAsList[] = "dravelynReadsAsList";

// Marks a list whose rows that take no keyboard stop are titles between its
// entries.
constexpr char kTitleRows[] = "dravelynTitleRows";

// A stack of pages: a layered pane when it has a name; unnamed, a filler a
// reader passes over, as it does a plain container.
class PagesInterface : public QAccessibleWidget {
public:
    explicit PagesInterface(QWidget* pages) : QAccessibleWidget(pages, QAccessible::LayeredPane) {}

    QAccessible::Role role() const override
    {
        return widget()->accessibleName().isEmpty() ? QAccessible::Client : QAccessible::LayeredPane;
    }
};

// Where a view shows its rows: a list its model column, a tree read as a
// list its first column.
int rowColumn(const QAbstractItemView* view)
{
    if (const auto* list = qobject_cast<const QListView*>(view))
        return list->modelColumn();
    return 0;
}

bool rowHidden(const QAbstractItemView* view, int row)
{
    if (const auto* list = qobject_cast<const QListView*>(view))
        return list->isRowHidden(row);
    if (const auto* tree = qobject_cast<const QTreeView*>(view))
        return tree->isRowHidden(row, view->rootIndex());
    return false;
}

// Whether a row carries a checkbox a reader should hear.
bool isCheckRow(const QModelIndex& index)
{
    return index.flags().testFlag(Qt::ItemIsUserCheckable) && index.data(Qt::CheckStateRole).isValid();
}

// A row's checkbox (a Qt::CheckState); -1 for a row without one.
int checkOf(const QModelIndex& index)
{
    return index.isValid() && isCheckRow(index) ? index.data(Qt::CheckStateRole).toInt() : -1;
}

class ListInterface;
ListInterface* listInterfaceOf(QAbstractItemView* view);
// After a reader's toggle of the view's `row`, whose checkbox was `before`.
void toggledByReader(QAbstractItemView* view, int row, int before);

// One row of a list: a check box where it carries one, a label where it
// takes no keyboard stop (a section's title, a line under a folder), else a
// list item. The toggle action is offered only where the row can be chosen:
// its checkbox, its selection, or a routed toggle.
class ListRowInterface : public AccessibleLeaf<QAbstractItemView>, public QAccessibleActionInterface {
public:
    ListRowInterface(QAbstractItemView* view, const QModelIndex& index) : AccessibleLeaf(view), m_index(index) {}

    bool isValid() const override { return m_view && m_index.isValid(); }
    QAccessible::Role role() const override
    {
        if (!isValid())
            return QAccessible::ListItem;
        // A title between a list's entries is a separator, which a reader
        // does not count among the entries' positions.
        if (!m_index.flags().testFlag(Qt::ItemIsEnabled))
            return m_view->property(kTitleRows).toBool() ? QAccessible::Separator : QAccessible::StaticText;
        return isCheckRow(m_index) ? QAccessible::CheckBox : QAccessible::ListItem;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return {};
        switch (kind) {
        case QAccessible::Name: {
            const QString text = m_index.data(Qt::AccessibleTextRole).toString();
            return text.isEmpty() ? m_index.data(Qt::DisplayRole).toString() : text;
        }
        case QAccessible::Description: return m_index.data(Qt::AccessibleDescriptionRole).toString();
        default: return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = m_view->visualRect(m_index);
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const Qt::ItemFlags flags = m_index.flags();
        state.invisible = !m_view->isVisible() || rowHidden(m_view, m_index.row())
            || !m_view->viewport()->rect().intersects(m_view->visualRect(m_index));
        // Every row the keyboard stops on can take the focus.
        state.focusable = flags.testFlag(Qt::ItemIsEnabled);
        if (flags.testFlag(Qt::ItemIsSelectable)) {
            state.selectable = true;
            state.multiSelectable = m_view->selectionMode() == QAbstractItemView::MultiSelection;
            state.extSelectable = m_view->selectionMode() == QAbstractItemView::ExtendedSelection;
        }
        state.selected = m_view->selectionModel() && m_view->selectionModel()->isSelected(m_index);
        state.focused = m_view->hasFocus() && m_view->currentIndex() == QModelIndex(m_index);
        if (isCheckRow(m_index)) {
            const int check = m_index.data(Qt::CheckStateRole).toInt();
            state.checkable = true;
            state.checked = check == Qt::Checked;
            state.checkStateMixed = check == Qt::PartiallyChecked;
        }
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface && canBeChosen() ? static_cast<QAccessibleActionInterface*>(this)
                                                                      : nullptr;
    }
    QStringList actionNames() const override
    {
        return canBeChosen() ? QStringList{toggleAction()} : QStringList();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    void doAction(const QString& action) override
    {
        if (action != toggleAction() || !canBeChosen())
            return;
        // What the toggle changes may replace this interface: only these
        // are used once it has run.
        const QPointer<QAbstractItemView> view = m_view.data();
        const int row = m_index.row();
        const int before = checkOf(m_index);
        QItemSelectionModel* selection = m_view->selectionModel();
        if (auto* routed = dynamic_cast<RowToggleSelection*>(selection)) {
            routed->toggle(m_index);
        } else if (m_index.flags().testFlag(Qt::ItemIsUserCheckable)) {
            const bool checked = m_index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
            m_view->model()->setData(m_index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        } else {
            const bool single = m_view->selectionMode() == QAbstractItemView::SingleSelection;
            if (!selection->isSelected(m_index))
                selection->select(m_index, single ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select);
            else if (!single) // a single choice stays made, as with the keys
                selection->select(m_index, QItemSelectionModel::Deselect);
            return;
        }
        toggledByReader(view, row, before);
    }

private:
    bool canBeChosen() const
    {
        if (!isValid() || !m_view->isEnabled() || !m_view->selectionModel())
            return false;
        const Qt::ItemFlags flags = m_index.flags();
        if (!flags.testFlag(Qt::ItemIsEnabled))
            return false;
        if (dynamic_cast<RowToggleSelection*>(m_view->selectionModel()) || flags.testFlag(Qt::ItemIsUserCheckable))
            return true;
        return flags.testFlag(Qt::ItemIsSelectable) && m_view->selectionMode() != QAbstractItemView::NoSelection;
    }

    QPersistentModelIndex m_index;
};

// A list and its rows; a row's interface is made when first asked for and
// dropped whenever the rows change.
class ListInterface : public QAccessibleWidget {
public:
    explicit ListInterface(QAbstractItemView* view) : QAccessibleWidget(view, QAccessible::List) { followModel(); }
    ~ListInterface() override
    {
        disconnectModel();
        forgetRows();
    }

    int childCount() const override
    {
        const QAbstractItemView* view = list();
        return view && view->model() ? view->model()->rowCount(view->rootIndex()) : 0;
    }

    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        followModel();
        QAbstractItemView* view = list();
        const QModelIndex row = view->model()->index(index, rowColumn(view), view->rootIndex());
        if (!row.isValid())
            return nullptr;
        auto found = m_rows.find(index);
        if (found == m_rows.end()) {
            found = m_rows.emplace(index, QAccessible::registerAccessibleInterface(new ListRowInterface(view, row)))
                        .first;
            // What a reader asking now is told of its checkbox.
            m_checks[index] = checkOf(row);
        }
        return QAccessible::accessibleInterface(found->second);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (const auto& [row, id] : m_rows)
            if (QAccessible::accessibleInterface(id) == child)
                return row;
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QAbstractItemView* view = list();
        if (!view || !view->isVisible())
            return nullptr;
        const QModelIndex index = view->indexAt(view->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        const QAbstractItemView* view = list();
        const QModelIndex current = view ? view->currentIndex() : QModelIndex();
        return view && view->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

    // The interface of a row, made if need be; nothing past the rows.
    QAccessibleInterface* row(int index) const { return child(index); }

    // Tells the reader of each row from `top` to `bottom` it has met whose
    // checkbox is no longer what it was told: once per change. A row that
    // turns mixed or stops being mixed is a new object to the reader (the
    // bus has no news of that state, and a reader would keep its old one),
    // focused anew when the keyboard is on it. True when a row was told.
    bool syncChecks(int top, int bottom) const
    {
        QAbstractItemView* view = list();
        if (!view || !view->model())
            return false;
        std::vector<int> rows;
        for (auto it = m_rows.lower_bound(top); it != m_rows.end() && it->first <= bottom; ++it)
            rows.push_back(it->first);
        bool told = false;
        for (const int row : rows)
            told = syncCheck(view, row) || told;
        return told;
    }

    // Tells the reader that the row's checkbox is what it is, changed or not.
    void tellCheck(int row) const
    {
        if (QAccessibleInterface* entry = child(row)) {
            m_checks[row] = checkOf(view()->model()->index(row, rowColumn(view()), view()->rootIndex()));
            QAccessible::State changed;
            changed.checked = true;
            QAccessibleStateChangeEvent event(entry, changed);
            QAccessible::updateAccessibility(&event);
        }
    }

private:
    QAbstractItemView* view() const { return list(); }

    bool syncCheck(QAbstractItemView* view, int row) const
    {
        const auto found = m_rows.find(row);
        if (found == m_rows.end())
            return false;
        const int now = checkOf(view->model()->index(row, rowColumn(view), view->rootIndex()));
        int& told = m_checks[row];
        if (now == told || now < 0) {
            told = now;
            return false;
        }
        const bool mixedChanged = (now == Qt::PartiallyChecked) != (told == Qt::PartiallyChecked);
        if (!mixedChanged) {
            tellCheck(row);
            return true;
        }
        QAccessible::deleteAccessibleInterface(found->second);
        m_rows.erase(found);
        m_checks.erase(row);
        if (view->hasFocus() && view->currentIndex().row() == row) {
            if (QAccessibleInterface* entry = child(row)) {
                QAccessibleEvent event(entry, QAccessible::Focus);
                QAccessible::updateAccessibility(&event);
            }
        }
        return true;
    }

    QAbstractItemView* list() const { return qobject_cast<QAbstractItemView*>(widget()); }

    // The view may be given another model after its interface is made.
    void followModel() const
    {
        QAbstractItemView* view = list();
        QAbstractItemModel* model = view ? view->model() : nullptr;
        if (model == m_model)
            return;
        disconnectModel();
        forgetRows();
        m_model = model;
        if (!model)
            return;
        auto forget = [this] { forgetRows(); };
        m_connections << QObject::connect(model, &QAbstractItemModel::modelReset, view, forget)
                      << QObject::connect(model, &QAbstractItemModel::layoutChanged, view, forget)
                      << QObject::connect(model, &QAbstractItemModel::rowsInserted, view, forget)
                      << QObject::connect(model, &QAbstractItemModel::rowsRemoved, view, forget)
                      << QObject::connect(model, &QAbstractItemModel::rowsMoved, view, forget)
                      << QObject::connect(model, &QAbstractItemModel::dataChanged, view,
                                          [this](const QModelIndex& top, const QModelIndex& bottom,
                                                 const QList<int>& roles) {
                                              if (QAccessible::isActive()
                                                  && (roles.isEmpty() || roles.contains(Qt::CheckStateRole)))
                                                  syncChecks(top.row(), bottom.row());
                                          });
    }

    void disconnectModel() const
    {
        for (const QMetaObject::Connection& connection : m_connections)
            QObject::disconnect(connection);
        m_connections.clear();
    }

    void forgetRows() const
    {
        m_checks.clear();
        const std::map<int, QAccessible::Id> rows = std::exchange(m_rows, {});
        for (const auto& [row, id] : rows)
            QAccessible::deleteAccessibleInterface(id);
    }

    mutable QPointer<QAbstractItemModel> m_model;
    mutable std::map<int, QAccessible::Id> m_rows;
    // The checkbox each made row last told the reader of (-1: none).
    mutable std::map<int, int> m_checks;
    mutable QList<QMetaObject::Connection> m_connections;
};

ListInterface* listInterfaceOf(QAbstractItemView* view)
{
    return view ? dynamic_cast<ListInterface*>(QAccessible::queryAccessibleInterface(view)) : nullptr;
}

void toggledByReader(QAbstractItemView* view, int row, int before)
{
    ListInterface* list = QAccessible::isActive() ? listInterfaceOf(view) : nullptr;
    if (!list)
        return;
    // A change the model's news did not tell yet is told now; a toggle
    // that changed nothing still says the state it left.
    if (!list->syncChecks(row, row) && checkOf(view->model()->index(row, rowColumn(view), view->rootIndex())) == before)
        list->tellCheck(row);
}

// A combo box's popup keeps Qt's list, which knows it belongs to the box.
bool isComboPopup(const QListView* view)
{
    return view->parent() && view->parent()->inherits("QComboBoxPrivateContainer");
}

// Asked for each class of an object from the most derived up, before Qt's
// own factory is asked for the same class.
QAccessibleInterface* programInterfaces(const QString& className, QObject* object)
{
    if (auto* text = qobject_cast<LineLimitedText*>(object))
        return new LineLimitedTextInterface(text);
    if (className == QLatin1String("QListView")) {
        if (auto* list = qobject_cast<QListView*>(object); list && !isComboPopup(list))
            return new ListInterface(list);
    }
    if (className == QLatin1String("QTreeView") && object->property(kReadsAsList).toBool())
        return new ListInterface(static_cast<QTreeView*>(object));
    if (className == QLatin1String("QStackedWidget"))
        return new PagesInterface(static_cast<QWidget*>(object));
    if (className == QLatin1String("QScrollArea") || className == QLatin1String("QAbstractScrollArea")) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(object))
            return new ScrollAreaInterface(area);
    }
    return nullptr;
}

} // namespace

void routeToggleActions(QAbstractItemView* view, std::function<void(const QModelIndex&)> toggle)
{
    QItemSelectionModel* old = view->selectionModel();
    view->setSelectionModel(new RowToggleSelection(view->model(), std::move(toggle), view));
    delete old;
    // Qt's row interface acts only on a view that can select.
    view->setSelectionMode(QAbstractItemView::SingleSelection);
}

void readAsList(QTreeView* view)
{
    view->setProperty(kReadsAsList, true);
}

void checksChanged(QAbstractItemView* view)
{
    if (!QAccessible::isActive())
        return;
    if (ListInterface* list = listInterfaceOf(view))
        list->syncChecks(0, std::numeric_limits<int>::max());
}

void readTitleRowsAsSeparators(QAbstractItemView* view)
{
    view->setProperty(kTitleRows, true);
}

void rowFocused(QAbstractItemView* view)
{
    if (!QAccessible::isActive() || !view->hasFocus() || !view->currentIndex().isValid())
        return;
    QAccessibleEvent event(view, QAccessible::Focus);
    event.setChild(view->currentIndex().row());
    QAccessible::updateAccessibility(&event);
}

namespace {

// On entering a list: the first row that takes a stop becomes the current
// one if none is, and once the list's own news of the focus is out, the
// reader is told of the current row; the first Down then goes to the next.
class EntryWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::FocusIn)
            return false;
        auto* view = qobject_cast<QAbstractItemView*>(watched);
        if (!view || !view->model())
            return false;
        if (!view->currentIndex().isValid() && view->selectionModel()) {
            const int rows = view->model()->rowCount(view->rootIndex());
            for (int row = 0; row < rows; ++row) {
                const QModelIndex index = view->model()->index(row, rowColumn(view), view->rootIndex());
                if (index.flags().testFlag(Qt::ItemIsEnabled) && !rowHidden(view, row)) {
                    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
                    break;
                }
            }
        }
        QPointer<QAbstractItemView> guarded(view);
        QMetaObject::invokeMethod(
            view,
            [guarded] {
                if (guarded)
                    rowFocused(guarded);
            },
            Qt::QueuedConnection);
        return false;
    }
};

} // namespace

void sayCurrentRowOnEntry(QAbstractItemView* view)
{
    view->installEventFilter(new EntryWatcher(view));
}

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(programInterfaces);
        return true;
    }();
    static_cast<void>(installed);
}

void nameChanged(QWidget* widget)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace dravelyn::Accessibility
