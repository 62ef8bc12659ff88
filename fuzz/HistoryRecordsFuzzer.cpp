// The history file: whole-file reading, record-by-record salvage, and
// writing back what was read, whole and from each record's text as it stands.
// A file of records kept aside by a copy that could not write them (read by
// salvage too), taken into a history by id.

#include "FuzzCheck.h"

#include "DravelynCore/Cleaning/History.h"

#include <QSet>

#include <cstdint>

using namespace dravelyn;

namespace {

bool sameRecords(const std::vector<CleanupRecord>& a, const std::vector<CleanupRecord>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].module != b[i].module || a[i].moduleKey != b[i].moduleKey
            || a[i].itemCount != b[i].itemCount || a[i].reclaimedBytes != b[i].reclaimedBytes
            || a[i].entries != b[i].entries)
            return false;
    }
    return true;
}

// Taking kept-aside records in: each history record stays, unchanged and in
// its order; each kept-aside id the history lacked comes in once; and taking
// them in again changes nothing.
void checkKeptAside(const std::vector<CleanupRecord>& history, const std::vector<CleanupRecord>& aside)
{
    std::vector<CleanupRecord> merged = history;
    mergeKeptAside(merged, aside);
    QSet<QUuid> held;
    for (const CleanupRecord& record : history)
        held.insert(record.id);
    QSet<QUuid> added;
    for (const CleanupRecord& record : aside)
        if (!held.contains(record.id))
            added.insert(record.id);
    FUZZ_CHECK(merged.size() == history.size() + std::size_t(added.size()));
    std::size_t next = 0;
    QSet<QUuid> seenAdded;
    for (const CleanupRecord& record : merged) {
        if (held.contains(record.id)) {
            FUZZ_CHECK(next < history.size());
            FUZZ_CHECK(sameRecords({record}, {history[next]}));
            ++next;
        } else {
            FUZZ_CHECK(added.contains(record.id) && !seenAdded.contains(record.id));
            seenAdded.insert(record.id);
        }
    }
    FUZZ_CHECK(next == history.size());
    std::vector<CleanupRecord> again = merged;
    mergeKeptAside(again, aside);
    FUZZ_CHECK(sameRecords(merged, again));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<std::vector<CleanupRecord>> whole = decodeHistory(bytes);
    const std::vector<CleanupRecord> salvaged = salvageHistory(bytes);
    // As a kept-aside file, into an empty history and into the first half of
    // its own records.
    checkKeptAside({}, salvaged);
    checkKeptAside(std::vector<CleanupRecord>(salvaged.begin(), salvaged.begin() + qsizetype(salvaged.size() / 2)),
                   salvaged);
    if (!whole)
        return 0;
    // A file read whole salvages to the same records, and writing them reads
    // back the same.
    FUZZ_CHECK(sameRecords(*whole, salvaged));
    const std::optional<std::vector<CleanupRecord>> again = decodeHistory(encodeHistory(*whole));
    FUZZ_CHECK(again && sameRecords(*whole, *again));
    for (const CleanupRecord& record : *whole)
        (void)record.displayName();
    // Each record's text as it stands in the file reads as that record, and
    // the file put together from them reads as the file.
    if (const std::optional<std::vector<QByteArray>> texts = recordTexts(bytes)) {
        FUZZ_CHECK(texts->size() == whole->size());
        const std::optional<std::vector<CleanupRecord>> joined = decodeHistory(joinHistory(*texts));
        FUZZ_CHECK(joined && sameRecords(*whole, *joined));
    }
    return 0;
}
