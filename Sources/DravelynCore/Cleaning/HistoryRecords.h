#pragma once
// A history's records in a form that copies cheaply.

#include "DravelynCore/Cleaning/History.h"

#include <QSet>
#include <QUuid>

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

namespace dravelyn {

// The records of a history, in order. Copies share the records, kept in
// blocks that are never changed while shared: copying a list copies one
// pointer per block, and a change copies only the blocks it touches. So a
// list shown on one thread can be handed to another and changed at once,
// however long it is.
class HistoryRecords {
    using Block = std::vector<CleanupRecord>;

public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CleanupRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = const CleanupRecord*;
        using reference = const CleanupRecord&;

        const_iterator() = default;
        reference operator*() const { return (*(*m_blocks)[m_block])[m_at]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++()
        {
            if (++m_at == (*m_blocks)[m_block]->size()) {
                ++m_block;
                m_at = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const const_iterator& other) const
        {
            return m_block == other.m_block && m_at == other.m_at;
        }

    private:
        friend class HistoryRecords;
        const_iterator(const std::vector<std::shared_ptr<Block>>* blocks, std::size_t block)
            : m_blocks(blocks), m_block(block)
        {
        }
        const std::vector<std::shared_ptr<Block>>* m_blocks = nullptr;
        std::size_t m_block = 0;
        std::size_t m_at = 0;
    };
    using iterator = const_iterator;
    using value_type = CleanupRecord;
    using size_type = std::size_t;

    HistoryRecords() = default;
    explicit HistoryRecords(std::vector<CleanupRecord> records);

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const CleanupRecord& operator[](std::size_t i) const;
    const CleanupRecord& front() const { return m_blocks.front()->front(); }
    const_iterator begin() const { return {&m_blocks, 0}; }
    const_iterator end() const { return {&m_blocks, m_blocks.size()}; }
    // Every record, copied into one list.
    std::vector<CleanupRecord> toVector() const;

    bool contains(const QUuid& id) const;
    // Whether both lists are one list, sharing all their blocks.
    bool sharesAllWith(const HistoryRecords& other) const;

    // Puts the record at the head.
    void prepend(CleanupRecord record);
    // Takes away every record whose id is one of these.
    void remove(const QSet<QUuid>& ids);
    // Gives the first record of this id these entries.
    void setEntries(const QUuid& id, const TrashedEntries& entries);
    void clear();

private:
    // The block, this list's own, copied first when another list shares it.
    Block& own(std::size_t block);
    void reindex();

    std::vector<std::shared_ptr<Block>> m_blocks; // none empty
    std::vector<std::size_t> m_starts;            // each block's first record
    std::size_t m_size = 0;
};

} // namespace dravelyn
