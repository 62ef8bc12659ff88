/*
 * Checks that DateText formats through ICU's default locale. The same moment gives region-specific
 * abbreviated and short dates, a time part is appended only when a time style is passed, and an
 * invalid moment or two none styles give empty text. RegionScope sets the locale for one case and
 * restores the earlier one when destroyed.
 */
#include "DravelynPlatform/DateText.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

using namespace dravelyn;
using Style = DateText::Style;

namespace {

// Sets ICU's default locale for one test and puts the previous one back.
class RegionScope {
public:
    explicit RegionScope(const char* name) : m_previous(icu::Locale::getDefault())
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    ~RegionScope()
    {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(m_previous, status);
    }

private:
    icu::Locale m_previous;
};

// Noon UTC, so that the day is the same in every time zone a machine may have.
const QDateTime kMarch5 = QDateTime(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC);

TEST(DateText, FollowsTheRegion)
{
    struct Case {
        const char* region;
        Style date;
        QString expected;
    } cases[] = {
        {"en_US", Style::abbreviated, QStringLiteral("Mar 5, 2024")},
        {"es_ES", Style::abbreviated, QStringLiteral("5 mar 2024")},
        {"en_US", Style::shortened, QStringLiteral("3/5/24")},
        {"es_ES", Style::shortened, QStringLiteral("5/3/24")},
    };
    for (const Case& c : cases) {
        RegionScope region(c.region);
        EXPECT_EQ(DateText::format(kMarch5, c.date), c.expected) << c.region;
    }
}

TEST(DateText, TimeIsAddedOnlyWhenAsked)
{
    RegionScope region("en_US");
    const QString dateOnly = DateText::abbreviatedDate(kMarch5);
    // In en_US the date-only text is the "Mar 5, 2024" form. Passing a time style must append a
    // longer part, containing ':', after that same prefix.
    const QString withTime = DateText::format(kMarch5, Style::abbreviated, Style::shortened);
    EXPECT_TRUE(withTime.startsWith(dateOnly)) << withTime.toStdString();
    EXPECT_GT(withTime.size(), dateOnly.size());
    EXPECT_TRUE(withTime.contains(QLatin1Char(':')));
}

TEST(DateText, NothingToWrite)
{
    EXPECT_TRUE(DateText::format(QDateTime(), Style::abbreviated).isEmpty());
    // Either an invalid QDateTime or none for both styles is enough to give empty text.
    EXPECT_TRUE(DateText::format(kMarch5, Style::none, Style::none).isEmpty());
}

} // namespace
