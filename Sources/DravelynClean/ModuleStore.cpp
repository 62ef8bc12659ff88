/*
 * Keeps one module model per kind for a window, creating each on first request and wiring its size
 * reports and cleaned paths back into the store. Each opening moves a module to the front of the
 * recent list, and models pushed past the first three drop their results when idle. Cleans from a
 * model or from the smart scan reach every model through itemsGone. Every model is cancelled at
 * destruction and at application quit.
 */
#include "ModuleStore.h"

#include "HistoryModel.h"
#include "SmartScanView.h"


#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace dravelyn {

namespace {
// Length of m_recent; a model past it discards its results if not busy.
constexpr std::size_t kKeptResults = 3;
}

ModuleStore::ModuleStore(QObject* parent) : ModuleStore(ModuleServices::standard(), parent) {}

ModuleStore::ModuleStore(ModuleServices services, QObject* parent) : QObject(parent), m_services(std::move(services))
{
    // Without an application instance, as in tests, only the destructor cancels.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ModuleStore::cancelAll);
}

ModuleStore::~ModuleStore()
{
    // The window is gone: nothing shows what its jobs would still do. A
    // clean stops at its next path and records what it moved.
    cancelAll();
}

std::shared_ptr<ModuleViewModel> ModuleStore::viewModel(ModuleKind kind, HistoryModel* history)
{
    touch(kind);
    // An existing model takes the newly passed history each time.
    if (const auto found = m_models.find(kind); found != m_models.end()) {
        found->second->setHistory(history);
        return found->second;
    }
    std::shared_ptr<ModuleViewModel> model = ModuleViewModel::make(kind, m_services);
    model->setHistory(history);
    // A model can outlive the store while its job holds it, so the guarded pointer drops late
    // reports.
    model->setOnReclaimableChange([store = QPointer<ModuleStore>(this)](ModuleKind reported, qint64 bytes) {
        if (store)
            store->setReclaimable(reported, bytes);
    });
    // The module's own list has dropped what it cleaned; the others follow.
    model->setOnItemsGone([store = QPointer<ModuleStore>(this)](ModuleKind, const GonePaths& gone) {
        if (store)
            store->itemsGone(gone, std::nullopt);
    });
    m_models.emplace(kind, model);
    return model;
}

std::shared_ptr<ModuleViewModel> ModuleStore::existingModel(ModuleKind kind) const
{
    const auto found = m_models.find(kind);
    return found == m_models.end() ? nullptr : found->second;
}

void ModuleStore::setReclaimable(ModuleKind kind, qint64 bytes)
{
    m_reclaimable[kind] = bytes;
    emit reclaimableChanged(kind);
}

void ModuleStore::itemsGone(const std::vector<CleanableItem>& gone, std::optional<ModuleKind> foundBy)
{
    itemsGone(GonePaths::of(gone), foundBy);
}

void ModuleStore::itemsGone(const GonePaths& gone, std::optional<ModuleKind> foundBy)
{
    bool finderListed = false;
    for (const auto& [kind, model] : m_models) {
        const bool dropped = model->forgetItems(gone);
        // When the finder's own list dropped items, its reportReclaimable already updated the
        // badge.
        finderListed = finderListed || (dropped && kind == foundBy);
    }
    if (!foundBy || finderListed)
        return;
    const auto found = m_reclaimable.find(*foundBy);
    // Only a positive badge is lowered, clamped at zero: 500 bytes minus 800 gone gives 0.
    if (found != m_reclaimable.end() && found->second > 0)
        setReclaimable(*foundBy, std::max<qint64>(found->second - gone.bytes(), 0));
}

void ModuleStore::followCleans(SmartScanModel& smartScan)
{
    connect(&smartScan, &SmartScanModel::itemsGone, this,
            [this](ModuleKind kind, const std::vector<CleanableItem>& items) { itemsGone(items, kind); });
}

void ModuleStore::touch(ModuleKind kind)
{
    // Erase then prepend keeps each kind once: [A,B,C] touched with D gives [D,A,B,C], then C is
    // checked and the list is cut to three.
    m_recent.erase(std::remove(m_recent.begin(), m_recent.end(), kind), m_recent.end());
    m_recent.insert(m_recent.begin(), kind);
    if (m_recent.size() <= kKeptResults)
        return;
    for (std::size_t i = kKeptResults; i < m_recent.size(); ++i) {
        // A busy model keeps its work; its results stay until it falls out
        // again while idle.
        const std::shared_ptr<ModuleViewModel> model = existingModel(m_recent[i]);
        // A busy model leaves the list anyway; it discards only after a later opening pushes it
        // out again while idle.
        if (model && !model->phase().isBusy())
            model->discardResults();
    }
    m_recent.resize(kKeptResults);
}

void ModuleStore::cancelAll()
{
    for (const auto& [kind, model] : m_models)
        model->cancel();
}

} // namespace dravelyn
