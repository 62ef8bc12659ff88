#include "GalleryAccessible.h"

#include "AccessibleLeaf.h"
#include "SimilarImagesGallery.h"

#include "DravelynPlatform/PathText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace dravelyn::GalleryAccessible {

namespace {

// What the gallery's list holds for a reader, in order.
struct Entry {
    enum class Kind { title, photo } kind;
    int value; // a card (index in the model's groups) or a photo (position in the items)

    friend bool operator<(const Entry& a, const Entry& b)
    {
        return std::pair(int(a.kind), a.value) < std::pair(int(b.kind), b.value);
    }
    friend bool operator==(const Entry& a, const Entry& b) { return a.kind == b.kind && a.value == b.value; }
};

// Where a part of a line of cells lies on screen, in the viewport's
// coordinates; empty when the photo is not shown.
QRect cellRect(const GalleryView& view, int position)
{
    const GalleryModel::CellPlace place = view.galleryModel()->placeOf(position);
    if (place.row < 0)
        return {};
    const QRect row = view.visualRect(view.galleryModel()->index(place.row));
    const QRect line(0, row.top(), view.viewport()->width(), row.height());
    return view.cellDelegate()->cellLayout(line, place.cell).cell;
}

QRect onScreen(const GalleryView& view, const QRect& local)
{
    return local.isEmpty() ? QRect() : QRect(view.viewport()->mapToGlobal(local.topLeft()), local.size());
}

// What both kinds of entry share: the gallery as parent, no text to set.
class EntryInterface : public AccessibleLeaf<GalleryView> {
public:
    using AccessibleLeaf::AccessibleLeaf;

    void setText(QAccessible::Text, const QString&) override {}
};

// A card's title and size.
class TitleInterface : public EntryInterface {
public:
    TitleInterface(GalleryView* view, int group) : EntryInterface(view), m_group(group) {}

    bool isValid() const override
    {
        return m_view && m_group < int(m_view->galleryModel()->viewModel().filteredGroups().size());
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }

    QString text(QAccessible::Text kind) const override
    {
        if (!isValid() || kind != QAccessible::Name)
            return {};
        const GalleryModel* model = m_view->galleryModel();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->line(row).group == m_group)
                return model->index(row).data(Qt::AccessibleTextRole).toString();
        return {};
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const GalleryModel* model = m_view->galleryModel();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->line(row).group == m_group)
                return onScreen(*m_view, m_view->visualRect(model->index(row)));
        return {};
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const QRect shown = rect();
        state.invisible = !m_view->isVisible() || shown.isEmpty()
            || !QRect(m_view->viewport()->mapToGlobal(QPoint(0, 0)), m_view->viewport()->size()).intersects(shown);
        return state;
    }

private:
    int m_group;
};

// One photo: checkable, toggled by the reader as by its round button.
class PhotoInterface : public EntryInterface, public QAccessibleActionInterface {
public:
    PhotoInterface(GalleryView* view, int position) : EntryInterface(view), m_position(position) {}

    bool isValid() const override
    {
        return m_view && m_position >= 0
            && std::size_t(m_position) < m_view->galleryModel()->viewModel().items().size()
            && m_view->galleryModel()->placeOf(m_position).row >= 0;
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return {};
        switch (kind) {
        case QAccessible::Name: return m_view->galleryModel()->cellText(m_position);
        case QAccessible::Description: return pathToText(item().url);
        default: return {};
        }
    }

    QRect rect() const override { return isValid() ? onScreen(*m_view, cellRect(*m_view, m_position)) : QRect(); }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.focused = m_view->hasFocus() && m_view->currentPosition() == m_position;
        state.checkable = true;
        state.checked = item().isSelected;
        state.invisible =
            !m_view->isVisible() || !m_view->viewport()->rect().intersects(cellRect(*m_view, m_position));
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {toggleAction()}; }
    QStringList keyBindingsForAction(const QString& action) const override
    {
        return action == toggleAction() ? QStringList{QStringLiteral("Space")} : QStringList();
    }
    void doAction(const QString& action) override
    {
        if (action == toggleAction() && isValid())
            m_view->galleryModel()->viewModel().toggle(item());
    }

    int position() const { return m_position; }

private:
    const CleanableItem& item() const
    {
        return m_view->galleryModel()->viewModel().items()[std::size_t(m_position)];
    }

    int m_position;
};

// The gallery: its entries are made when first asked for and dropped
// whenever the cards are laid out anew.
class GalleryInterface : public QAccessibleWidget {
public:
    explicit GalleryInterface(GalleryView* view) : QAccessibleWidget(view, QAccessible::List)
    {
        GalleryModel* model = view->galleryModel();
        auto forget = [this] { forgetEntries(); };
        m_connections << QObject::connect(model, &QAbstractItemModel::modelReset, view, forget)
                      << QObject::connect(model, &QAbstractItemModel::layoutChanged, view, forget);
    }
    ~GalleryInterface() override
    {
        for (const QMetaObject::Connection& connection : m_connections)
            QObject::disconnect(connection);
        forgetEntries();
    }

    int childCount() const override { return int(entries().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const std::vector<Entry>& all = entries();
        if (index < 0 || std::size_t(index) >= all.size())
            return nullptr;
        return interfaceOf(all[std::size_t(index)]);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (const auto& [entry, id] : m_made) {
            if (QAccessible::accessibleInterface(id) != child)
                continue;
            const std::vector<Entry>& all = entries();
            const auto found = std::find(all.begin(), all.end(), entry);
            return found == all.end() ? -1 : int(found - all.begin());
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const GalleryView* view = gallery();
        if (!view || !view->isVisible())
            return nullptr;
        const QPoint local = view->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view->indexAt(local);
        if (!index.isValid())
            return nullptr;
        const QRect row = view->visualRect(index);
        const QRect line(0, row.top(), view->viewport()->width(), row.height());
        const int position =
            view->galleryModel()->positionAt(index.row(), view->cellDelegate()->cellAt(line, index.row(), local));
        return position >= 0 ? photo(position) : nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        const GalleryView* view = gallery();
        return view && view->hasFocus() && view->currentPosition() >= 0 ? photo(view->currentPosition()) : nullptr;
    }

    // The interface of a photo while it is shown.
    QAccessibleInterface* photo(int position) const
    {
        const GalleryView* view = gallery();
        if (!view || view->galleryModel()->placeOf(position).row < 0)
            return nullptr;
        return interfaceOf(Entry{Entry::Kind::photo, position});
    }

private:
    GalleryView* gallery() const { return qobject_cast<GalleryView*>(widget()); }

    const std::vector<Entry>& entries() const
    {
        if (m_stale) {
            m_entries.clear();
            if (const GalleryView* view = gallery()) {
                const GalleryModel* model = view->galleryModel();
                for (int row = 0; row < model->rowCount(); ++row) {
                    const GalleryModel::Line& line = model->line(row);
                    if (line.kind == GalleryModel::LineKind::header)
                        m_entries.push_back({Entry::Kind::title, line.group});
                    else if (line.kind == GalleryModel::LineKind::cells)
                        for (int cell = 0; cell < line.count; ++cell)
                            m_entries.push_back({Entry::Kind::photo, model->positionAt(row, cell)});
                }
            }
            m_stale = false;
        }
        return m_entries;
    }

    QAccessibleInterface* interfaceOf(const Entry& entry) const
    {
        auto found = m_made.find(entry);
        if (found == m_made.end()) {
            GalleryView* view = gallery();
            QAccessibleInterface* made = entry.kind == Entry::Kind::photo
                ? static_cast<QAccessibleInterface*>(new PhotoInterface(view, entry.value))
                : new TitleInterface(view, entry.value);
            found = m_made.emplace(entry, QAccessible::registerAccessibleInterface(made)).first;
        }
        return QAccessible::accessibleInterface(found->second);
    }

    void forgetEntries() const
    {
        m_stale = true;
        const std::map<Entry, QAccessible::Id> made = std::exchange(m_made, {});
        for (const auto& [entry, id] : made)
            QAccessible::deleteAccessibleInterface(id);
    }

    mutable bool m_stale = true;
    mutable std::vector<Entry> m_entries;
    mutable std::map<Entry, QAccessible::Id> m_made;
    QList<QMetaObject::Connection> m_connections;
};

QAccessibleInterface* galleryInterface(const QString&, QObject* object)
{
    if (auto* view = qobject_cast<GalleryView*>(object))
        return new GalleryInterface(view);
    return nullptr;
}

GalleryInterface* interfaceOf(GalleryView* view)
{
    return dynamic_cast<GalleryInterface*>(QAccessible::queryAccessibleInterface(view));
}

} // namespace

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(galleryInterface);
        return true;
    }();
    static_cast<void>(installed);
}

void currentMoved(GalleryView* view)
{
    if (!QAccessible::isActive() || !view->hasFocus() || view->currentPosition() < 0)
        return;
    const GalleryInterface* gallery = interfaceOf(view);
    if (QAccessibleInterface* photo = gallery ? gallery->photo(view->currentPosition()) : nullptr) {
        QAccessibleEvent event(photo, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

void photoToggled(GalleryView* view, int position)
{
    if (!QAccessible::isActive())
        return;
    const GalleryInterface* gallery = interfaceOf(view);
    if (QAccessibleInterface* photo = gallery ? gallery->photo(position) : nullptr) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent state(photo, changed);
        QAccessible::updateAccessibility(&state);
        QAccessibleEvent name(photo, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&name);
    }
}

} // namespace dravelyn::GalleryAccessible
