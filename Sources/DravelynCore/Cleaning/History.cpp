/*
 * Reads and writes the cleanup history. Each CleanupRecord becomes a JSON object and back: its
 * date is stored as seconds since 2001-01-01 UTC, and each entry's original and trashed paths as
 * file URL text. A history is a JSON array with one indented record per element. encodeRecord and
 * joinHistory let record texts be rejoined without parsing again, and recordTexts splits a file
 * back into such texts by scanning brackets. decodeHistory refuses the whole file if any record is
 * malformed, while salvageHistory keeps the readable ones, and mergeKeptAside inserts records held
 * aside into a history by date, skipping ids already present.
 */
#include "DravelynCore/Cleaning/History.h"

#include "DravelynCore/Models/Models.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/FileURL.h"

#include <QHash>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

// Keys of a record's JSON object, shared by the writing and reading code below.
const QString kId = QStringLiteral("id");
const QString kDate = QStringLiteral("date");
const QString kModule = QStringLiteral("module");
const QString kModuleKey = QStringLiteral("moduleKey");
const QString kItemCount = QStringLiteral("itemCount");
const QString kReclaimedBytes = QStringLiteral("reclaimedBytes");
const QString kEntries = QStringLiteral("entries");
const QString kOriginal = QStringLiteral("original");
const QString kTrashed = QStringLiteral("trashed");

// Milliseconds since the Unix epoch of 2001-01-01 00:00 UTC, the zero point of every stored date;
// computed once.
qint64 referenceDateMSecs()
{
    static const qint64 msecs = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    return msecs;
}

// A JSON number holding a whole value.
std::optional<qint64> integerValue(const QJsonValue& value)
{
    // Strings, booleans, arrays and objects are refused before any conversion.
    if (!value.isDouble())
        return std::nullopt;
    // toInteger returns its default for a value that is not a whole number within qint64, so
    // asking with two defaults tells them apart: 7.0 answers 7 both times, while 2.5 answers 0 and
    // then 1.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        return std::nullopt;
    return a;
}

std::optional<QUuid> uuidValue(const QJsonValue& value)
{
    // Only bare 8-4-4-4-12 hex text is accepted, so a braced id is refused here.
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!value.isString() || !form.match(value.toString()).hasMatch())
        return std::nullopt;
    return QUuid::fromString(value.toString());
}

std::optional<fs::path> fileURLValue(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return pathFromFileURL(value.toString());
}

} // namespace

// Mixes the native bytes of both paths with the seed, so the hash depends on original and trashed
// alike.
size_t qHash(const TrashedEntry& entry, size_t seed)
{
    return qHashMulti(seed, QByteArray::fromStdString(entry.original.native()),
                      QByteArray::fromStdString(entry.trashed.native()));
}

TrashedEntries::TrashedEntries(std::vector<TrashedEntry> entries)
{
    // An empty list stores no vector at all; list() then answers with a shared empty vector.
    if (!entries.empty())
        m_list = std::make_shared<std::vector<TrashedEntry>>(std::move(entries));
}

const std::vector<TrashedEntry>& TrashedEntries::list() const
{
    static const std::vector<TrashedEntry> none;
    return m_list ? *m_list : none;
}

std::vector<TrashedEntry>& TrashedEntries::own()
{
    // Copy-on-write: a missing list is created, and a list still shared with another
    // TrashedEntries (use_count above one) is copied first, so changes made through the returned
    // reference never show in the other copies.
    if (!m_list)
        m_list = std::make_shared<std::vector<TrashedEntry>>();
    else if (m_list.use_count() > 1)
        m_list = std::make_shared<std::vector<TrashedEntry>>(*m_list);
    return *m_list;
}

CleanupRecord::CleanupRecord(QUuid id, QDateTime date, QString module, std::optional<QString> moduleKey,
                             qint64 itemCount, qint64 reclaimedBytes, TrashedEntries entries)
    : id(id)
    , date(std::move(date))
    , module(std::move(module))
    , moduleKey(std::move(moduleKey))
    , itemCount(itemCount)
    , reclaimedBytes(reclaimedBytes)
    , entries(std::move(entries))
{
}

// A fixed moduleKey value for records that belong to no single module; displayName maps it to its
// own title.
const QString& CleanupRecord::smartScanKey()
{
    static const QString key = QStringLiteral("smartScan");
    return key;
}

const QString& CleanupRecord::emptyTrashKey()
{
    static const QString key = QStringLiteral("emptyTrash");
    return key;
}

QString CleanupRecord::displayName() const
{
    // A key naming a ModuleKind gives that module's title, and the two fixed keys give their own
    // labels; any other key, or no key, falls back to the stored module text.
    if (moduleKey) {
        if (const std::optional<ModuleKind> kind = fromRawValue<ModuleKind>(*moduleKey))
            return title(*kind);
        if (*moduleKey == smartScanKey())
            return S::smartTitle();
        if (*moduleKey == emptyTrashKey())
            return S::trashHistoryLabel();
    }
    return module;
}

double secondsSinceReferenceDate(const QDateTime& date)
{
    // Fractional seconds: 2001-01-01 00:00:01.5 UTC gives 1.5, and earlier dates give negative
    // values.
    return double(date.toMSecsSinceEpoch() - referenceDateMSecs()) / 1000.0;
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    // Far beyond any real date; keeps the millisecond count in range.
    constexpr double limit = 1e14;
    // NaN becomes the reference date itself and infinities are clamped to ±1e14 s, so seconds ×
    // 1000 (at most 1e17 ms) fits in qint64; 1.5 adds 1500 ms.
    seconds = std::isnan(seconds) ? 0.0 : std::clamp(seconds, -limit, limit);
    return QDateTime::fromMSecsSinceEpoch(referenceDateMSecs() + qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

QJsonObject toJson(const TrashedEntry& entry)
{
    QJsonObject object;
    object.insert(kOriginal, fileURLText(entry.original));
    object.insert(kTrashed, fileURLText(entry.trashed));
    return object;
}

std::optional<TrashedEntry> trashedEntryFromJson(const QJsonValue& value)
{
    // Null when the value is not an object or when either path is missing or not a string that
    // fileURLValue turns into a path.
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    std::optional<fs::path> original = fileURLValue(object.value(kOriginal));
    std::optional<fs::path> trashed = fileURLValue(object.value(kTrashed));
    if (!original || !trashed)
        return std::nullopt;
    return TrashedEntry(std::move(*original), std::move(*trashed));
}

QJsonObject toJson(const CleanupRecord& record)
{
    QJsonObject object;
    // Written without braces, which uuidValue requires on reading.
    object.insert(kId, record.id.toString(QUuid::WithoutBraces).toUpper());
    object.insert(kDate, secondsSinceReferenceDate(record.date));
    object.insert(kModule, record.module);
    // An absent key is left out; reading treats a missing or null key alike.
    if (record.moduleKey)
        object.insert(kModuleKey, *record.moduleKey);
    object.insert(kItemCount, record.itemCount);
    object.insert(kReclaimedBytes, record.reclaimedBytes);
    QJsonArray entries;
    for (const TrashedEntry& entry : record.entries)
        entries.append(toJson(entry));
    object.insert(kEntries, entries);
    return object;
}

std::optional<CleanupRecord> cleanupRecordFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();

    const std::optional<QUuid> id = uuidValue(object.value(kId));
    const QJsonValue date = object.value(kDate);
    const QJsonValue module = object.value(kModule);
    const QJsonValue moduleKey = object.value(kModuleKey);
    const std::optional<qint64> itemCount = integerValue(object.value(kItemCount));
    const std::optional<qint64> reclaimedBytes = integerValue(object.value(kReclaimedBytes));
    const QJsonValue entriesValue = object.value(kEntries);
    // Any missing or mistyped field refuses the whole record; the date must also be a finite
    // number.
    if (!id || !date.isDouble() || !std::isfinite(date.toDouble()) || !module.isString() || !itemCount
        || !reclaimedBytes || !entriesValue.isArray())
        return std::nullopt;
    std::optional<QString> key;
    // A key of any other type, such as a number, is an error rather than being ignored.
    if (moduleKey.isString())
        key = moduleKey.toString();
    else if (!moduleKey.isUndefined() && !moduleKey.isNull())
        return std::nullopt;

    std::vector<TrashedEntry> entries;
    const QJsonArray array = entriesValue.toArray();
    entries.reserve(std::size_t(array.size()));
    for (const QJsonValue& element : array) {
        std::optional<TrashedEntry> entry = trashedEntryFromJson(element);
        // One bad entry refuses the whole record, so a record never comes back with only part of
        // its entries.
        if (!entry)
            return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return CleanupRecord(*id, dateFromReferenceSeconds(date.toDouble()), module.toString(), std::move(key),
                         *itemCount, *reclaimedBytes, std::move(entries));
}

QByteArray encodeHistory(const std::vector<CleanupRecord>& records)
{
    // Built from per-record texts so that the same joining serves texts kept from an earlier file.
    std::vector<QByteArray> texts;
    texts.reserve(records.size());
    for (const CleanupRecord& record : records)
        texts.push_back(encodeRecord(record));
    return joinHistory(texts);
}

QByteArray encodeRecord(const CleanupRecord& record)
{
    // Alone in an array the record is written between "[\n" and "\n]\n",
    // indented as every element of the file's array.
    const QByteArray alone = QJsonDocument(QJsonArray{toJson(record)}).toJson(QJsonDocument::Indented);
    // Drops the leading "[\n" (2 bytes) and the trailing "\n]\n" (3 bytes), 5 in all; what remains
    // begins with four spaces of indentation.
    return alone.sliced(2, alone.size() - 5);
}

QByteArray joinHistory(const std::vector<QByteArray>& records)
{
    // Four fixed bytes plus each record and 2 more, which is one byte more than needed: two
    // records of 10 bytes make 2+10+2+10+3 = 27 bytes, and 28 are reserved.
    qsizetype size = 4;
    for (const QByteArray& record : records)
        size += record.size() + 2;
    QByteArray text;
    text.reserve(size);
    text += "[\n";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0)
            text += ",\n";
        text += records[i];
    }
    // An empty history is "[\n]\n", with no blank line between the brackets.
    text += records.empty() ? "]\n" : "\n]\n";
    return text;
}

std::optional<std::vector<QByteArray>> recordTexts(const QByteArray& bytes)
{
    // Whitespace as JSON defines it: space, tab, line feed and carriage return.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    const auto skipSpace = [&] {
        while (at < size && space(bytes[at]))
            ++at;
    };
    skipSpace();
    if (at >= size || bytes[at] != '[')
        return std::nullopt;
    ++at;
    std::vector<QByteArray> texts;
    skipSpace();
    if (at < size && bytes[at] == ']') {
        ++at;
    } else {
        for (;;) {
            skipSpace();
            // Each element must be an object; a number or string there fails the whole split, as
            // does the ']' after a trailing comma.
            if (at >= size || bytes[at] != '{')
                return std::nullopt;
            // To the brace that closes it; brackets inside strings do not count.
            const qsizetype start = at;
            qsizetype depth = 0;
            bool inString = false;
            for (; at < size; ++at) {
                const char c = bytes[at];
                if (inString) {
                    // A backslash skips the next byte, so an escaped quote does not end the
                    // string.
                    if (c == '\\')
                        ++at;
                    else if (c == '"')
                        inString = false;
                } else if (c == '"') {
                    inString = true;
                } else if (c == '{' || c == '[') {
                    ++depth;
                } else if (c == '}' || c == ']') {
                    // Braces and brackets share one depth count; a ']' that brings it to zero is
                    // refused by the check that follows.
                    if (--depth == 0)
                        break;
                }
            }
            // The end was reached without closing the object, or it was closed by ']' instead of
            // '}'.
            if (at >= size || bytes[at] != '}')
                return std::nullopt;
            ++at;
            texts.push_back(QByteArray("    ") + bytes.sliced(start, at - start));
            skipSpace();
            if (at < size && bytes[at] == ',') {
                ++at;
                continue;
            }
            if (at < size && bytes[at] == ']') {
                ++at;
                break;
            }
            return std::nullopt;
        }
    }
    skipSpace();
    // Anything but whitespace after the closing bracket fails.
    if (at != size)
        return std::nullopt;
    return texts;
}

std::optional<std::vector<CleanupRecord>> decodeHistory(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // All or nothing: a parse error, a top level that is not an array, or any malformed record
    // gives null.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    std::vector<CleanupRecord> records;
    const QJsonArray array = document.array();
    records.reserve(std::size_t(array.size()));
    for (const QJsonValue& element : array) {
        std::optional<CleanupRecord> record = cleanupRecordFromJson(element);
        if (!record)
            return std::nullopt;
        records.push_back(std::move(*record));
    }
    return records;
}

std::vector<CleanupRecord> salvageHistory(const QByteArray& bytes)
{
    // Keeps each record that reads and drops the rest; empty when the text is not a JSON array at
    // all.
    std::vector<CleanupRecord> survivors;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return survivors;
    for (const QJsonValue& element : document.array()) {
        if (std::optional<CleanupRecord> record = cleanupRecordFromJson(element))
            survivors.push_back(std::move(*record));
    }
    return survivors;
}

void mergeKeptAside(std::vector<CleanupRecord>& records, const std::vector<CleanupRecord>& aside)
{
    // Kept records whose id the history already holds are skipped, as are repeats within aside,
    // where the first one wins.
    if (aside.empty())
        return;
    QSet<QUuid> held;
    held.reserve(qsizetype(records.size() + aside.size()));
    for (const CleanupRecord& record : records)
        held.insert(record.id);

    // A kept record goes before the first record of the history older than
    // it. The history is newest first as a rule, but a clock set back breaks
    // the rule: so the first older record is found through the oldest one up
    // to each place, whose dates never grow.
    std::vector<std::size_t> oldestSoFar(records.size());
    // oldestSoFar[i] is the index of the oldest record among 0..i, the earliest on ties, so its
    // dates never grow and partition_point can search it; dates 5, 3, 4, 1 give 0, 1, 1, 3.
    for (std::size_t i = 0; i < records.size(); ++i)
        oldestSoFar[i] = i > 0 && !(records[i].date < records[oldestSoFar[i - 1]].date) ? oldestSoFar[i - 1] : i;
    struct Placed {
        std::size_t before; // the index of the history's record it goes before
        const CleanupRecord* record;
    };
    std::vector<Placed> placed;
    placed.reserve(aside.size());
    for (const CleanupRecord& record : aside) {
        if (held.contains(record.id))
            continue;
        held.insert(record.id);
        // The first place whose oldest-so-far record is older than the kept one: with dates 5, 3,
        // 4, 1 and a kept date of 2 that is index 3. When no record is older, it goes at
        // records.size(), the end.
        const auto older = std::partition_point(oldestSoFar.begin(), oldestSoFar.end(), [&](std::size_t oldest) {
            return !(records[oldest].date < record.date);
        });
        placed.push_back({std::size_t(older - oldestSoFar.begin()), &record});
    }
    if (placed.empty())
        return;
    // Kept records bound for the same place stand newest first; those of one
    // date in the order they were kept. (As each went in, it went before the
    // first one there older than itself.)
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.before != b.before ? a.before < b.before : b.record->date < a.record->date;
    });
    std::vector<CleanupRecord> merged;
    merged.reserve(records.size() + placed.size());
    auto next = placed.begin();
    // Runs one step past the last record so that records placed at records.size() are appended
    // after it.
    for (std::size_t i = 0; i <= records.size(); ++i) {
        for (; next != placed.end() && next->before == i; ++next)
            merged.push_back(*next->record);
        if (i < records.size())
            merged.push_back(std::move(records[i]));
    }
    records = std::move(merged);
}

} // namespace dravelyn
