/*
 * Drives a HistoryRecords and a plain vector through the same random run of prepends, removals,
 * entry changes and clears. Size and emptiness are checked after every step, and order, ids and
 * entry counts at the end. Copies of both are kept every 50 steps and must still match each other
 * afterwards, so a change never reaches an earlier copy. A last check uses sharesAllWith to show
 * that a fresh copy shares everything until one side prepends.
 */
#include "DravelynCore/Cleaning/HistoryRecords.h"

#include <gtest/gtest.h>

#include <random>

using namespace dravelyn;

// Any run of changes gives the same list as on a plain vector, and a copy
// taken on the way never sees a change made after it.
TEST(HistoryRecords, ChangesLeaveCopiesAsTheyWere)
{
    // A fixed seed makes every run take the same steps, so a failing step number repeats.
    std::mt19937 random(43);
    int made = 0;
    const auto newRecord = [&] {
        ++made;
        return CleanupRecord(QUuid::createUuid(), QDateTime::fromMSecsSinceEpoch(qint64(made) * 1000, Qt::UTC),
                             QStringLiteral("Record %1").arg(made), std::nullopt, made, made, TrashedEntries());
    };
    const auto idsOf = [](const auto& records) {
        std::vector<QUuid> ids;
        for (const CleanupRecord& record : records)
            ids.push_back(record.id);
        return ids;
    };
    const auto entriesOf = [](const auto& records) {
        std::vector<std::size_t> counts;
        for (const CleanupRecord& record : records)
            counts.push_back(record.entries.size());
        return counts;
    };

    std::vector<CleanupRecord> plain;
    for (int i = 0; i < 700; ++i)
        plain.push_back(newRecord());
    HistoryRecords records(plain);
    struct Kept {
        HistoryRecords copy;
        std::vector<CleanupRecord> then;
    };
    std::vector<Kept> kept;
    for (int step = 0; step < 3000; ++step) {
        if (step % 50 == 0)
            kept.push_back({records, plain});
        // Draws 0 to 4 prepend (about half the steps); 5 and 6 remove, and 7 and 8 change entries,
        // when the list is not empty; any other draw clears only 1 time in 20.
        const unsigned what = random() % 10;
        if (what < 5) {
            CleanupRecord record = newRecord();
            plain.insert(plain.begin(), record);
            records.prepend(record);
        } else if (what < 7 && !plain.empty()) {
            // One record, or a handful anywhere.
            QSet<QUuid> ids;
            // A draw of 5 removes one id and a draw of 6 picks up to 40; picks can repeat, and the
            // set holds each id once.
            const unsigned count = what == 5 ? 1 : 1 + random() % 40;
            for (unsigned i = 0; i < count; ++i)
                ids.insert(plain[random() % plain.size()].id);
            std::erase_if(plain, [&](const CleanupRecord& record) { return ids.contains(record.id); });
            records.remove(ids);
        } else if (what < 9 && !plain.empty()) {
            CleanupRecord& record = plain[random() % plain.size()];
            // Gives zero to two identical entries, so a record can also lose all its entries.
            std::vector<TrashedEntry> entries(random() % 3, TrashedEntry("/home/u/a", "/home/u/.Trash/a"));
            record.entries = entries;
            records.setEntries(record.id, entries);
        } else if (random() % 20 == 0) {
            plain.clear();
            records.clear();
        }
        ASSERT_EQ(records.size(), plain.size()) << step;
        ASSERT_EQ(records.empty(), plain.empty());
    }
    EXPECT_EQ(idsOf(records), idsOf(plain));
    EXPECT_EQ(entriesOf(records), entriesOf(plain));
    EXPECT_EQ(idsOf(records.toVector()), idsOf(plain));
    for (std::size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(records[i].id, plain[i].id) << i;
    if (!plain.empty())
        EXPECT_EQ(records.front().id, plain.front().id);
    // Each of the 60 copies must still show the list as it stood when it was taken.
    for (const Kept& k : kept) {
        EXPECT_EQ(idsOf(k.copy), idsOf(k.then));
        EXPECT_EQ(entriesOf(k.copy), entriesOf(k.then));
    }

    // A copy shares every block until one side changes.
    HistoryRecords copy = records;
    EXPECT_TRUE(copy.sharesAllWith(records));
    copy.prepend(newRecord());
    EXPECT_FALSE(copy.sharesAllWith(records));
    EXPECT_TRUE(copy.contains(copy.front().id));
    EXPECT_FALSE(records.contains(copy.front().id));
}
