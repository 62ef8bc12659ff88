/*
 * Checks how a CleanupRecord is written to and read from JSON, which malformed members make a
 * record unreadable, and how whole history files encode and decode with path bytes kept exact. It
 * also checks that a file built from per-record texts with joinHistory matches the bytes of the
 * JSON writer, and that recordTexts splits a file back into those texts. Display names are checked
 * against module keys. mergeKeptAside is compared with a one-record-at-a-time reference, over a
 * table of cases and random lists.
 */
#include "DravelynCore/Cleaning/History.h"
#include "DravelynCore/Models/Models.h"
#include "DravelynCore/Strings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// The date counts seconds since 2001-01-01 UTC, so 700000000.25 reads as 2023-03-08 20:26:40.250.
// The byte count is 2^53 + 1, which a double cannot hold exactly, so reading it back unchanged
// shows that the integer is kept. The space in the file URLs is percent-encoded.
const char* kRecord = R"({
    "id": "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3",
    "date": 700000000.25,
    "module": "Duplicados",
    "moduleKey": "duplicates",
    "itemCount": 3,
    "reclaimedBytes": 9007199254740993,
    "entries": [
        {"original": "file:///home/u/a%20b.txt", "trashed": "file:///home/u/.local/share/Trash/files/a%20b.txt"}
    ]
})";

// Parses the text again on each call, so each case below changes only its own copy.
QJsonObject recordObject()
{
    return QJsonDocument::fromJson(kRecord).object();
}

// The time carries 456 ms, so a written date that dropped its fraction of a second would show.
CleanupRecord sampleRecord(std::optional<QString> moduleKey)
{
    return CleanupRecord(QUuid::createUuid(), QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30, 456), Qt::UTC),
                         QStringLiteral("Smart Scan"), std::move(moduleKey), 2, 4096,
                         {TrashedEntry("/home/u/x", "/home/u/.local/share/Trash/files/x")});
}

} // namespace

TEST(CleanupRecordJson, WritesTheDocumentedForm)
{
    CleanupRecord record = sampleRecord(CleanupRecord::smartScanKey());
    // Goes in lower case; the written id is expected upper case and without braces.
    record.id = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3"));
    const QJsonObject object = toJson(record);

    EXPECT_EQ(object.value("id").toString(), QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3"));
    // The written date is (milliseconds since epoch minus those of 2001-01-01 UTC) divided by
    // 1000, kept as a double.
    const double expectedSeconds =
        double(record.date.toMSecsSinceEpoch() - QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch())
        / 1000.0;
    EXPECT_DOUBLE_EQ(object.value("date").toDouble(), expectedSeconds);
    EXPECT_EQ(object.value("module").toString(), QStringLiteral("Smart Scan"));
    EXPECT_EQ(object.value("moduleKey").toString(), QStringLiteral("smartScan"));
    EXPECT_EQ(object.value("itemCount").toInteger(), 2);
    EXPECT_EQ(object.value("reclaimedBytes").toInteger(), 4096);
    const QJsonArray entries = object.value("entries").toArray();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].toObject().value("original").toString(), QStringLiteral("file:///home/u/x"));
    EXPECT_EQ(entries[0].toObject().value("trashed").toString(),
              QStringLiteral("file:///home/u/.local/share/Trash/files/x"));

    // With no key the member is left out entirely rather than written as null.
    EXPECT_FALSE(toJson(sampleRecord(std::nullopt)).contains("moduleKey"));
}

TEST(CleanupRecordJson, ReadsTheDocumentedForm)
{
    const std::optional<CleanupRecord> record = cleanupRecordFromJson(recordObject());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3")));
    EXPECT_EQ(record->date, QDateTime(QDate(2023, 3, 8), QTime(20, 26, 40, 250), Qt::UTC));
    EXPECT_EQ(record->module, QStringLiteral("Duplicados"));
    EXPECT_EQ(record->moduleKey, QStringLiteral("duplicates"));
    EXPECT_EQ(record->itemCount, 3);
    // Would fail if the reader converted through a double, which rounds 2^53 + 1 down.
    EXPECT_EQ(record->reclaimedBytes, 9007199254740993LL);
    ASSERT_EQ(record->entries.size(), 1u);
    // The %20 in the URL is decoded to a space in the path.
    EXPECT_EQ(record->entries[0].original, fs::path("/home/u/a b.txt"));
    EXPECT_EQ(record->entries[0].trashed, fs::path("/home/u/.local/share/Trash/files/a b.txt"));
}

// Each case makes one change to the sample record and states whether the result must still read;
// readable ones must also carry the expected moduleKey, duplicates unless the case says otherwise.
TEST(CleanupRecordJson, ReadingRules)
{
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> change;
        bool readable;
        std::optional<QString> moduleKey = QStringLiteral("duplicates");
    };
    const auto remove = [](const char* key) { return [key](QJsonObject& o) { o.remove(key); }; };
    const auto set = [](const char* key, QJsonValue value) { return [key, value](QJsonObject& o) { o[key] = value; }; };
    // An Undefined value removes the member from the first entry; any other value replaces it.
    const auto setEntry = [](const char* key, QJsonValue value) {
        return [key, value](QJsonObject& o) {
            QJsonArray entries = o["entries"].toArray();
            QJsonObject entry = entries[0].toObject();
            if (value.isUndefined())
                entry.remove(key);
            else
                entry[key] = value;
            entries[0] = entry;
            o["entries"] = entries;
        };
    };
    // A missing or null moduleKey reads as none, but one of another type rejects the record; dates
    // out of any range still read; an id must be a bare UUID in either case, not in braces.
    const Case cases[] = {
        {"as written", [](QJsonObject&) {}, true},
        {"unknown member ignored", set("extra", "x"), true},
        {"moduleKey missing", remove("moduleKey"), true, std::nullopt},
        {"moduleKey null", set("moduleKey", QJsonValue::Null), true, std::nullopt},
        {"moduleKey of another type", set("moduleKey", 3), false},
        {"empty entries", set("entries", QJsonArray()), true},
        {"lower-case id", set("id", "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3"), true},
        {"id missing", remove("id"), false},
        {"id not a UUID", set("id", "not-a-uuid"), false},
        {"id in braces", set("id", "{0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3}"), false},
        {"date missing", remove("date"), false},
        {"date as text", set("date", "2023-03-08"), false},
        {"date far out of range", set("date", 1e300), true},
        {"date far before", set("date", -1e300), true},
        {"module missing", remove("module"), false},
        {"module null", set("module", QJsonValue::Null), false},
        {"itemCount missing", remove("itemCount"), false},
        {"itemCount with a fraction", set("itemCount", 1.5), false},
        {"itemCount as text", set("itemCount", "3"), false},
        {"reclaimedBytes missing", remove("reclaimedBytes"), false},
        {"entries missing", remove("entries"), false},
        {"entries not an array", set("entries", QJsonObject()), false},
        {"entry without trashed", setEntry("trashed", QJsonValue::Undefined), false},
        {"entry original not a URL", setEntry("original", "relative/path"), false},
        {"entry original of another scheme", setEntry("original", "https://example.com/a"), false},
        {"entry original a number", setEntry("original", 7), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject object = recordObject();
        c.change(object);
        const std::optional<CleanupRecord> record = cleanupRecordFromJson(object);
        ASSERT_EQ(record.has_value(), c.readable);
        if (record) {
            EXPECT_EQ(record->moduleKey, c.moduleKey);
        }
    }
    // Values that are not objects never read as a record.
    EXPECT_FALSE(cleanupRecordFromJson(QJsonValue(QJsonArray())));
    EXPECT_FALSE(cleanupRecordFromJson(QJsonValue("text")));
}

// Neither the invalid UTF-8 bytes nor the literal %20 in the file name may change, so encoding
// must escape the name and decoding must not read %20 as a space.
TEST(HistoryFile, RoundTripsRecordsAndPathBytes)
{
    // A file name that is not valid UTF-8 must come back byte for byte.
    const fs::path original("/home/u/bad-\xFF\xFE-name%20.txt");
    const fs::path trashed("/home/u/.local/share/Trash/files/bad-\xFF\xFE-name%20.txt");
    CleanupRecord first = sampleRecord(std::nullopt);
    first.entries = {TrashedEntry(original, trashed)};
    CleanupRecord second = sampleRecord(CleanupRecord::emptyTrashKey());
    second.entries.clear();
    // A date in milliseconds shows that sub-second precision survives the file.
    second.date = QDateTime::fromMSecsSinceEpoch(1234567890123, Qt::UTC);

    const QByteArray bytes = encodeHistory({first, second});
    // Four spaces after a newline show the file is written indented, not compact.
    EXPECT_TRUE(bytes.contains("\n    ")); // pretty-printed
    const std::optional<std::vector<CleanupRecord>> back = decodeHistory(bytes);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].id, first.id);
    EXPECT_EQ((*back)[0].date, first.date);
    EXPECT_EQ((*back)[0].moduleKey, std::nullopt);
    ASSERT_EQ((*back)[0].entries.size(), 1u);
    EXPECT_EQ((*back)[0].entries[0].original.native(), original.native());
    EXPECT_EQ((*back)[0].entries[0].trashed.native(), trashed.native());
    EXPECT_EQ((*back)[1].date, second.date);
    EXPECT_EQ((*back)[1].moduleKey, CleanupRecord::emptyTrashKey());
    EXPECT_TRUE((*back)[1].entries.empty());

    // An empty array is a valid, empty history, distinct from an unreadable one.
    EXPECT_TRUE(decodeHistory("[]").has_value());
    EXPECT_TRUE(decodeHistory("[]")->empty());
    EXPECT_FALSE(decodeHistory("{}"));
    EXPECT_FALSE(decodeHistory("not json"));
    // One element that is not a record rejects the whole file rather than being skipped.
    EXPECT_FALSE(decodeHistory("[" + QJsonDocument(recordObject()).toJson() + ", 3]"));
}

// For zero, one and three records, both encodeHistory and joinHistory over encodeRecord texts must
// give exactly the indented QJsonDocument bytes. The quote and backslash in the path check that
// escaping matches too.
TEST(HistoryFile, RecordTextsMakeTheSameFileAsTheWholeDocument)
{
    // Other versions of the program and other copies read the file the JSON
    // writer made; one put together from kept record texts must be that file.
    CleanupRecord withEntries = sampleRecord(std::nullopt);
    withEntries.entries.emplace_back("/home/u/\"quoted\" \\ name", "/home/u/.local/share/Trash/files/q");
    CleanupRecord empty = sampleRecord(CleanupRecord::emptyTrashKey());
    empty.entries.clear();
    const std::vector<std::vector<CleanupRecord>> histories{
        {}, {withEntries}, {empty}, {withEntries, empty, sampleRecord(CleanupRecord::smartScanKey())}};
    for (const std::vector<CleanupRecord>& records : histories) {
        QJsonArray array;
        for (const CleanupRecord& record : records)
            array.append(toJson(record));
        const QByteArray document = QJsonDocument(array).toJson(QJsonDocument::Indented);
        EXPECT_EQ(encodeHistory(records), document) << records.size();
        std::vector<QByteArray> texts;
        for (const CleanupRecord& record : records)
            texts.push_back(encodeRecord(record));
        EXPECT_EQ(joinHistory(texts), document) << records.size();
    }
}

TEST(HistoryFile, RecordTextsAsTheyStandInTheFile)
{
    CleanupRecord odd = sampleRecord(std::nullopt);
    // Brackets, braces, quotes and a backslash inside a string must not be taken as structure when
    // the file is split.
    odd.module = QStringLiteral("a } ] \" \\ { [ b");
    const std::vector<CleanupRecord> records{odd, sampleRecord(CleanupRecord::emptyTrashKey())};
    const std::optional<std::vector<QByteArray>> written = recordTexts(encodeHistory(records));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, (std::vector<QByteArray>{encodeRecord(records[0]), encodeRecord(records[1])}));

    // Each element's own text comes back with a four-space lead; surrounding whitespace and commas
    // are dropped, but spacing inside an element stays as written.
    const std::optional<std::vector<QByteArray>> compact =
        recordTexts(" [{\"a\": \"}\", \"b\": [{}]} ,{}]\n");
    EXPECT_EQ(compact, (std::vector<QByteArray>{"    {\"a\": \"}\", \"b\": [{}]}", "    {}"}));
    EXPECT_EQ(recordTexts("[]"), std::vector<QByteArray>{});
    // Rejected in turn: no text, a top-level object, a non-object element, an unclosed array, a
    // trailing comma, text after the array, a string left open, and elements with no comma between
    // them.
    for (const char* notRecords : {"", "{}", "[1]", "[{}", "[{},]", "[{}] x", "[{\"a\": \"}]", "[{}{}]"})
        EXPECT_FALSE(recordTexts(notRecords)) << notRecords;
}

// A known key gives the localized title, matched case-sensitively, so "Duplicates" is not known;
// an unknown or missing key falls back to the stored module text.
TEST(CleanupRecord, DisplayNameFollowsTheKey)
{
    const struct {
        std::optional<QString> key;
        QString expected;
    } cases[] = {
        {QStringLiteral("duplicates"), title(ModuleKind::duplicates)},
        {QStringLiteral("smartScan"), S::smartTitle()},
        {QStringLiteral("emptyTrash"), S::trashHistoryLabel()},
        {std::nullopt, QStringLiteral("Stored title")},
        {QStringLiteral("somethingElse"), QStringLiteral("Stored title")},
        {QStringLiteral("Duplicates"), QStringLiteral("Stored title")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.value_or(QStringLiteral("<none>")).toStdString());
        const CleanupRecord record(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), QStringLiteral("Stored title"),
                                   c.key, 1, 1, {});
        EXPECT_EQ(record.displayName(), c.expected);
    }
}

namespace {

// Records written as "a5": id "a", dated day 5; "a?" has no valid date. The
// module tells which list a record came from.
std::vector<CleanupRecord> recordsFrom(const std::string& text, const char* from)
{
    std::vector<CleanupRecord> records;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // A name-based UUID from the letter alone gives the same id to the same letter in either
        // list, which is how the duplicates in the cases arise.
        const QUuid id = QUuid::createUuidV5(QUuid(), QByteArray::fromStdString(word.substr(0, 1)));
        const QDateTime date = word.substr(1) == "?"
            ? QDateTime()
            : QDateTime::fromMSecsSinceEpoch(qint64(std::stoi(word.substr(1))) * 86400000, Qt::UTC);
        // The module holds the list mark and the word, such as "Ha9", so namesOf shows each
        // record's origin and date.
        records.emplace_back(id, date, QString::fromStdString(from + word), std::nullopt, 1, 1, TrashedEntries());
    }
    return records;
}

std::string namesOf(const std::vector<CleanupRecord>& records)
{
    std::string names;
    for (const CleanupRecord& record : records)
        names += (names.empty() ? "" : " ") + record.module.toStdString();
    return names;
}

// Each kept record in turn, before the first record older than it.
void mergeOneByOne(std::vector<CleanupRecord>& records, const std::vector<CleanupRecord>& aside)
{
    // An id already present, from the history or from an earlier kept record, is skipped.
    // Otherwise the record goes before the first strictly older one, so a tie lands after the
    // records of its date, and with no older one at the end.
    for (const CleanupRecord& record : aside) {
        if (std::any_of(records.begin(), records.end(), [&](const CleanupRecord& r) { return r.id == record.id; }))
            continue;
        const auto older = std::find_if(records.begin(), records.end(),
                                        [&](const CleanupRecord& other) { return other.date < record.date; });
        records.insert(older, record);
    }
}

} // namespace

// Traced example: with history a9 b5 c1 and kept d7 e3 f10 g0, f10 goes before a9, d7 before b5,
// e3 before c1, and g0, older than all, at the end. With history a3 b8 c1, d5 goes before a3, the
// first older record, even though b8 follows.
TEST(HistoryFile, KeptAsideRecordsGoInBeforeTheFirstOlderOne)
{
    // "H" marks the history's records, "K" the kept ones.
    const struct {
        const char* history;
        const char* aside;
        const char* expected;
    } cases[] = {
        {"", "", ""},
        {"a9 b5", "", "Ha9 Hb5"},
        {"", "a1 b3 c2", "Kb3 Kc2 Ka1"},
        {"", "a2 b2 c2", "Ka2 Kb2 Kc2"},
        {"a9 b5 c1", "d7 e3 f10 g0", "Kf10 Ha9 Kd7 Hb5 Ke3 Hc1 Kg0"},
        // Held already: stays as the history has it, where it has it.
        {"a9 b5", "b8 c6", "Ha9 Kc6 Hb5"},
        {"a9 b5", "a9 b5", "Ha9 Hb5"},
        // Kept twice: the first one counts.
        {"a9", "c6 c8 c3", "Ha9 Kc6"},
        // The history's own doubles stay.
        {"a9 a5", "b7", "Ha9 Kb7 Ha5"},
        // One of the same date goes after it.
        {"a5 b5 c4", "d5", "Ha5 Hb5 Kd5 Hc4"},
        {"a5", "b5 c5", "Ha5 Kb5 Kc5"},
        // Several bound for one place: newest first, equal ones as kept.
        {"a5", "b1 c9 d3 e9", "Kc9 Ke9 Ha5 Kd3 Kb1"},
        {"a5 b2", "c4 d3 e4 f3", "Ha5 Kc4 Ke4 Kd3 Kf3 Hb2"},
        // A clock set back: the history out of order.
        {"a3 b8 c1", "d5", "Kd5 Ha3 Hb8 Hc1"},
        {"a3 b8 c1", "d2", "Ha3 Hb8 Kd2 Hc1"},
        {"a3 b8 c1", "d9 e4", "Kd9 Ke4 Ha3 Hb8 Hc1"},
        {"a3 b8 c1 d0", "e1 f2", "Ha3 Hb8 Kf2 Hc1 Ke1 Hd0"},
        // Dates that are not valid count as older than any.
        {"a? b5", "c3 d?", "Kc3 Ha? Hb5 Kd?"},
        {"a5 b?", "c?", "Ha5 Hb? Kc?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.history) + " + " + c.aside);
        std::vector<CleanupRecord> records = recordsFrom(c.history, "H");
        // The same input must give the same order from mergeKeptAside and from the reference, and
        // a second merge of the same kept records must change nothing, since every id is then held
        // already.
        mergeKeptAside(records, recordsFrom(c.aside, "K"));
        EXPECT_EQ(namesOf(records), c.expected);
        std::vector<CleanupRecord> oneByOne = recordsFrom(c.history, "H");
        mergeOneByOne(oneByOne, recordsFrom(c.aside, "K"));
        EXPECT_EQ(namesOf(oneByOne), c.expected);
        // Taking the same records in again changes nothing.
        const std::string once = namesOf(records);
        mergeKeptAside(records, recordsFrom(c.aside, "K"));
        EXPECT_EQ(namesOf(records), once);
    }

    // Any lists, in any order, with doubles and ties: the same order as one
    // record at a time.
    std::mt19937 random(41);
    // Twelve letters make repeated ids common, dates 0 to 7 make ties common, and 1 date in 16 is
    // invalid, so the random rounds reach the duplicate, tie and out-of-order cases far more often
    // than varied data would.
    for (int round = 0; round < 3000; ++round) {
        const auto someRecords = [&](int most) {
            std::string text;
            const int count = int(random() % unsigned(most + 1));
            for (int i = 0; i < count; ++i) {
                text += char('a' + random() % 12);
                text += random() % 16 == 0 ? std::string("?") : std::to_string(random() % 8);
                text += ' ';
            }
            return text;
        };
        const std::string history = someRecords(10);
        const std::string aside = someRecords(8);
        SCOPED_TRACE(history + "+ " + aside);
        std::vector<CleanupRecord> records = recordsFrom(history, "H");
        std::vector<CleanupRecord> expected = records;
        mergeKeptAside(records, recordsFrom(aside, "K"));
        mergeOneByOne(expected, recordsFrom(aside, "K"));
        ASSERT_EQ(namesOf(records), namesOf(expected));
    }
}
