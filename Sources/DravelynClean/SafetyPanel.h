#pragma once
// "Is this safe?": a capsule button that opens and closes a card of the four
// reasons the smart scan is safe. The screen owns the open state and passes
// it to every panel it shows, so that the panel stays open from one page to
// the next. Main thread only.

#include <QWidget>

class QAbstractButton;

namespace dravelyn {

class SafetyPanel : public QWidget {
    Q_OBJECT
public:
    explicit SafetyPanel(QWidget* parent = nullptr);

    QAbstractButton* button() const { return m_button; }
    // Made when first opened (or asked for): most people never open it.
    QWidget* card() const;
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The card's four reasons, each title with its text, as a reader hears
    // them when the card opens.
    static QString reasonsText();

signals:
    // The button was pressed.
    void toggleRequested();

private:
    QAbstractButton* m_button = nullptr;
    mutable QWidget* m_card = nullptr;
    bool m_expanded = false;
};

} // namespace dravelyn
