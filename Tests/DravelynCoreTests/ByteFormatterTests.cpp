/*
 * Checks ByteFormatter's two outputs, string for file sizes and memory for memory sizes, against
 * one golden table of counts, under an English and a Spanish ICU default region. It also checks
 * the zero word across several locales, and that worker threads produce the same texts.
 * ScopedIcuLocale changes ICU's process-wide default for one scope and puts the previous default
 * back on destruction, so no test leaves its region behind for later tests. Each test has to set
 * the region before calling ByteFormatter, because the expected digits and words depend on it.
 */
#include "DravelynCore/Scanning/ByteFormatter.h"

#include <gtest/gtest.h>

#include <QFuture>
#include <QtConcurrent>

#include <unicode/locid.h>

#include <limits>

using namespace dravelyn;

namespace {

// Sets ICU's default locale (the system region) for one scope.
class ScopedIcuLocale {
public:
    // The current default is saved before it is replaced, so the destructor restores the earlier
    // region even if setting the new one failed.
    explicit ScopedIcuLocale(const char* id) : m_saved(icu::Locale::getDefault())
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(id), status);
        EXPECT_TRUE(U_SUCCESS(status)) << id;
    }
    ~ScopedIcuLocale()
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(m_saved, status);
    }
    // Copying is deleted, so each region change is undone exactly once.
    ScopedIcuLocale(const ScopedIcuLocale&) = delete;
    ScopedIcuLocale& operator=(const ScopedIcuLocale&) = delete;

private:
    icu::Locale m_saved;
};

// One byte count with its expected file and memory texts in each of the two regions.
struct Golden {
    qint64 count;
    const char* fileEn;
    const char* memoryEn;
    const char* fileEs;
    const char* memoryEs;
};

// The extreme values check that the largest and smallest counts still format without wrapping
// around.
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
constexpr qint64 int64Min = std::numeric_limits<qint64>::min();

// File sizes count in 1,000s, memory in 1,024s; rounding is half up.
const Golden goldenTable[] = {
    {0, "Zero KB", "Zero KB", "Cero KB", "Cero KB"},
    {1, "1 byte", "1 byte", "1 byte", "1 byte"},
    {2, "2 bytes", "2 bytes", "2 bytes", "2 bytes"},
    {999, "999 bytes", "999 bytes", "999 bytes", "999 bytes"},
    {1000, "1 KB", "1 KB", "1 KB", "1 KB"},
    {1023, "1 KB", "1 KB", "1 KB", "1 KB"},
    {1500, "2 KB", "1 KB", "2 KB", "1 KB"},
    {999'499, "999 KB", "976 KB", "999 KB", "976 KB"},
    {999'500, "1 MB", "976 KB", "1 MB", "976 KB"},
    {1'023'487, "1 MB", "999 KB", "1 MB", "999 KB"},
    {1'023'488, "1 MB", "1 MB", "1 MB", "1 MB"},
    {1'048'576, "1 MB", "1 MB", "1 MB", "1 MB"},
    {1'150'000, "1.2 MB", "1.1 MB", "1,2 MB", "1,1 MB"},
    {1'234'567, "1.2 MB", "1.2 MB", "1,2 MB", "1,2 MB"},
    {1'250'000, "1.3 MB", "1.2 MB", "1,3 MB", "1,2 MB"},
    {999'949'999, "999.9 MB", "953.6 MB", "999,9 MB", "953,6 MB"},
    {999'950'000, "1 GB", "953.6 MB", "1 GB", "953,6 MB"},
    {1'000'000'000, "1 GB", "953.7 MB", "1 GB", "953,7 MB"},
    {1'073'741'824, "1.07 GB", "1 GB", "1,07 GB", "1 GB"},
    {1'234'567'890, "1.23 GB", "1.15 GB", "1,23 GB", "1,15 GB"},
    {1'500'000'000, "1.5 GB", "1.4 GB", "1,5 GB", "1,4 GB"},
    {999'995'000'000, "1 TB", "931.32 GB", "1 TB", "931,32 GB"},
    {1'000'000'000'000, "1 TB", "931.32 GB", "1 TB", "931,32 GB"},
    // Past TB the units go on, so no figure reaches 1,000 of a unit.
    {999'994'999'999'999, "999.99 TB", "909.49 TB", "999,99 TB", "909,49 TB"},
    {999'995'000'000'000, "1 PB", "909.49 TB", "1 PB", "909,49 TB"},
    {1'000'000'000'000'000, "1 PB", "909.49 TB", "1 PB", "909,49 TB"},
    {1'125'899'906'842'624, "1.13 PB", "1 PB", "1,13 PB", "1 PB"},
    {1'234'567'890'123'456, "1.23 PB", "1.1 PB", "1,23 PB", "1,1 PB"},
    {12'345'670'000'000'000, "12.35 PB", "10.97 PB", "12,35 PB", "10,97 PB"},
    {999'995'000'000'000'000, "1 EB", "888.17 PB", "1 EB", "888,17 PB"},
    {1'152'921'504'606'846'976, "1.15 EB", "1 EB", "1,15 EB", "1 EB"},
    {int64Max, "9.22 EB", "8 EB", "9,22 EB", "8 EB"},
    {-1, "-1 byte", "-1 byte", "-1 byte", "-1 byte"},
    {-1'500'000, "-1.5 MB", "-1.4 MB", "-1,5 MB", "-1,4 MB"},
    {-1'234'567'890'123'456, "-1.23 PB", "-1.1 PB", "-1,23 PB", "-1,1 PB"},
    {int64Min, "-9.22 EB", "-8 EB", "-9,22 EB", "-8 EB"},
};

} // namespace

// For example, 1,500 as a file size is 1.5 KB, which rounds half up to "2 KB"; as memory it is
// 1500 / 1024 ≈ 1.46, giving "1 KB". 999,500 is 999.5 KB, which rounds up to 1,000 and shows as "1
// MB".
TEST(ByteFormatter, GoldenTableInEnglishRegion)
{
    ScopedIcuLocale region("en_US");
    for (const Golden& row : goldenTable) {
        EXPECT_EQ(ByteFormatter::string(row.count), QString::fromUtf8(row.fileEn)) << row.count;
        EXPECT_EQ(ByteFormatter::memory(row.count), QString::fromUtf8(row.memoryEn)) << row.count;
    }
}

// The Spanish region changes the decimal separator to a comma and the zero word to "Cero"; the
// figures match the English rows.
TEST(ByteFormatter, GoldenTableInSpanishRegion)
{
    ScopedIcuLocale region("es_ES");
    for (const Golden& row : goldenTable) {
        EXPECT_EQ(ByteFormatter::string(row.count), QString::fromUtf8(row.fileEs)) << row.count;
        EXPECT_EQ(ByteFormatter::memory(row.count), QString::fromUtf8(row.memoryEs)) << row.count;
    }
}

TEST(ByteFormatter, ZeroWordFollowsTheSystemLanguage)
{
    struct Case {
        const char* locale;
        const char* text;
    };
    // Like the digits, the word follows the system's locale; languages other
    // than the two of the interface read the English word.
    const Case cases[] = {
        {"en_US", "Zero KB"}, {"en_GB", "Zero KB"}, {"es_ES", "Cero KB"},
        {"es_MX", "Cero KB"}, {"es", "Cero KB"},    {"de_DE", "Zero KB"},
    };
    // The region is set inside the loop, so each case's locale is undone before the next case
    // begins.
    for (const Case& c : cases) {
        ScopedIcuLocale region(c.locale);
        EXPECT_EQ(ByteFormatter::string(0), QString::fromUtf8(c.text)) << c.locale;
        EXPECT_EQ(ByteFormatter::memory(0), QString::fromUtf8(c.text)) << c.locale;
    }
}

TEST(ByteFormatter, SameTextsOnWorkerThreads)
{
    // The ICU default is process-wide and is set before the workers start, so all eight concurrent
    // jobs are expected to produce the Spanish texts.
    ScopedIcuLocale region("es_ES");
    QStringList expected;
    for (const Golden& row : goldenTable)
        expected << QString::fromUtf8(row.fileEs) << QString::fromUtf8(row.memoryEs);

    QList<QFuture<QStringList>> jobs;
    for (int i = 0; i < 8; ++i) {
        jobs << QtConcurrent::run([] {
            QStringList texts;
            for (const Golden& row : goldenTable)
                texts << ByteFormatter::string(row.count) << ByteFormatter::memory(row.count);
            return texts;
        });
    }
    // result() blocks until its job finishes, so every job is compared against the list built on
    // the test thread.
    for (QFuture<QStringList>& job : jobs)
        EXPECT_EQ(job.result(), expected);
}
