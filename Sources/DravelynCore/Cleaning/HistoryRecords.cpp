/*
 * Keeps a history's records in blocks of at most 256 held through shared_ptr, so copying a list
 * copies only block pointers. m_starts holds each block's first index and is rebuilt by reindex
 * after every change, and operator[] searches it. Every change goes through own, which first
 * copies a block another list still holds, so lists sharing blocks never see each other's changes.
 */
#include "DravelynCore/Cleaning/HistoryRecords.h"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace dravelyn {

namespace {

// Records per block: a change copies at most this many, and a copy of a list
// of 100,000 records copies some 400 pointers.
constexpr std::size_t kBlockRecords = 256;

} // namespace

HistoryRecords::HistoryRecords(std::vector<CleanupRecord> records)
{
    // Splits the records into runs of 256: for 600 records that gives blocks of 256, 256 and 88.
    for (std::size_t start = 0; start < records.size(); start += kBlockRecords) {
        const std::size_t end = std::min(records.size(), start + kBlockRecords);
        auto block = std::make_shared<Block>();
        block->reserve(end - start);
        std::move(records.begin() + std::ptrdiff_t(start), records.begin() + std::ptrdiff_t(end),
                  std::back_inserter(*block));
        m_blocks.push_back(std::move(block));
    }
    reindex();
}

const CleanupRecord& HistoryRecords::operator[](std::size_t i) const
{
    // upper_bound finds the first block starting after i, and the one before it holds i. With
    // starts {0, 256, 512} and i = 300, that is block 1 at offset 44. i must be below size().
    const std::size_t block = std::size_t(std::upper_bound(m_starts.begin(), m_starts.end(), i) - m_starts.begin()) - 1;
    return (*m_blocks[block])[i - m_starts[block]];
}

std::vector<CleanupRecord> HistoryRecords::toVector() const
{
    return std::vector<CleanupRecord>(begin(), end());
}

bool HistoryRecords::contains(const QUuid& id) const
{
    return std::any_of(begin(), end(), [&](const CleanupRecord& record) { return record.id == id; });
}

bool HistoryRecords::sharesAllWith(const HistoryRecords& other) const
{
    return m_blocks == other.m_blocks;
}

void HistoryRecords::prepend(CleanupRecord record)
{
    // The head block takes the record only while it has room. Otherwise a new one-record block
    // goes in front, so no block grows past 256 and the blocks behind it are never copied.
    if (!m_blocks.empty() && m_blocks.front()->size() < kBlockRecords) {
        Block& first = own(0);
        first.insert(first.begin(), std::move(record));
    } else {
        auto block = std::make_shared<Block>();
        block->reserve(kBlockRecords);
        block->push_back(std::move(record));
        m_blocks.insert(m_blocks.begin(), std::move(block));
    }
    reindex();
}

void HistoryRecords::remove(const QSet<QUuid>& ids)
{
    if (ids.isEmpty())
        return;
    const auto named = [&](const CleanupRecord& record) { return ids.contains(record.id); };
    // Only blocks holding a named record are made this list's own, so untouched shared blocks stay
    // shared.
    for (std::size_t i = 0; i < m_blocks.size(); ++i)
        if (std::any_of(m_blocks[i]->begin(), m_blocks[i]->end(), named))
            std::erase_if(own(i), named);
    // Emptied blocks are dropped because operator[], front and the iterator expect no block to be
    // empty.
    std::erase_if(m_blocks, [](const std::shared_ptr<Block>& block) { return block->empty(); });
    reindex();
}

void HistoryRecords::setEntries(const QUuid& id, const TrashedEntries& entries)
{
    // Only the first record with this id is changed. An id not found leaves the list as it was.
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        const Block& block = *m_blocks[i];
        const auto found = std::find_if(block.begin(), block.end(), [&](const CleanupRecord& r) { return r.id == id; });
        if (found != block.end()) {
            own(i)[std::size_t(found - block.begin())].entries = entries;
            return;
        }
    }
}

void HistoryRecords::clear()
{
    m_blocks.clear();
    reindex();
}

HistoryRecords::Block& HistoryRecords::own(std::size_t block)
{
    // Only lists share blocks, and a list is copied only by its owner: a
    // block used by this list alone stays so while it is changed.
    if (m_blocks[block].use_count() > 1)
        m_blocks[block] = std::make_shared<Block>(*m_blocks[block]);
    else // whatever another list read of it before it let go is done
        std::atomic_thread_fence(std::memory_order_acquire);
    return *m_blocks[block];
}

void HistoryRecords::reindex()
{
    // Each block's start is the running total of the sizes before it: blocks of 256 and 88 give
    // starts {0, 256} and size 344.
    m_starts.resize(m_blocks.size());
    m_size = 0;
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        m_starts[i] = m_size;
        m_size += m_blocks[i]->size();
    }
}

} // namespace dravelyn
