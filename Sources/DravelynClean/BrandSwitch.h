#pragma once
// An on/off switch in the platform's manner: a capsule track, gold while on,
// with a round knob. Space, Return and Enter flip it; with the keyboard focus
// it shows the focus ring. Main thread only.

#include "FocusRing.h"

#include <QAbstractButton>
#include <QPointer>

namespace dravelyn {

class BrandSwitch : public ReturnPressable<QAbstractButton> {
    Q_OBJECT
public:
    explicit BrandSwitch(QWidget* parent = nullptr);
    ~BrandSwitch() override;

    FocusRing* focusRing() const { return m_focusRing; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<FocusRing> m_focusRing;
};

} // namespace dravelyn
