// The first-run consent gate and the acceptance record.

#include "ShellTestSupport.h"

#include "BrandLogo.h"
#include "ConsentView.h"
#include "ContentView.h"
#include "StatsModel.h"
#include "Theme.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QListWidget>
#include <QCoreApplication>

namespace dravelyn {
namespace {

// Tests that a ContentView shows the consent screen instead of its sidebar until the settings hold
// a consent version the view accepts. They also check that Accept works only once the agree toggle
// is on, and that accepting records the version and a UTC date. Accepting switches every open
// window to the main interface, and the main interface's duties start only when it appears. Each
// test gets its own ScopedDefaults, which the tests write to before making views, and a StatsModel
// whose sampler returns an empty SystemStats.
class ConsentTest : public ::testing::Test {
protected:
    test::ScopedDefaults defaults;
    StatsModel stats{[] { return SystemStats{}; }};
};

TEST_F(ConsentTest, GateFollowsTheStoredVersion)
{
    struct Case {
        std::optional<QString> stored; // raw text in the settings file
        bool consent;
    };
    // Missing, zero, negative and unparsable values all keep the gate; "1" and "7" both pass, so a
    // version above 1 counts as accepted too.
    const Case cases[] = {
        {std::nullopt, true},
        {QStringLiteral("0"), true},
        {QStringLiteral("-4"), true},
        {QStringLiteral("garbage"), true},
        {QStringLiteral("1"), false},
        {QStringLiteral("7"), false},
    };
    for (const Case& c : cases) {
        // Removing the key first keeps a value written in an earlier round from leaking into the
        // missing case.
        defaults->remove(AppConsent::versionKey);
        if (c.stored)
            defaults->setString(AppConsent::versionKey, *c.stored);
        ContentView view(stats, nullptr);
        EXPECT_EQ(view.showsConsent(), c.consent) << (c.stored ? c.stored->toStdString() : "missing");
        // No sidebar behind the consent screen.
        EXPECT_EQ(view.sidebar() == nullptr, c.consent);
    }
}

TEST_F(ConsentTest, AcceptIsInactiveUntilAgreed)
{
    int accepted = 0;
    ConsentView view([&] { ++accepted; });
    view.resize(940, 620);
    view.show();
    QCoreApplication::processEvents();
    BrandButton* accept = view.acceptButton();

    // Clicking a disabled Accept must neither run the callback nor write the version key.
    EXPECT_FALSE(accept->isEnabled());
    accept->click();
    EXPECT_EQ(accepted, 0);
    EXPECT_FALSE(defaults->contains(AppConsent::versionKey));

    // Two clicks on the toggle show that Accept follows it both ways, not just on.
    view.agreeToggle()->click();
    EXPECT_TRUE(accept->isEnabled());
    view.agreeToggle()->click();
    EXPECT_FALSE(accept->isEnabled());
}

TEST_F(ConsentTest, AcceptingSwitchesEveryWindowAndRecordsTheTerms)
{
    // Both windows exist before anyone accepts, so the second check shows a view already on screen
    // switching, not one built after the fact.
    ContentView first(stats, nullptr);
    ContentView second(stats, nullptr);
    for (ContentView* view : {&first, &second}) {
        view->resize(940, 620);
        view->show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(view->showsConsent());
    }
    // Nothing of the main interface runs before consent.
    EXPECT_EQ(stats.timer(), nullptr);

    int appearedFirst = 0;
    int appearedSecond = 0;
    QObject::connect(&first, &ContentView::mainInterfaceAppeared, [&] { ++appearedFirst; });
    QObject::connect(&second, &ContentView::mainInterfaceAppeared, [&] { ++appearedSecond; });
    // The one-millisecond margins on each side keep the stored date's check from failing on clock
    // resolution.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);

    // Only the second window is accepted, yet both must leave the consent screen and each must
    // report the main interface exactly once.
    second.consentView()->agreeToggle()->click();
    second.consentView()->acceptButton()->click();

    EXPECT_EQ(defaults->integer(AppConsent::versionKey), 1);
    const std::optional<QDateTime> date = defaults->date(AppConsent::dateKey);
    ASSERT_TRUE(date.has_value());
    EXPECT_GE(*date, before);
    EXPECT_LE(*date, QDateTime::currentDateTimeUtc().addMSecs(1));

    for (ContentView* view : {&first, &second}) {
        EXPECT_FALSE(view->showsConsent());
        ASSERT_NE(view->sidebar(), nullptr);
        EXPECT_EQ(view->selection(), Screen::smartScan());
    }
    EXPECT_EQ(appearedFirst, 1);
    EXPECT_EQ(appearedSecond, 1);
    // The stats timer is made only when a main interface appears, so its presence proves the
    // duties ran.
    EXPECT_NE(stats.timer(), nullptr);

    // The retired consent screens go away safely once control returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A window opened later shows the main interface at once.
    ContentView third(stats, nullptr);
    EXPECT_FALSE(third.showsConsent());
}

TEST_F(ConsentTest, DutiesRunWhenTheMainInterfaceIsShown)
{
    // Consent is stored up front, so this view skips the gate and only showing it should emit
    // mainInterfaceAppeared.
    defaults->setInteger(AppConsent::versionKey, 1);
    ContentView view(stats, nullptr);
    int appeared = 0;
    QObject::connect(&view, &ContentView::mainInterfaceAppeared, [&] { ++appeared; });
    EXPECT_EQ(appeared, 0); // not shown yet
    EXPECT_EQ(stats.timer(), nullptr);
    view.resize(940, 620);
    view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(appeared, 1);
    ASSERT_NE(stats.timer(), nullptr);
    // The sampling timer runs every 3000 ms once started.
    EXPECT_EQ(stats.timer()->interval(), 3000);
}

} // namespace
} // namespace dravelyn
