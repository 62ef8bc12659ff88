// The program's stored settings.

#include "TestSupport.h"

#include "DravelynPlatform/Defaults.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QStringList>

namespace dravelyn {
namespace {

QString settingsFile(const test::FixtureDir& dir)
{
    return QString::fromStdString((dir / "settings.ini").string());
}

TEST(Defaults, IntegersReadBackOrCountAsZero)
{
    test::FixtureDir dir;
    Defaults defaults(settingsFile(dir));
    struct Case {
        QString stored;
        qint64 expected;
    };
    const Case cases[] = {
        {QStringLiteral("1"), 1},   {QStringLiteral("-3"), -3}, {QStringLiteral(" 42 "), 42},
        {QStringLiteral("abc"), 0}, {QStringLiteral("1.5"), 0}, {QString(), 0},
    };
    // Each case overwrites the same key as a string and reads it back as an integer. Surrounding
    // spaces are tolerated (" 42 " gives 42), but letters, a fraction or an empty string read 0.
    for (const Case& c : cases) {
        defaults.setString(QStringLiteral("k"), c.stored);
        EXPECT_EQ(defaults.integer(QStringLiteral("k")), c.expected) << c.stored.toStdString();
    }
    EXPECT_EQ(defaults.integer(QStringLiteral("missing")), 0);
    // A missing key also reads 0, so contains is the way to tell it from a stored zero.
    EXPECT_FALSE(defaults.contains(QStringLiteral("missing")));
}

TEST(Defaults, ValuesSurviveANewStoreOnTheSameFile)
{
    test::FixtureDir dir;
    const QDateTime when = QDateTime::fromString(QStringLiteral("2024-05-06T07:08:09.123Z"), Qt::ISODateWithMs);
    {
        // The inner block destroys the first store before reopening, so the values must have
        // reached the settings file, not just memory.
        Defaults defaults(settingsFile(dir));
        defaults.setInteger(QStringLiteral("consentAcceptedVersion"), 1);
        defaults.setDate(QStringLiteral("consentAcceptedDate"), when);
    }
    Defaults reopened(settingsFile(dir));
    EXPECT_EQ(reopened.integer(QStringLiteral("consentAcceptedVersion")), 1);
    ASSERT_TRUE(reopened.date(QStringLiteral("consentAcceptedDate")).has_value());
    // The millisecond-precision UTC time must survive the round trip. Text that is not a date
    // gives an empty optional rather than an invalid date.
    EXPECT_EQ(*reopened.date(QStringLiteral("consentAcceptedDate")), when);
    reopened.setString(QStringLiteral("notADate"), QStringLiteral("yesterday"));
    EXPECT_FALSE(reopened.date(QStringLiteral("notADate")).has_value());
}

TEST(Defaults, EveryWriteIsSignalledAndTheStandardStoreCanBeReplaced)
{
    test::FixtureDir dir;
    Defaults defaults(settingsFile(dir));
    QStringList keys;
    QObject::connect(&defaults, &Defaults::changed, [&](const QString& key) { keys << key; });
    defaults.setInteger(QStringLiteral("a"), 1);
    defaults.setString(QStringLiteral("b"), QStringLiteral("x"));
    defaults.remove(QStringLiteral("a"));
    // changed fires once per write, removal included, carrying the key, in call order.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")}));

    Defaults& user = Defaults::standard();
    Defaults::setStandard(&defaults);
    EXPECT_EQ(&Defaults::standard(), &defaults);
    // standard() returns the replacement while one is set. Passing nullptr brings back the very
    // same user store object as before.
    Defaults::setStandard(nullptr);
    EXPECT_EQ(&Defaults::standard(), &user);
}

} // namespace
} // namespace dravelyn
