#pragma once
// The cleanup history: one record per cleanup that removed something, and
// one entry per moved path that can be put back; with their JSON form.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <QtGlobal>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace dravelyn {

// One path moved to the Trash: where it was and where it landed.
struct TrashedEntry {
    TrashedEntry(std::filesystem::path original, std::filesystem::path trashed)
        : original(std::move(original)), trashed(std::move(trashed))
    {
    }

    std::filesystem::path original;
    std::filesystem::path trashed;

    bool operator==(const TrashedEntry&) const = default;
};

size_t qHash(const TrashedEntry& entry, size_t seed = 0);

// A record's entries. Copies share one list that is never changed while
// shared: copying a record, or a whole history, copies no entry, and a copy
// may be read on another thread while the original is replaced.
class TrashedEntries {
public:
    using value_type = TrashedEntry;
    using const_iterator = std::vector<TrashedEntry>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

    TrashedEntries() = default;
    TrashedEntries(std::vector<TrashedEntry> entries);
    TrashedEntries(std::initializer_list<TrashedEntry> entries) : TrashedEntries(std::vector<TrashedEntry>(entries)) {}

    const std::vector<TrashedEntry>& list() const;
    operator const std::vector<TrashedEntry>&() const { return list(); }

    const_iterator begin() const { return list().begin(); }
    const_iterator end() const { return list().end(); }
    std::size_t size() const { return m_list ? m_list->size() : 0; }
    bool empty() const { return size() == 0; }
    const TrashedEntry& operator[](std::size_t i) const { return list()[i]; }

    // Changes only this record's list: a shared one is copied first.
    void clear() { m_list.reset(); }
    template <typename... Arguments> TrashedEntry& emplace_back(Arguments&&... arguments)
    {
        return own().emplace_back(std::forward<Arguments>(arguments)...);
    }

    friend bool operator==(const TrashedEntries& a, const TrashedEntries& b)
    {
        return a.m_list == b.m_list || a.list() == b.list();
    }
    friend bool operator==(const TrashedEntries& a, const std::vector<TrashedEntry>& b) { return a.list() == b; }

private:
    std::vector<TrashedEntry>& own();

    std::shared_ptr<std::vector<TrashedEntry>> m_list;
};

// One cleanup. Records are identified by id; only entries change after
// creation (a partial put-back keeps the entries still in the Trash).
struct CleanupRecord {
    CleanupRecord(QUuid id, QDateTime date, QString module, std::optional<QString> moduleKey, qint64 itemCount,
                  qint64 reclaimedBytes, TrashedEntries entries);

    QUuid id;
    QDateTime date;
    QString module;
    std::optional<QString> moduleKey;
    qint64 itemCount;
    qint64 reclaimedBytes;
    TrashedEntries entries;

    static const QString& smartScanKey();  // "smartScan"
    static const QString& emptyTrashKey(); // "emptyTrash"

    // The title the record is listed under, in the language in use now.
    QString displayName() const;
};

// JSON form of an entry: {"original": file URL, "trashed": file URL}.
QJsonObject toJson(const TrashedEntry& entry);
std::optional<TrashedEntry> trashedEntryFromJson(const QJsonValue& value);

// JSON form of a record. Reading needs every member except "moduleKey"
// (missing or null means absent); unknown members are ignored.
QJsonObject toJson(const CleanupRecord& record);
std::optional<CleanupRecord> cleanupRecordFromJson(const QJsonValue& value);

// The history file: a pretty-printed array of records, newest first.
QByteArray encodeHistory(const std::vector<CleanupRecord>& records);
// The same file put together from its records' texts (encodeRecord each),
// so that a writer may keep the text of records that did not change.
QByteArray encodeRecord(const CleanupRecord& record);
QByteArray joinHistory(const std::vector<QByteArray>& records);
// The text of each element of a file that is an array of objects, as
// encodeRecord gives it for a file this program wrote: the element from its
// "{" to its "}", after the indent. Absent for anything else.
std::optional<std::vector<QByteArray>> recordTexts(const QByteArray& bytes);
// The records when every element reads as one; absent otherwise.
std::optional<std::vector<CleanupRecord>> decodeHistory(const QByteArray& bytes);
// The readable records of a damaged file, in file order; none when the text
// is not a JSON array.
std::vector<CleanupRecord> salvageHistory(const QByteArray& bytes);

// Takes records that a copy of the program kept aside, because it could not
// write them to the history file before it ended, into a history (newest
// first). A record the history holds already, by id, stays as the history has
// it; each other one goes in before the first record older than it. So taking
// the same records in twice changes nothing.
void mergeKeptAside(std::vector<CleanupRecord>& records, const std::vector<CleanupRecord>& aside);

// Dates are stored as seconds since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate(const QDateTime& date);
QDateTime dateFromReferenceSeconds(double seconds);

} // namespace dravelyn
