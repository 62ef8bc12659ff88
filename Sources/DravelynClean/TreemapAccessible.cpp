/*
 * Gives each TreemapView a screen-reader view through a factory registered with QAccessible: a
 * list whose children are per-tile leaf interfaces. Tile interfaces are made only when first asked
 * for, registered with QAccessible for an id, and cached by index. A tile keeps its index and the
 * node it showed, and stays valid only while the view's tile at that index still points to that
 * node. The view calls tilesChanged after each layout, which deletes the cached tiles that lost
 * their node, and selectionMoved after each move, which posts a Focus event for the selected tile.
 * Both return at once while no assistive technology is active.
 */
#include "TreemapAccessible.h"

#include "AccessibleLeaf.h"
#include "DiskMapView.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <map>
#include <vector>

namespace dravelyn::TreemapAccessible {

namespace {

// One tile, known by its place in the strip and the folder or file it
// stands for: a new size lays the same tiles out again and keeps it, another
// folder's tiles do not.
class TileInterface : public AccessibleLeaf<TreemapView> {
public:
    TileInterface(TreemapView* view, std::size_t index, const DiskNode* node)
        : AccessibleLeaf(view), m_index(index), m_node(node)
    {
    }

    bool isValid() const override
    {
        // Valid needs three things: the view, the index inside its tiles, and the same node. After
        // a resize that lays out the same folder again, tile 3 still holds its node and stays
        // valid. After another folder is shown, the node at index 3 differs and the tile goes
        // invalid.
        return m_view && m_index < m_view->tiles().size() && m_view->tiles()[m_index].node.get() == m_node;
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text kind) const override
    {
        // Only the Name text is given; every other kind, and any invalid tile, gets an empty
        // string.
        if (!isValid() || kind != QAccessible::Name)
            return {};
        return TreemapView::helpText(*m_view->tiles()[m_index].node);
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // The drawn rectangle is in the view's inner coordinates: it is shifted by the inset,
        // rounded outward to whole pixels, then mapped to screen coordinates, which accessibility
        // rectangles use.
        const QRect local = TreemapView::drawnRect(m_view->tiles()[m_index])
                                .translated(TreemapView::inset, TreemapView::inset)
                                .toAlignedRect();
        return QRect(m_view->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        // Focused only while the view itself has the keyboard and its selected index is this tile.
        state.focused = m_view->hasFocus() && m_view->selectedIndex() == m_index;
        // A sliver too thin to be drawn is not shown.
        const QRectF drawn = TreemapView::drawnRect(m_view->tiles()[m_index]);
        state.invisible = !m_view->isVisible() || drawn.width() <= 0 || drawn.height() <= 0;
        return state;
    }

private:
    std::size_t m_index;
    const DiskNode* m_node;
};

// The treemap: a list of its tiles, made when first asked for and dropped
// when the tiles are laid out anew.
class TreemapInterface : public QAccessibleWidget {
public:
    explicit TreemapInterface(TreemapView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~TreemapInterface() override { forgetTiles(); }

    int childCount() const override { return view() ? int(view()->tiles().size()) : 0; }

    QAccessibleInterface* child(int index) const override
    {
        TreemapView* treemap = view();
        if (!treemap || index < 0 || std::size_t(index) >= treemap->tiles().size())
            return nullptr;
        // The cache keeps one id per index, so asking twice gives the same interface. QAccessible
        // owns what is registered, so entries are removed through deleteAccessibleInterface and
        // never deleted directly.
        auto found = m_tiles.find(index);
        if (found == m_tiles.end()) {
            auto* made =
                new TileInterface(treemap, std::size_t(index), treemap->tiles()[std::size_t(index)].node.get());
            found = m_tiles.emplace(index, QAccessible::registerAccessibleInterface(made)).first;
        }
        return QAccessible::accessibleInterface(found->second);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Only tiles already made can be found; a child never asked for gives -1.
        for (const auto& [index, id] : m_tiles)
            if (QAccessible::accessibleInterface(id) == child)
                return index;
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const TreemapView* treemap = view();
        if (!treemap || !treemap->isVisible())
            return nullptr;
        // Qt passes screen coordinates, so they are mapped into the view before the hit test.
        const std::optional<std::size_t> index = treemap->tileAt(treemap->mapFromGlobal(QPoint(x, y)));
        return index ? child(int(*index)) : nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        const TreemapView* treemap = view();
        // selectedIndex is optional; with no selection, or without focus, no child is focused.
        return treemap && treemap->hasFocus() && treemap->selectedIndex() ? child(int(*treemap->selectedIndex()))
                                                                          : nullptr;
    }

    // Drops the entries whose tile is gone (all of them when `all`).
    void forgetTiles(bool all = true) const
    {
        // The ids are gathered first and deleted after the loop, so the map is no longer being
        // walked when interfaces are destroyed. A tile whose id no longer resolves also counts as
        // gone.
        std::vector<QAccessible::Id> gone;
        for (auto it = m_tiles.begin(); it != m_tiles.end();) {
            QAccessibleInterface* tile = QAccessible::accessibleInterface(it->second);
            if (all || !tile || !tile->isValid()) {
                gone.push_back(it->second);
                it = m_tiles.erase(it);
            } else {
                ++it;
            }
        }
        for (const QAccessible::Id id : gone)
            QAccessible::deleteAccessibleInterface(id);
    }

private:
    TreemapView* view() const { return qobject_cast<TreemapView*>(widget()); }

    // Mutable because the const child() fills the cache.
    mutable std::map<int, QAccessible::Id> m_tiles;
};

TreemapInterface* interfaceOf(TreemapView* view)
{
    // Querying may have the factory create the interface; the cast gives null for any other
    // interface type.
    return dynamic_cast<TreemapInterface*>(QAccessible::queryAccessibleInterface(view));
}

QAccessibleInterface* treemapInterface(const QString&, QObject* object)
{
    // Objects that are not a TreemapView get null from this factory.
    if (auto* view = qobject_cast<TreemapView*>(object))
        return new TreemapInterface(view);
    return nullptr;
}

} // namespace

void install()
{
    // A function-local static is set up once, even with several threads, so the factory is
    // installed a single time however often install() is called.
    static const bool installed = [] {
        QAccessible::installFactory(treemapInterface);
        return true;
    }();
    static_cast<void>(installed);
}

void tilesChanged(TreemapView* view)
{
    if (!QAccessible::isActive())
        return;
    if (TreemapInterface* treemap = interfaceOf(view))
        treemap->forgetTiles(false);
}

void selectionMoved(TreemapView* view)
{
    if (!QAccessible::isActive() || !view->hasFocus() || !view->selectedIndex())
        return;
    const TreemapInterface* treemap = interfaceOf(view);
    // child() makes and registers the tile's interface if no reader has asked for it yet.
    if (QAccessibleInterface* tile = treemap ? treemap->child(int(*view->selectedIndex())) : nullptr) {
        QAccessibleEvent event(tile, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace dravelyn::TreemapAccessible
