#include "SingleInstance.h"

#include "DravelynPlatform/PathText.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

// A short private folder (a socket path must fit in 108 bytes), removed
// afterwards.
class RuntimeFolder {
public:
    RuntimeFolder()
    {
        std::string pattern = "/tmp/dravelyn-run-XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~RuntimeFolder()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Runs the event loop until `done` holds; the test's time limit is the
// backstop.
template <typename Predicate> void processEventsUntil(Predicate done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

} // namespace

TEST(SingleInstance, ALaterStartHandsItsActivationToTheFirstAndEnds)
{
    RuntimeFolder runtime;
    ASSERT_FALSE(runtime.path().empty());
    SingleInstance first(runtime.path());
    ASSERT_FALSE(first.handOffToRunningCopy());
    ASSERT_TRUE(first.isFirst());
    first.listen();
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });

    for (int start = 1; start <= 2; ++start) {
        SingleInstance later(runtime.path());
        EXPECT_TRUE(later.handOffToRunningCopy());
        EXPECT_FALSE(later.isFirst());
        processEventsUntil([&] { return activations == start; });
    }
    EXPECT_EQ(activations, 2);
}

TEST(SingleInstance, AfterTheFirstEndsTheNextStartIsFirst)
{
    RuntimeFolder runtime;
    ASSERT_FALSE(runtime.path().empty());
    {
        SingleInstance gone(runtime.path());
        ASSERT_FALSE(gone.handOffToRunningCopy());
        gone.listen();
    }
    // Its socket may still be there; the lock went with it.
    SingleInstance next(runtime.path());
    EXPECT_FALSE(next.handOffToRunningCopy());
    EXPECT_TRUE(next.isFirst());
    next.listen();
    bool activated = false;
    QObject::connect(&next, &SingleInstance::activationRequested, [&] { activated = true; });
    SingleInstance later(runtime.path());
    EXPECT_TRUE(later.handOffToRunningCopy());
    processEventsUntil([&] { return activated; });
}

TEST(SingleInstance, WithoutAPrivateFolderEachCopyRunsOnItsOwn)
{
    RuntimeFolder runtime;
    ASSERT_FALSE(runtime.path().empty());
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0755), 0);
    SingleInstance one(runtime.path());
    EXPECT_FALSE(one.handOffToRunningCopy());
    EXPECT_FALSE(one.isFirst());
    SingleInstance other(runtime.path() / "missing");
    EXPECT_FALSE(other.handOffToRunningCopy());
    EXPECT_FALSE(other.isFirst());
}
