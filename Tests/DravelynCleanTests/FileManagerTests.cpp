// "Show in Finder": the file manager is asked over D-Bus for the file; where
// no bus or no file manager answers, the file's folder is opened instead.

#include "ModuleScreenTestSupport.h"

#include "FileManager.h"

#include <gtest/gtest.h>

#include <QDBusConnection>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

TEST(FileManager, TheFolderOfTheItemIsWhatTheFallbackOpens)
{
    struct Case {
        fs::path item;
        const char* url;
    };
    const Case cases[] = {
        {"/home/ann/Documents/report.pdf", "file:///home/ann/Documents"},
        {"/home/ann/Documents/folder/", "file:///home/ann/Documents"},
        {"/home/ann/My Files/a.txt", "file:///home/ann/My%20Files"},
        // A name that is not UTF-8 keeps its bytes.
        {fs::path("/home/ann/caf\xE9/a.txt"), "file:///home/ann/caf%E9"},
        {"/top.txt", "file:///"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item.string());
        EXPECT_EQ(FileManager::folderURL(c.item).toString(QUrl::FullyEncoded), QString::fromLatin1(c.url));
    }
}

TEST(FileManager, WithoutABusTheFolderIsOpened)
{
    // Not connected: no session bus answers.
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/dravelyn-no-bus"), QStringLiteral("dravelyn-test-no-bus"));
    ASSERT_FALSE(none.isConnected());
    std::vector<QUrl> opened;
    FileManager::reveal("/home/ann/Documents/report.pdf", none, [&](const QUrl& url) { opened.push_back(url); });
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], FileManager::folderURL("/home/ann/Documents/report.pdf"));
    QDBusConnection::disconnectFromBus(QStringLiteral("dravelyn-test-no-bus"));
}

} // namespace
} // namespace dravelyn
