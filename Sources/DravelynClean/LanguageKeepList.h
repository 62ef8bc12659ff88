#pragma once
// The app-languages module's results: one row per language, found across
// every application, switched as a whole between Keep and Remove.
//
// One list view over one model of the module's (searched) groups, painted by
// a delegate. A click anywhere on a row, or Space on the current row, keeps a
// language that is marked Remove and removes one that is kept. A language is
// kept while none of its items is selected.
//
// Main thread only.

#include "ModuleViewModel.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <memory>

namespace dravelyn {

// A language is kept while none of its items is selected.
bool languageIsKept(const ResultGroup& group);

class LanguageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LanguageListModel(std::shared_ptr<ModuleViewModel> model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    ModuleViewModel& viewModel() const { return *m_model; }
    const ResultGroup& group(int row) const;
    // The row's click: a kept language has its items selected (kept copies
    // excepted), any other has them all unselected.
    void toggle(int row);

private:
    std::shared_ptr<ModuleViewModel> m_model;
};

class LanguageDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit LanguageDelegate(LanguageListModel* model, QObject* parent = nullptr);
    static constexpr int kRowHeight = 44;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    LanguageListModel* m_model;
};

class LanguageListView : public QListView {
    Q_OBJECT
public:
    explicit LanguageListView(LanguageListModel* model, QWidget* parent = nullptr);
    LanguageListModel* languageModel() const { return m_model; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    LanguageListModel* m_model;
};

} // namespace dravelyn
