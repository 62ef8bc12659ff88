// The preview window: what it reads of a file (a picture, the start of a
// text, the facts), that it never blocks on a pipe or a device, and that it
// shows the latest file only.

#include "ModuleScreenTestSupport.h"

#include "QuickLook.h"

#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QMimeDatabase>
#include <QTest>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using test::waitUntil;

TEST(QuickLookLoad, WhatEachKindOfFileShows)
{
    test::FixtureDir dir;
    test::writeText(dir / "notes.txt", "first line\nsecond line\n");
    test::writeFile(dir / "data.bin", 100, '\0');
    test::writePicture(dir / "big.png", QColor(20, 120, 220), QSize(2400, 1200));
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    fs::create_symlink(dir / "notes.txt", dir / "link.txt");

    const QuickLook::Content text = QuickLook::load(dir / "notes.txt");
    EXPECT_EQ(text.name, QStringLiteral("notes.txt"));
    EXPECT_EQ(text.text, QStringLiteral("first line\nsecond line\n"));
    EXPECT_FALSE(text.image.has_value());
    EXPECT_EQ(text.size, qint64(23));
    EXPECT_TRUE(text.modified.has_value());
    EXPECT_EQ(text.where, QString::fromStdString(dir.path().string()));

    const QuickLook::Content binary = QuickLook::load(dir / "data.bin");
    EXPECT_FALSE(binary.text.has_value());
    EXPECT_FALSE(binary.image.has_value());

    // A picture is decoded at a bounded size.
    const QuickLook::Content picture = QuickLook::load(dir / "big.png");
    ASSERT_TRUE(picture.image.has_value());
    EXPECT_EQ(picture.image->size(), QSize(QuickLook::kImageSide, QuickLook::kImageSide / 2));

    const QMimeDatabase types;
    const QuickLook::Content folder = QuickLook::load(dir / "folder");
    EXPECT_EQ(folder.kind, types.mimeTypeForName(QStringLiteral("inode/directory")).comment());
    EXPECT_FALSE(folder.size.has_value());

    // Neither a pipe nor a device is opened (the pipe would block), and a
    // link is not followed: only their facts.
    for (const fs::path& path : {dir / "pipe.txt", fs::path("/dev/zero"), dir / "link.txt"}) {
        SCOPED_TRACE(path.string());
        const QuickLook::Content facts = QuickLook::load(path);
        EXPECT_FALSE(facts.text.has_value());
        EXPECT_FALSE(facts.image.has_value());
        EXPECT_FALSE(facts.size.has_value());
        EXPECT_FALSE(facts.kind.isEmpty());
    }

    const QuickLook::Content missing = QuickLook::load(dir / "gone.txt");
    EXPECT_EQ(missing.name, QStringLiteral("gone.txt"));
    EXPECT_FALSE(missing.text.has_value());
}

// At most the first 64 KiB of a text are read, and a character cut in two
// at that point is left out rather than shown broken.
TEST(QuickLookLoad, ALongTextIsCutCleanly)
{
    test::FixtureDir dir;
    std::string text(QuickLook::kTextBytes - 1, 'a');
    text += "\xC3\xA9 and more after the limit";
    test::writeText(dir / "long.txt", text);
    const QuickLook::Content content = QuickLook::load(dir / "long.txt");
    ASSERT_TRUE(content.text.has_value());
    EXPECT_EQ(content.text->size(), QuickLook::kTextBytes - 1);
    EXPECT_FALSE(content.text->contains(QChar::ReplacementCharacter));
}

// A file the user may not read shows its facts only.
TEST(QuickLookLoad, AnUnreadableFileShowsItsFactsOnly)
{
    test::FixtureDir dir;
    test::writeText(dir / "secret.txt", "hidden");
    fs::permissions(dir / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir.path(), fs::perms::all);
    const std::string seen = test::runUnprivileged(dir.path(), [&] {
        const QuickLook::Content content = QuickLook::load(dir / "secret.txt");
        return std::string(content.text ? "text" : "none") + (content.size ? "+size" : "");
    });
    EXPECT_EQ(seen, "none+size");
}

TEST(QuickLookCoordinator, OneWindowShowsTheLatestFile)
{
    test::FixtureDir dir;
    test::writeText(dir / "first.txt", "first");
    test::writeText(dir / "second.txt", "second");
    test::Gate firstHeld;
    QuickLookCoordinator coordinator;
    EXPECT_EQ(coordinator.numberOfPreviewItems(), 0);
    EXPECT_FALSE(coordinator.previewItem(0).has_value());
    coordinator.setLoader([&](const fs::path& path) {
        if (path.filename() == "first.txt")
            firstHeld.pass();
        return QuickLook::load(path);
    });
    coordinator.show(dir / "first.txt");
    firstHeld.waitForArrival();
    PreviewWindow* window = coordinator.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->shownName(), QStringLiteral("first.txt"));

    // The second file is asked for while the first is still being read.
    coordinator.show(dir / "second.txt");
    EXPECT_EQ(coordinator.window(), window);
    EXPECT_EQ(coordinator.url(), dir / "second.txt");
    EXPECT_EQ(coordinator.numberOfPreviewItems(), 1);
    EXPECT_EQ(coordinator.previewItem(3), dir / "second.txt");
    firstHeld.open();
    ASSERT_TRUE(waitUntil([&] { return window->body() == PreviewWindow::Body::text; }));
    // The first file's late content never replaces the second.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(window->shownName(), QStringLiteral("second.txt"));
    EXPECT_EQ(window->shownText(), QStringLiteral("second"));
    EXPECT_TRUE(window->factsText().contains(S::previewSize()));
}

// Escape closes the preview window, wherever its focus is: in the text pane,
// or on the window itself when a picture or only the facts show.
TEST(QuickLookCoordinator, EscapeClosesTheWindow)
{
    test::FixtureDir dir;
    test::writeText(dir / "notes.txt", "some text");
    test::writePicture(dir / "photo.png", QColor(20, 120, 220), QSize(64, 48));
    test::writeFile(dir / "data.bin", 10, '\0');
    struct Case {
        const char* file;
        PreviewWindow::Body body;
    };
    const std::vector<Case> cases = {
        {"notes.txt", PreviewWindow::Body::text},
        {"photo.png", PreviewWindow::Body::image},
        {"data.bin", PreviewWindow::Body::none},
    };
    QuickLookCoordinator coordinator;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        coordinator.show(dir / c.file);
        PreviewWindow* window = coordinator.window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(waitUntil([&] { return window->shownName() == QString::fromUtf8(c.file); }));
        ASSERT_TRUE(waitUntil([&] { return window->body() == c.body && window->isVisible(); }));
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(window->isVisible());
    }
}

} // namespace
} // namespace dravelyn
