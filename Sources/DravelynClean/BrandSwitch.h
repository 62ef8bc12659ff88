#pragma once
// An on/off switch in the platform's manner: a capsule track, gold while on,
// with a round knob. Space flips it, as it presses any button; with the
// keyboard focus it shows a ring. Main thread only.

#include <QAbstractButton>

namespace dravelyn {

class BrandSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit BrandSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace dravelyn
