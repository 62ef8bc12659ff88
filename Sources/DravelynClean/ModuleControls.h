#pragma once
// Small pieces of the module screen: the banners under its header, the
// search field, the sort bar above the results list and the gold progress
// bar. Each only shows what it is given and reports what the user does;
// the screen binds them to its ModuleViewModel. Main thread only.

#include "ModuleViewModel.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QTimer;

namespace dravelyn {

class SymbolView;

// A full-width strip of a symbol and a text that wraps to as many lines as it
// needs, on a tinted background.
class Banner : public QWidget {
    Q_OBJECT
public:
    Banner(const QString& symbol, const QColor& symbolColor, const QColor& textColor, const QColor& background,
           QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label = nullptr;
    QColor m_background;
};

// The search field: a magnifier, the text and, while there is text, a button
// that empties it; on a capsule at most 260 points wide.
class SearchField : public QWidget {
    Q_OBJECT
public:
    explicit SearchField(QWidget* parent = nullptr);

    QString text() const;
    // Shows the text without reporting it as typed.
    void setText(const QString& text);
    QLineEdit* lineEdit() const { return m_edit; }
    QWidget* clearButton() const { return m_clear; }

signals:
    // Every keystroke, and the clear button.
    void textEdited(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* m_edit = nullptr;
    QWidget* m_clear = nullptr;
};

// Binds a search field to the model's search text both ways.
void bindSearch(SearchField* field, ModuleViewModel* model);

// The number of items the results list shows (all of them, or those the
// search leaves), written as the region writes numbers.
QString shownCountText(const ModuleViewModel& model);

// The bar above the results list: the number of items shown, the search
// field, and the sort menu with the orders the module offers.
class SortBar : public QWidget {
    Q_OBJECT
public:
    SortBar(ModuleViewModel* model, QWidget* parent = nullptr);

    QLabel* countLabel() const { return m_count; }
    SearchField* searchField() const { return m_search; }
    QComboBox* sortMenu() const { return m_sort; }
    // The menu's orders, in their order.
    std::vector<ModuleSortOrder> offeredOrders() const;

private:
    void refresh();

    ModuleViewModel* m_model;
    QLabel* m_count = nullptr;
    SearchField* m_search = nullptr;
    QComboBox* m_sort = nullptr;
};

// A thin gold progress bar: determinate while a fraction is known,
// otherwise a segment that runs back and forth.
class GoldProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit GoldProgressBar(QWidget* parent = nullptr);

    void setFraction(std::optional<double> fraction);
    std::optional<double> fraction() const { return m_fraction; }

    QSize sizeHint() const override { return {360, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();

    std::optional<double> m_fraction;
    QTimer* m_timer = nullptr;
    qreal m_phase = 0;
};

} // namespace dravelyn
