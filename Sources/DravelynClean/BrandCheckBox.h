#pragma once
// A checkbox in the brand's colours: a rounded box, gold with a dark tick
// when ticked; the focus ring around the box while it has the keyboard
// focus; Return and Enter tick it as Space does.

#include "FocusRing.h"

#include <QCheckBox>
#include <QPointer>

namespace dravelyn {


class BrandCheckBox : public ReturnPressable<QCheckBox> {
    Q_OBJECT
public:
    explicit BrandCheckBox(const QString& text, QWidget* parent = nullptr);
    ~BrandCheckBox() override;

    FocusRing* focusRing() const { return m_focusRing; }
    // The box, in the checkbox's own coordinates.
    QRectF boxRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<FocusRing> m_focusRing;
};

} // namespace dravelyn
