#pragma once
// The part every painted entry of a view shares on the accessibility bus: it
// has no object and no children of its own, and the view is its parent. The
// view is held weakly: a reader may keep the entry after the view is gone,
// and then the entry has no parent and no window. Main thread only.

#include <QAccessible>
#include <QAccessibleInterface>
#include <QPointer>

namespace dravelyn {

template <typename View> class AccessibleLeaf : public QAccessibleInterface {
public:
    explicit AccessibleLeaf(View* view) : m_view(view) {}

    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        QAccessibleInterface* owner = parent();
        return owner ? owner->window() : nullptr;
    }
    QAccessibleInterface* parent() const override
    {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

protected:
    QPointer<View> m_view;
};

} // namespace dravelyn
