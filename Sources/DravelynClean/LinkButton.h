#pragma once
// A link: underlined gold text with no button chrome, opened by a click or,
// with the keyboard focus (which shows the focus ring), by Space, Return or
// Enter. What it opens is the caller's, through clicked().

#include "FocusRing.h"

#include <QAbstractButton>
#include <QPointer>

namespace dravelyn {


class LinkButton : public ReturnPressable<QAbstractButton> {
    Q_OBJECT
public:
    explicit LinkButton(const QString& text, QWidget* parent = nullptr);
    ~LinkButton() override;

    FocusRing* focusRing() const { return m_focusRing; }
    // Gold unless told otherwise (a plain text button takes its tint).
    void setColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<FocusRing> m_focusRing;
    QColor m_color;
};

} // namespace dravelyn
