#include "Accessibility.h"

#include "LineLimitedText.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QItemSelectionModel>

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

QAccessibleInterface* paintedWidgets(const QString&, QObject* object)
{
    if (auto* text = qobject_cast<LineLimitedText*>(object))
        return new LineLimitedTextInterface(text);
    return nullptr;
}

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

private:
    std::function<void(const QModelIndex&)> m_toggle;
};

} // namespace

void routeToggleActions(QAbstractItemView* view, std::function<void(const QModelIndex&)> toggle)
{
    QItemSelectionModel* old = view->selectionModel();
    view->setSelectionModel(new RowToggleSelection(view->model(), std::move(toggle), view));
    delete old;
    // Qt's row interface acts only on a view that can select.
    view->setSelectionMode(QAbstractItemView::SingleSelection);
}

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(paintedWidgets);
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
