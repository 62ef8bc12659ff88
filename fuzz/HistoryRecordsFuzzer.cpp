// The history file: whole-file reading, record-by-record salvage, and
// writing back what was read, whole and from each record's text as it stands.

#include "FuzzCheck.h"

#include "DravelynCore/Cleaning/History.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<std::vector<CleanupRecord>> whole = decodeHistory(bytes);
    const std::vector<CleanupRecord> salvaged = salvageHistory(bytes);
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
