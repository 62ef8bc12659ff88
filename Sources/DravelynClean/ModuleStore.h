#pragma once
// The module models of one main window: one per module, made on the first
// visit, with only the three most recently opened keeping their found items;
// and the bytes each module last reported, which the sidebar badges show.
//
// Main thread only. The store owns its models. When the store goes (its
// window closed) and at quit every model is told to stop, so the pool
// drains; a model whose job still runs lives on until the job ends (a clean
// records what it moved by then), and its late size report is ignored.

#include "ModuleViewModel.h"

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace dravelyn {

class HistoryModel;
class SmartScanModel;

class ModuleStore : public QObject {
    Q_OBJECT
public:
    explicit ModuleStore(QObject* parent = nullptr);
    // Models made with other services (tests).
    explicit ModuleStore(ModuleServices services, QObject* parent = nullptr);
    ~ModuleStore() override;

    // The module's model, made on first use; hands it the window's history.
    // Opening a module can drop the results of the one that falls out of the
    // three most recent, unless that one is scanning or cleaning.
    std::shared_ptr<ModuleViewModel> viewModel(ModuleKind kind, HistoryModel* history);

    // The model made for the module, if any; changes nothing.
    std::shared_ptr<ModuleViewModel> existingModel(ModuleKind kind) const;

    // The last size each module's model reported (0 included).
    const std::map<ModuleKind, qint64>& reclaimable() const { return m_reclaimable; }
    void setReclaimable(ModuleKind kind, qint64 bytes);

    // A clean moved or deleted `gone` (the smart scan's, or a module's):
    // every module list drops the items at those paths and reports anew.
    // `foundBy` names the module whose scanner found them, when that was not
    // the list that cleaned them: its badge goes down by their size when its
    // list held none of them (dropped, or never made), never below zero.
    void itemsGone(const std::vector<CleanableItem>& gone, std::optional<ModuleKind> foundBy);
    // The same with the paths gathered already (on any thread): each model
    // looks its items up in that one set.
    void itemsGone(const GonePaths& gone, std::optional<ModuleKind> foundBy);
    // Takes in what every clean of the window's smart scan moved.
    void followCleans(SmartScanModel& smartScan);

    // Most recently opened first; at most three.
    const std::vector<ModuleKind>& recent() const { return m_recent; }

    // Tells every model's running job to stop.
    void cancelAll();

signals:
    void reclaimableChanged(ModuleKind kind);

private:
    void touch(ModuleKind kind);

    ModuleServices m_services;
    std::map<ModuleKind, std::shared_ptr<ModuleViewModel>> m_models;
    std::map<ModuleKind, qint64> m_reclaimable;
    std::vector<ModuleKind> m_recent;
};

} // namespace dravelyn
