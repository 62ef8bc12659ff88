/*
 * Builds the screen-reader tree of the similar-images gallery from the GalleryModel's lines. The
 * factory gives each GalleryView a GalleryInterface. Its children are cards, one per header line,
 * and each card's children are the photos of that group's cell lines, in row and cell order.
 * interfaceOf makes entries when first asked for, registers them with QAccessible and keeps their
 * ids in a map keyed by kind and value, so asking twice gives the same object. A model reset or
 * layout change deletes them all and marks the card list stale. currentMoved and photoToggled post
 * events for one photo.
 */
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

// An entry of the gallery made for a reader: a card (by its index in the
// model's groups) or a photo (by its position in the items).
struct Entry {
    enum class Kind { card, photo } kind;
    int value;

    friend bool operator<(const Entry& a, const Entry& b)
    {
        // Ordering by kind, then value, keeps card 3 and photo 3 apart as keys of the map of made
        // interfaces.
        return std::pair(int(a.kind), a.value) < std::pair(int(b.kind), b.value);
    }
};

// Where a part of a line of cells lies on screen, in the viewport's
// coordinates; empty when the photo is not shown.
QRect cellRect(const GalleryView& view, int position)
{
    const GalleryModel::CellPlace place = view.galleryModel()->placeOf(position);
    // A negative row means the position lies on no line now, so the photo has no rectangle.
    if (place.row < 0)
        return {};
    const QRect row = view.visualRect(view.galleryModel()->index(place.row));
    // The row's rect is widened to the whole viewport at the row's height, and the delegate's
    // cellLayout picks the cell's part of that line.
    const QRect line(0, row.top(), view.viewport()->width(), row.height());
    return view.cellDelegate()->cellLayout(line, place.cell).cell;
}

QRect onScreen(const GalleryView& view, const QRect& local)
{
    // An empty local rect stays empty instead of becoming a point on screen.
    return local.isEmpty() ? QRect() : QRect(view.viewport()->mapToGlobal(local.topLeft()), local.size());
}

bool shownOnScreen(const GalleryView& view, const QRect& global)
{
    // A rect that only partly overlaps the viewport's area on screen still counts as shown.
    return view.isVisible() && !global.isEmpty()
        && QRect(view.viewport()->mapToGlobal(QPoint(0, 0)), view.viewport()->size()).intersects(global);
}

// The photos a card shows, in order.
std::vector<int> photosOf(const GalleryModel& model, int group)
{
    std::vector<int> photos;
    // Every row is scanned on each call, and positions come out in row, then cell, order, which is
    // the card's child order.
    for (int row = 0; row < model.rowCount(); ++row) {
        const GalleryModel::Line& line = model.line(row);
        if (line.group == group && line.kind == GalleryModel::LineKind::cells)
            for (int cell = 0; cell < line.count; ++cell)
                photos.push_back(model.positionAt(row, cell));
    }
    return photos;
}

// The card that shows a photo; -1 when none does.
int cardOf(const GalleryModel& model, int position)
{
    const GalleryModel::CellPlace place = model.placeOf(position);
    return place.row < 0 ? -1 : model.line(place.row).group;
}

class GalleryInterface;

GalleryInterface* interfaceOf(GalleryView* view);

// What both kinds of entry share: no text to set.
class EntryInterface : public AccessibleLeaf<GalleryView> {
public:
    using AccessibleLeaf::AccessibleLeaf;

    // Entries hold no editable text, so a request to set one does nothing.
    void setText(QAccessible::Text, const QString&) override {}
};

// One photo: a check box (checked = chosen to go), toggled by the reader as
// by its round button; its card is its parent.
class PhotoInterface : public EntryInterface, public QAccessibleActionInterface {
public:
    PhotoInterface(GalleryView* view, int position) : EntryInterface(view), m_position(position) {}

    bool isValid() const override
    {
        // Valid only while the position indexes an item and still lies on a laid-out line.
        // Otherwise the photo answers with empty text, an empty rect and the invalid state.
        return m_view && m_position >= 0
            && std::size_t(m_position) < m_view->galleryModel()->viewModel().items().size()
            && m_view->galleryModel()->placeOf(m_position).row >= 0;
    }
    QAccessible::Role role() const override { return QAccessible::CheckBox; }
    QAccessibleInterface* parent() const override;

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
        // Focused only while the view has the keyboard and its current position is this photo.
        state.focused = m_view->hasFocus() && m_view->currentPosition() == m_position;
        state.checkable = true;
        state.checked = item().isSelected;
        // Compared in the viewport's own coordinates, so a cell scrolled out of the viewport reads
        // as invisible.
        state.invisible =
            !m_view->isVisible() || !m_view->viewport()->rect().intersects(cellRect(*m_view, m_position));
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // Only the action interface is offered; any other interface type gets null.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {toggleAction()}; }
    QStringList keyBindingsForAction(const QString& action) const override
    {
        return action == toggleAction() ? QStringList{QStringLiteral("Space")} : QStringList();
    }
    void doAction(const QString& action) override
    {
        // An invalid photo ignores the action.
        if (action == toggleAction() && isValid())
            m_view->galleryModel()->viewModel().toggle(item());
    }

    int position() const { return m_position; }

private:
    const CleanableItem& item() const
    {
        // Callers check isValid() first; the index is not checked again here.
        return m_view->galleryModel()->viewModel().items()[std::size_t(m_position)];
    }

    int m_position;
};

// One card: a group named by its title and size, holding its photos, so
// that a reader walking the photos hears the card's title as it enters it.
class CardInterface : public EntryInterface {
public:
    CardInterface(GalleryView* view, int group) : EntryInterface(view), m_group(group) {}

    bool isValid() const override
    {
        // Validity rests only on the index being within the filtered groups, so a card with no
        // header line is valid but has no name.
        return m_view && m_group >= 0
            && m_group < int(m_view->galleryModel()->viewModel().filteredGroups().size());
    }
    QAccessible::Role role() const override { return QAccessible::Grouping; }

    QString text(QAccessible::Text kind) const override
    {
        if (!isValid() || kind != QAccessible::Name)
            return {};
        const GalleryModel* model = m_view->galleryModel();
        // The name is the header line's accessible text, the same text the list gives that row.
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->line(row).group == m_group && model->line(row).kind == GalleryModel::LineKind::header)
                return model->index(row).data(Qt::AccessibleTextRole).toString();
        return {};
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const GalleryModel* model = m_view->galleryModel();
        QRect all;
        // All the group's lines, header and cells alike, are united in viewport coordinates before
        // being mapped to the screen once.
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->line(row).group == m_group)
                all |= m_view->visualRect(model->index(row));
        return onScreen(*m_view, all);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.invisible = !shownOnScreen(*m_view, rect());
        return state;
    }

    int childCount() const override
    {
        // The photo list is rebuilt on every call, so the count always follows the current lines.
        return isValid() ? int(photosOf(*m_view->galleryModel(), m_group).size()) : 0;
    }
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* photo = dynamic_cast<const PhotoInterface*>(child);
        if (!photo || !isValid())
            return -1;
        // A photo's index is its place in the card's row-then-cell order; a photo of another card
        // gives -1.
        const std::vector<int> photos = photosOf(*m_view->galleryModel(), m_group);
        const auto found = std::find(photos.begin(), photos.end(), photo->position());
        return found == photos.end() ? -1 : int(found - photos.begin());
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // x and y are in screen coordinates, matched against each photo's rect on screen.
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* photo = child(i); photo && photo->rect().contains(x, y))
                return photo;
        return nullptr;
    }

    int group() const { return m_group; }

private:
    int m_group;
};

// The gallery: its cards, each with its photos. The entries are made when
// first asked for and dropped whenever the cards are laid out anew.
class GalleryInterface : public QAccessibleWidget {
public:
    explicit GalleryInterface(GalleryView* view) : QAccessibleWidget(view, QAccessible::List)
    {
        GalleryModel* model = view->galleryModel();
        // The view is the context of both connections, so they end with it; the destructor also
        // cuts them when the interface goes first.
        auto forget = [this] { forgetEntries(); };
        m_connections << QObject::connect(model, &QAbstractItemModel::modelReset, view, forget)
                      << QObject::connect(model, &QAbstractItemModel::layoutChanged, view, forget);
    }
    ~GalleryInterface() override
    {
        for (const QMetaObject::Connection& connection : m_connections)
            QObject::disconnect(connection);
        // Deletes every registered card and photo made for this gallery.
        forgetEntries();
    }

    int childCount() const override { return int(cards().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const std::vector<int>& all = cards();
        if (index < 0 || std::size_t(index) >= all.size())
            return nullptr;
        return interfaceOf(Entry{Entry::Kind::card, all[std::size_t(index)]});
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* card = dynamic_cast<const CardInterface*>(child);
        if (!card)
            return -1;
        const std::vector<int>& all = cards();
        const auto found = std::find(all.begin(), all.end(), card->group());
        return found == all.end() ? -1 : int(found - all.begin());
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const GalleryView* view = gallery();
        if (!view || !view->isVisible())
            return nullptr;
        // The screen point is mapped into the viewport before the hit test. Any line of a card,
        // its cells included, answers with the card, and the card's childAt then finds the photo.
        const QModelIndex index = view->indexAt(view->viewport()->mapFromGlobal(QPoint(x, y)));
        if (!index.isValid())
            return nullptr;
        return card(view->galleryModel()->line(index.row()).group);
    }

    QAccessibleInterface* focusChild() const override
    {
        const GalleryView* view = gallery();
        // The focus child is the photo under the ring, and only while the view holds the keyboard.
        return view && view->hasFocus() && view->currentPosition() >= 0 ? photo(view->currentPosition()) : nullptr;
    }

    // The interface of a photo while it is shown.
    QAccessibleInterface* photo(int position) const
    {
        const GalleryView* view = gallery();
        // A position on no line gets null rather than a made entry.
        if (!view || cardOf(*view->galleryModel(), position) < 0)
            return nullptr;
        return interfaceOf(Entry{Entry::Kind::photo, position});
    }

    // The interface of a card while it is shown.
    QAccessibleInterface* card(int group) const
    {
        const std::vector<int>& all = cards();
        if (std::find(all.begin(), all.end(), group) == all.end())
            return nullptr;
        return interfaceOf(Entry{Entry::Kind::card, group});
    }

private:
    GalleryView* gallery() const { return qobject_cast<GalleryView*>(widget()); }

    const std::vector<int>& cards() const
    {
        // Rebuilt only after forgetEntries marks it stale: the groups of the header lines, in row
        // order.
        if (m_stale) {
            m_cards.clear();
            if (const GalleryView* view = gallery()) {
                const GalleryModel* model = view->galleryModel();
                for (int row = 0; row < model->rowCount(); ++row)
                    if (model->line(row).kind == GalleryModel::LineKind::header)
                        m_cards.push_back(model->line(row).group);
            }
            m_stale = false;
        }
        return m_cards;
    }

    QAccessibleInterface* interfaceOf(const Entry& entry) const
    {
        auto found = m_made.find(entry);
        if (found == m_made.end()) {
            GalleryView* view = gallery();
            // The static_cast gives both branches of the conditional one type.
            QAccessibleInterface* made = entry.kind == Entry::Kind::photo
                ? static_cast<QAccessibleInterface*>(new PhotoInterface(view, entry.value))
                : new CardInterface(view, entry.value);
            // QAccessible takes ownership of the registered interface; only its id is kept, and
            // each lookup goes through that id.
            found = m_made.emplace(entry, QAccessible::registerAccessibleInterface(made)).first;
        }
        return QAccessible::accessibleInterface(found->second);
    }

    void forgetEntries() const
    {
        m_stale = true;
        // The map is emptied before any interface is deleted.
        const std::map<Entry, QAccessible::Id> made = std::exchange(m_made, {});
        for (const auto& [entry, id] : made)
            QAccessible::deleteAccessibleInterface(id);
    }

    mutable bool m_stale = true;
    mutable std::vector<int> m_cards;
    mutable std::map<Entry, QAccessible::Id> m_made;
    QList<QMetaObject::Connection> m_connections;
};

GalleryInterface* interfaceOf(GalleryView* view)
{
    // The query goes through the installed factory, so the first query for a view makes its
    // GalleryInterface. Any other kind of interface gives null.
    return dynamic_cast<GalleryInterface*>(QAccessible::queryAccessibleInterface(view));
}

QAccessibleInterface* PhotoInterface::parent() const
{
    if (!m_view)
        return nullptr;
    const GalleryInterface* gallery = interfaceOf(m_view.data());
    const int card = cardOf(*m_view->galleryModel(), m_position);
    QAccessibleInterface* owner = gallery && card >= 0 ? gallery->card(card) : nullptr;
    // With no card to hold the photo, the widget's default parent answers.
    return owner ? owner : EntryInterface::parent();
}

QAccessibleInterface* CardInterface::child(int index) const
{
    if (!isValid() || index < 0)
        return nullptr;
    const std::vector<int> photos = photosOf(*m_view->galleryModel(), m_group);
    const GalleryInterface* gallery = interfaceOf(m_view.data());
    // Photos are asked of the gallery, so a card's children are the same registered objects that
    // the gallery hands out.
    return gallery && std::size_t(index) < photos.size() ? gallery->photo(photos[std::size_t(index)]) : nullptr;
}

QAccessibleInterface* galleryInterface(const QString&, QObject* object)
{
    // Returning null for anything but a GalleryView lets QAccessible fall back to its other
    // interfaces.
    if (auto* view = qobject_cast<GalleryView*>(object))
        return new GalleryInterface(view);
    return nullptr;
}


} // namespace

void install()
{
    // A function-local static is initialised once, so repeated calls never install the factory
    // twice.
    static const bool installed = [] {
        QAccessible::installFactory(galleryInterface);
        return true;
    }();
    static_cast<void>(installed);
}

void currentMoved(GalleryView* view)
{
    // Nothing is sent when no reader is active, the view lacks the keyboard or no photo is
    // current.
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
        // Only the checked flag is marked as changed. A name event follows so a reader also reads
        // the photo's name again.
        changed.checked = true;
        QAccessibleStateChangeEvent state(photo, changed);
        QAccessible::updateAccessibility(&state);
        QAccessibleEvent name(photo, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&name);
    }
}

} // namespace dravelyn::GalleryAccessible
