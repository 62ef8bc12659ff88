// The in-window confirmation: flag handling, click capture and card layout.

#include "Theme.h"
#include "WidgetClick.h"

#include <DravelynCore/Strings.h>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

using namespace dravelyn;
using dravelyn::test::clickInWindow;

namespace {

struct Screen {
    QWidget window;
    QPushButton* beneath;
    // The flag the overlay follows: setting it true shows the card, and every dismissal or
    // confirmation the tests check shows up as value() turning false.
    PresentedFlag flag;
    BrandConfirm* confirm;
    int beneathClicks = 0;
    int confirmed = 0;
    // The flag's value read inside each run of the action, so a test can tell whether the flag was
    // cleared before or after the action ran.
    std::vector<bool> flagWhenConfirmed;

    // The default message is also what the accessibility test expects as the card's description.
    explicit Screen(QSize size = QSize(900, 600), const QString& message = QStringLiteral("Move 3 items to the Trash?"))
    {
        window.resize(size);
        beneath = new QPushButton(QStringLiteral("Beneath"), &window);
        // The button fills the whole window, so any click the overlay does not capture lands on it
        // and is counted; a click at (450, 300) in the default 900 by 600 window hits it.
        beneath->setGeometry(0, 0, size.width(), size.height());
        QObject::connect(beneath, &QPushButton::clicked, [this] { ++beneathClicks; });
        // The action lambda captures this, so it counts into this Screen and reads this Screen's
        // flag.
        confirm = brandConfirm(&window, &flag, QStringLiteral("Clean up?"), message, QStringLiteral("Clean up"),
                               [this] {
                                   ++confirmed;
                                   flagWhenConfirmed.push_back(flag.value());
                               });
        // Shown so that isVisible() and the clicks sent through the window reflect what a user
        // would meet.
        window.show();
    }

    // clickInWindow takes points in window coordinates, so a child's centre is mapped from the
    // child's own coordinates into the window's.
    QPoint centreOf(QWidget* w) const { return w->mapTo(&window, w->rect().center()); }
};

} // namespace

TEST(BrandConfirm, HiddenWhileTheFlagIsFalseAndTheScreenAnswers)
{
    Screen s;
    EXPECT_FALSE(s.confirm->isVisible());
    // With the flag false the overlay is hidden, so the centre click reaches the button beneath.
    clickInWindow(&s.window, QPoint(450, 300));
    EXPECT_EQ(s.beneathClicks, 1);
}

TEST(BrandConfirm, DimmerSwallowsClicksAndDismisses)
{
    Screen s;
    s.flag.set(true);
    ASSERT_TRUE(s.confirm->isVisible());
    // The overlay covers the whole window; this is what lets the dimmer take clicks anywhere
    // outside the card.
    EXPECT_EQ(s.confirm->geometry(), s.window.rect());

    // Two corners and the top middle, all outside a 400-wide card centred in a 900-wide window;
    // the flag is set again before each click because each click clears it.
    for (QPoint p : {QPoint(10, 10), QPoint(890, 590), QPoint(450, 20)}) {
        s.flag.set(true);
        clickInWindow(&s.window, p);
        EXPECT_FALSE(s.flag.value()) << "a click on the dimmer closes the card";
        EXPECT_FALSE(s.confirm->isVisible());
    }
    EXPECT_EQ(s.beneathClicks, 0) << "the screen beneath gets none of those clicks";
    EXPECT_EQ(s.confirmed, 0);
}

TEST(BrandConfirm, ClickOnTheCardOutsideItsButtonsDoesNothing)
{
    Screen s;
    s.flag.set(true);
    const QRect card = s.confirm->card()->geometry();
    // Eight pixels in from the card's corner, and then on a label, neither point is on a button.
    clickInWindow(&s.window, card.topLeft() + QPoint(8, 8));
    clickInWindow(&s.window, s.centreOf(s.confirm->card()->findChildren<QLabel*>().front()));
    EXPECT_TRUE(s.flag.value());
    EXPECT_EQ(s.confirmed, 0);
    EXPECT_EQ(s.beneathClicks, 0);
}

TEST(BrandConfirm, CancelClearsTheFlagWithoutConfirming)
{
    Screen s;
    s.flag.set(true);
    EXPECT_EQ(s.confirm->cancelButton()->text(), S::actionCancel());
    clickInWindow(&s.window, s.centreOf(s.confirm->cancelButton()));
    EXPECT_FALSE(s.flag.value());
    EXPECT_EQ(s.confirmed, 0);
    EXPECT_EQ(s.beneathClicks, 0);
}

TEST(BrandConfirm, ConfirmClearsTheFlagBeforeTheActionRuns)
{
    Screen s;
    s.flag.set(true);
    EXPECT_EQ(s.confirm->confirmButton()->text(), QStringLiteral("Clean up"));
    // Clicking through the window checks that the card passes a button click on rather than
    // swallowing it as the dimmer does.
    clickInWindow(&s.window, s.centreOf(s.confirm->confirmButton()));
    EXPECT_EQ(s.confirmed, 1);
    ASSERT_EQ(s.flagWhenConfirmed.size(), 1u);
    // The flag was already false while the action ran.
    EXPECT_FALSE(s.flagWhenConfirmed[0]);
    EXPECT_FALSE(s.flag.value());
    EXPECT_FALSE(s.confirm->isVisible());
    EXPECT_EQ(s.beneathClicks, 0);
}

TEST(BrandConfirm, AnActionThatAsksAgainShowsTheConfirmationAnew)
{
    Screen s;
    int steps = 0;
    // This replaces the action given to brandConfirm, so confirmed stays 0 and only steps counts
    // here.
    s.confirm->setOnConfirm([&] {
        ++steps;
        if (steps == 1)
            s.flag.set(true);   // chain a second question
    });
    s.flag.set(true);
    s.confirm->confirmButton()->click();
    EXPECT_EQ(steps, 1);
    // Because the flag is cleared before the action runs, the action's own set(true) is the last
    // word and the card stays up.
    EXPECT_TRUE(s.flag.value());
    EXPECT_TRUE(s.confirm->isVisible());
    s.confirm->confirmButton()->click();
    EXPECT_EQ(steps, 2);
    EXPECT_FALSE(s.flag.value());
    EXPECT_FALSE(s.confirm->isVisible());
}

TEST(BrandConfirm, CallerClearingTheFlagRemovesTheOverlay)
{
    Screen s;
    s.flag.set(true);
    // Clearing the flag from outside hides the overlay without running the action.
    s.flag.set(false);
    EXPECT_FALSE(s.confirm->isVisible());
    EXPECT_EQ(s.confirmed, 0);
    clickInWindow(&s.window, QPoint(450, 300));
    EXPECT_EQ(s.beneathClicks, 1);
}

TEST(BrandConfirm, CardWidthAndWrapping)
{
    {
        Screen s;
        s.flag.set(true);
        const QRect card = s.confirm->card()->geometry();
        // In a 900-wide window the card keeps its width of 400; the narrow case below shows a
        // 300-wide window gives a 300-wide card.
        EXPECT_EQ(card.width(), 400);
        EXPECT_EQ(card.center().x(), s.window.rect().center().x());
        const int shortHeight = card.height();

        s.confirm->setMessage(QString(QStringLiteral("A long explanation that keeps going. ")).repeated(12));
        const QRect tall = s.confirm->card()->geometry();
        EXPECT_EQ(tall.width(), 400) << "a long message never widens the card";
        EXPECT_GT(tall.height(), shortHeight + 30) << "it wraps and makes the card taller";
        const auto labels = s.confirm->card()->findChildren<QLabel*>();
        for (QLabel* label : labels) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_LE(label->width(), 352);
        }
        // Every label stays within 352 pixels, and the last label takes all of that width.
        EXPECT_EQ(labels.back()->width(), 352);
    }
    {
        Screen narrow(QSize(300, 500));
        narrow.flag.set(true);
        EXPECT_EQ(narrow.confirm->card()->width(), 300) << "takes the width offered up to 400";
    }
}

TEST(BrandConfirm, FollowsTheScreenSize)
{
    Screen s;
    s.flag.set(true);
    s.window.resize(1200, 800);
    // The overlay follows the window's new size, and the card stays centred in it.
    EXPECT_EQ(s.confirm->geometry(), QRect(0, 0, 1200, 800));
    EXPECT_EQ(s.confirm->card()->geometry().center(), QRect(0, 0, 1200, 800).center());
}

// A reader meets the card as a modal dialog named by its title and described
// by its message, with the focus on Cancel inside it; Escape does not answer
// it.
TEST(BrandConfirm, AReaderMeetsADialogNamedByItsTitle)
{
    Screen s;
    // Without an active window no widget reports focus, so the Cancel focus check below could not
    // pass.
    QApplication::setActiveWindow(&s.window);
    s.flag.set(true);
    QCoreApplication::processEvents();
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(s.confirm->card());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->role(), QAccessible::Dialog);
    EXPECT_EQ(card->text(QAccessible::Name), QStringLiteral("Clean up?"));
    EXPECT_EQ(card->text(QAccessible::Description), QStringLiteral("Move 3 items to the Trash?"));
    EXPECT_TRUE(card->state().modal);

    ASSERT_TRUE(s.confirm->cancelButton()->hasFocus());
    QAccessibleInterface* cancel = QAccessible::queryAccessibleInterface(s.confirm->cancelButton());
    ASSERT_NE(cancel->parent(), nullptr);
    EXPECT_EQ(cancel->parent()->object(), s.confirm->card());

    // A question asked again with other words says them.
    s.confirm->setTitle(QStringLiteral("Empty the Trash?"));
    s.confirm->setMessage(QStringLiteral("11 items will be deleted."));
    // The interface fetched before the change reports the new title and message.
    EXPECT_EQ(card->text(QAccessible::Name), QStringLiteral("Empty the Trash?"));
    EXPECT_EQ(card->text(QAccessible::Description), QStringLiteral("11 items will be deleted."));

    // Escape leaves the question up whichever button has the focus (Return
    // presses the focused one, as the keyboard tests show).
    for (QPushButton* button : {s.confirm->cancelButton(), s.confirm->confirmButton()}) {
        button->setFocus(Qt::OtherFocusReason);
        // The key events go straight to the focused button, so Escape meets each button itself.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(button, &press);
        QApplication::sendEvent(button, &release);
        QCoreApplication::processEvents();
    }
    // After Escape on both buttons the question is still up and nothing was confirmed.
    EXPECT_TRUE(s.flag.value());
    EXPECT_EQ(s.confirmed, 0);
}
