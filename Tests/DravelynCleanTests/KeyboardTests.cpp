// Using the program with the keyboard alone: Return presses the focused
// button, focus shows as a gold ring, the in-window confirmation keeps the
// focus in its card, and the consent screen's Tab order follows the eye.

#include "ShellTestSupport.h"
#include "WidgetClick.h"

#include "BrandCheckBox.h"
#include "ConsentView.h"
#include "ConsentView.h"
#include "ContentView.h"
#include "LinkButton.h"
#include "StatsModel.h"
#include "Theme.h"

#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace dravelyn {
namespace {

// A window made active, so that focus is real focus.
void activate(QWidget* window)
{
    // Showing the window is not enough for focus; the helper waits until the window is reported
    // active, and an ASSERT failing here returns only from this helper, not from the test.
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// Whether the picture holds the ring's gold within `area`.
bool hasRingGold(const QImage& image, const QRect& area)
{
    // A pixel matches when it is nearly opaque (alpha above 230) and every channel is within 23 of
    // the ring colour: off by 23 in each channel still matches, off by 24 in any one does not.
    const QColor gold = FocusRing::color();
    // The scan is clamped to the image, so a band hanging past an edge is searched only where it
    // overlaps; a band wholly outside, or an empty one, gives false.
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 230 && std::abs(c.red() - gold.red()) < 24 && std::abs(c.green() - gold.green()) < 24
                && std::abs(c.blue() - gold.blue()) < 24)
                return true;
        }
    return false;
}

// The band just outside a widget, where its ring is drawn.
QRect ringBand(const QWidget* widget)
{
    // geometry() is in the parent's coordinates, which match the grabbed window's only for widgets
    // laid out directly in it.
    const QRect g = widget->geometry();
    // The band starts on the row below the widget's last row and is 4 rows tall: a widget at y 10
    // with height 30 has bottom() 39, so the band covers rows 40 to 43.
    return QRect(g.left(), g.bottom() + 1, g.width(), 4);
}

TEST(Keyboard, ReturnAndEnterPressTheFocusedButtonAsSpaceDoes)
{
    QWidget window;
    window.setPalette(brandPalette());
    window.setAutoFillBackground(true);
    auto* row = new QHBoxLayout(&window);
    auto* gold = new BrandButton(QStringLiteral("Gold"), GoldButtonStyle{});
    auto* ghost = new BrandButton(QStringLiteral("Ghost"), GhostButtonStyle{Brand::ink()});
    auto* danger = new BrandButton(QStringLiteral("Danger"), DangerButtonStyle{});
    auto* link = new LinkButton(QStringLiteral("Link"));
    auto* check = new BrandCheckBox(QStringLiteral("Check"));
    auto* off = new BrandButton(QStringLiteral("Off"), GoldButtonStyle{});
    off->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{gold, ghost, danger, link, check, off})
        row->addWidget(w);
    activate(&window);

    // The check box is in the loop, so each press also toggles it; the disabled button is left out
    // and tried after the loop.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{gold, ghost, danger, link, check}) {
        SCOPED_TRACE(button->text().toStdString());
        button->setFocus(Qt::TabFocusReason);
        // Stops here if focus did not land, since the typed keys would then go elsewhere and the
        // counts would mean nothing.
        ASSERT_EQ(QApplication::focusWidget(), button);
        // A spy per button, so each count starts at zero for that button.
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        // Keys go to whatever has the focus.
        test::typeKey(Qt::Key_Return);
        test::typeKey(Qt::Key_Enter, Qt::KeypadModifier);
        test::typeKey(Qt::Key_Space);
        // Return, keypad Enter and Space each give one click, hence 3.
        EXPECT_EQ(clicked.count(), 3);
        // With a modifier, Return is someone else's shortcut.
        test::typeKey(Qt::Key_Return, Qt::ControlModifier);
        EXPECT_EQ(clicked.count(), 3);
    }
    // The box started clear and was clicked three times in the loop, so it ends ticked; an even
    // number of clicks would have left it clear.
    EXPECT_TRUE(check->isChecked()) << "ticked three times";

    // A disabled button takes neither the focus nor a press.
    off->setFocus(Qt::TabFocusReason);
    // The focus must not move to the disabled button.
    EXPECT_NE(QApplication::focusWidget(), off);
    QSignalSpy clicked(off, &QAbstractButton::clicked);
    // keyClick sends the key straight to the button, bypassing focus, so this checks that the
    // button itself ignores the press.
    QTest::keyClick(off, Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 0);
}

TEST(Keyboard, FocusShowsAsAGoldRingOnlyOnTheFocusedWidget)
{
    QWidget window;
    window.resize(520, 360);
    window.setPalette(brandPalette());
    window.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&window);
    // The margins and spacing leave blank space around each widget, where its ring band is sampled
    // in the grab.
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(24);
    auto* first = new BrandButton(QStringLiteral("First"), GhostButtonStyle{Brand::ink()});
    auto* second = new BrandButton(QStringLiteral("Second"), GoldButtonStyle{});
    auto* link = new LinkButton(QStringLiteral("A link"));
    auto* check = new BrandCheckBox(QStringLiteral("A checkbox"));
    auto* scroll = new QScrollArea;
    // StrongFocus lets the scroll area take focus by Tab or click, so it can stand for focused
    // content inside a card.
    scroll->setFocusPolicy(Qt::StrongFocus);
    scroll->setWidget(new QWidget);
    scroll->setMinimumHeight(60);
    // The card wraps the scroll area: the focus sits on the scroll area, but the ring belongs to
    // the card.
    BrandCard* card = brandCard(scroll, false, 16);
    for (QWidget* w : std::initializer_list<QWidget*>{first, second, link, check})
        column->addWidget(w, 0, Qt::AlignLeft);
    column->addWidget(card);
    activate(&window);

    struct Case {
        QWidget* focused;
        FocusRing* ring;
        QRect band;
    };
    // For the check box the band sits under the box alone, mapped from boxRect into window
    // coordinates, since its ring is drawn around the box rather than the label.
    const Case cases[] = {
        {first, first->focusRing(), ringBand(first)},
        {second, second->focusRing(), ringBand(second)},
        {link, link->focusRing(), ringBand(link)},
        {check, check->focusRing(), QRect(check->mapTo(&window, check->boxRect().bottomLeft().toPoint()),
                                          QSize(int(check->boxRect().width()), 4))},
        {scroll, card->focusRing(), ringBand(card)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focused->metaObject()->className());
        c.focused->setFocus(Qt::TabFocusReason);
        // Lets the focus change reach the rings before they are inspected.
        QCoreApplication::processEvents();
        // Only the focused case's ring may be shown; every other ring must be hidden.
        for (const Case& other : cases)
            EXPECT_EQ(other.ring->isShown(), other.ring == c.ring);
        // The grab renders the whole window, rings included, for hasRingGold to search.
        const QImage shot = window.grab().toImage();
        EXPECT_TRUE(hasRingGold(shot, c.band)) << "the ring is drawn outside the widget";
    }
    // Without the focus anywhere, no ring.
    window.setFocus();
    QCoreApplication::processEvents();
    for (const Case& c : cases)
        EXPECT_FALSE(c.ring->isShown());
}

// A button flush against the edges of its container still wears its whole
// ring, and the ring follows when the container moves.
TEST(Keyboard, TheRingIsNotCutByATightContainerAndFollowsIt)
{
    QWidget window;
    window.resize(400, 300);
    window.setPalette(brandPalette());
    window.setAutoFillBackground(true);
    // A container with no layout margins, so the button touches its edges and a ring drawn within
    // the container's bounds would be clipped.
    auto* tight = new QWidget(&window);
    auto* layout = new QHBoxLayout(tight);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new BrandButton(QStringLiteral("Flush"), GhostButtonStyle{Brand::ink()});
    layout->addWidget(button);
    tight->move(60, 60);
    // adjustSize shrinks the container to the button, so nothing surrounds it.
    tight->adjustSize();
    activate(&window);
    button->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(button->focusRing()->isShown());

    // Two positions check that the ring is redrawn at the container's new place rather than left
    // at the first.
    for (const QPoint at : {QPoint(60, 60), QPoint(150, 180)}) {
        tight->move(at);
        QCoreApplication::processEvents();
        const QImage shot = window.grab().toImage();
        // With zero margins the button starts at the container's corner; at (60,60) the left
        // sample spans x 55 to 58, outside the container.
        const QRect g(tight->mapTo(&window, button->pos()), button->size());
        // Left of and below the container's own bounds.
        EXPECT_TRUE(hasRingGold(shot, QRect(g.left() - 5, g.center().y() - 2, 4, 4))) << at.x();
        // The container fits the button, so the row after the button's last lies below the
        // container too.
        EXPECT_TRUE(hasRingGold(shot, QRect(g.center().x() - 2, g.bottom() + 1, 4, 4))) << at.x();
    }
}

// Each test gets a list on the left, a screen holding a button on the right, and a confirmation
// card over the screen that appears when m_flag is set.
class ConfirmFocusTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_window.resize(700, 500);
        auto* row = new QHBoxLayout(&m_window);
        m_list = new QListWidget;
        m_list->addItems({QStringLiteral("one"), QStringLiteral("two")});
        m_screen = new QWidget;
        auto* screenLayout = new QVBoxLayout(m_screen);
        m_screenButton = new BrandButton(QStringLiteral("Clean up"), GoldButtonStyle{});
        screenLayout->addWidget(m_screenButton);
        row->addWidget(m_list);
        row->addWidget(m_screen, 1);
        // The callback counts confirmations in m_confirmed; the tests show the card by setting
        // m_flag.
        m_confirm = brandConfirm(m_screen, &m_flag, QStringLiteral("Clean?"), QStringLiteral("Sure?"),
                                 QStringLiteral("Clean up"), [this] { ++m_confirmed; });
        // Activated last, so every test starts with real keyboard focus.
        activate(&m_window);
    }

    QWidget m_window;
    QListWidget* m_list = nullptr;
    QWidget* m_screen = nullptr;
    BrandButton* m_screenButton = nullptr;
    // Setting it presents the card; answering the card clears it, as the Return test checks.
    PresentedFlag m_flag;
    BrandConfirm* m_confirm = nullptr;
    // Confirmations so far; the fixture is built once per test, so the count carries across a
    // test's loop iterations.
    int m_confirmed = 0;
};

TEST_F(ConfirmFocusTest, TabCyclesTheCardsButtonsAndNothingBeneathCanTakeTheFocus)
{
    // Focus starts on the list, outside the card, so the card has to take it when shown.
    m_list->setFocus(Qt::MouseFocusReason);
    m_flag.set(true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(m_confirm->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), m_confirm->cancelButton()) << "the safe answer first";
    EXPECT_TRUE(static_cast<BrandButton*>(m_confirm->cancelButton())->focusRing()->isShown());

    // With two buttons, Tab and Backtab both alternate between them and never leave the card.
    const std::pair<Qt::Key, QWidget*> steps[] = {
        {Qt::Key_Tab, m_confirm->confirmButton()}, {Qt::Key_Tab, m_confirm->cancelButton()},
        {Qt::Key_Tab, m_confirm->confirmButton()}, {Qt::Key_Backtab, m_confirm->cancelButton()},
        {Qt::Key_Backtab, m_confirm->confirmButton()},
    };
    for (const auto& [key, expected] : steps) {
        test::typeKey(key);
        EXPECT_EQ(QApplication::focusWidget(), expected);
        EXPECT_TRUE(static_cast<BrandButton*>(expected)->focusRing()->isShown()) << "which button has focus";
    }

    // Whatever tries to hand the focus to the screen beneath, the card keeps it.
    m_list->setFocus(Qt::OtherFocusReason);
    // isAncestorOf lets either of the card's buttons count as keeping the focus.
    EXPECT_TRUE(m_confirm->isAncestorOf(QApplication::focusWidget()));
    m_screenButton->setFocus(Qt::ShortcutFocusReason);
    EXPECT_TRUE(m_confirm->isAncestorOf(QApplication::focusWidget()));
    // Escape does not answer the card.
    test::typeKey(Qt::Key_Escape);
    // The flag still being set shows the card is still up.
    EXPECT_TRUE(m_flag.value());
    EXPECT_EQ(m_confirmed, 0);
}

TEST_F(ConfirmFocusTest, ReturnAnswersWithTheFocusedButtonAndTheFocusGoesBack)
{
    struct Case {
        bool onConfirm;
        int confirmed;
    };
    // m_confirmed is never reset between cases, so the expected count accumulates: 0 after
    // cancelling, then 1 after confirming.
    int expected = 0;
    for (const Case c : {Case{false, 0}, Case{true, 1}}) {
        // Focus goes back to the list first each time, so the last check can see it return there.
        m_list->setFocus(Qt::MouseFocusReason);
        m_flag.set(true);
        QCoreApplication::processEvents();
        // The card opens on cancel, so one Tab reaches confirm.
        if (c.onConfirm)
            test::typeKey(Qt::Key_Tab);
        test::typeKey(Qt::Key_Return);
        expected += c.confirmed;
        EXPECT_FALSE(m_flag.value());
        EXPECT_FALSE(m_confirm->isVisible());
        EXPECT_EQ(m_confirmed, expected);
        EXPECT_EQ(QApplication::focusWidget(), m_list) << "back where it was";
    }
}

TEST(ConsentKeyboard, TabGoesTermsCheckboxLinkButton)
{
    test::ScopedDefaults defaults;
    QWidget window;
    window.resize(1080, 720);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* consent = new ConsentView([] {});
    layout->addWidget(consent);
    activate(&window);
    consent->agreeToggle()->setChecked(true); // the accept button takes focus only when active

    // Focus starts on the terms; each Tab below moves one step along the expected order.
    consent->termsScroll()->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    // The ring belongs to the card around the terms scroll area, found as its parent.
    auto* card = qobject_cast<BrandCard*>(consent->termsScroll()->parentWidget());
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->focusRing()->isShown()) << "the terms card shows the focus";

    const QWidget* order[] = {consent->agreeToggle(), consent->privacyLink(), consent->acceptButton(),
                              consent->termsScroll()};
    // The last Tab wraps back to the terms, closing the cycle.
    for (const QWidget* expected : order) {
        test::typeKey(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected) << expected->metaObject()->className();
    }
    EXPECT_TRUE(card->focusRing()->isShown());
    // Backtab from the terms walks the same order backwards: accept, privacy link, check box.
    for (int i = 2; i >= 0; --i) {
        test::typeKey(Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]);
    }

    // Space and Return both tick the box, Return presses accept.
    consent->agreeToggle()->setFocus(Qt::TabFocusReason);
    // The box was ticked earlier, so Return unticks it and Space ticks it again; each key is one
    // toggle.
    test::typeKey(Qt::Key_Return);
    EXPECT_FALSE(consent->agreed());
    test::typeKey(Qt::Key_Space);
    EXPECT_TRUE(consent->agreed());
}

TEST(SidebarKeyboard, TheRowWithTheFocusWearsTheRing)
{
    test::ScopedDefaults defaults;
    defaults->setInteger(AppConsent::versionKey, 1);
    // The stats source returns a default SystemStats on each call.
    StatsModel stats{[] { return SystemStats{}; }};
    ContentView view(stats, nullptr);
    view.resize(1080, 720);
    activate(&view);
    QListWidget* list = view.sidebar();

    // Item rects are in viewport coordinates, so they are mapped to the view before the grab is
    // sampled.
    auto ringOn = [&](int row) {
        const QRect item = list->visualItemRect(list->item(row));
        const QRect r(list->viewport()->mapTo(&view, item.topLeft()), item.size());
        const QImage shot = view.grab().toImage();
        // The left edge of the row, halfway down.
        return hasRingGold(shot, QRect(r.left(), r.center().y() - 2, 3, 4));
    };
    list->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    // Focusing the list must leave a current row, or there is no row to look at.
    const int current = list->currentRow();
    ASSERT_GE(current, 0);
    EXPECT_TRUE(ringOn(current));
    // Down moves the ring (and the selection) to the next row.
    QTest::keyClick(list, Qt::Key_Down);
    // current still holds the old row, so its ring can be checked for having gone.
    EXPECT_NE(list->currentRow(), current);
    EXPECT_TRUE(ringOn(list->currentRow()));
    EXPECT_FALSE(ringOn(current));
    // Without the focus the row keeps its selection but no ring.
    view.setFocus();

    QCoreApplication::processEvents();
    EXPECT_FALSE(ringOn(list->currentRow()));
}

} // namespace
} // namespace dravelyn
