// SHA-256 of files: known vectors, chunking, and the cases that must give no
// digest at all.

#include "DravelynPlatform/FileDigest.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>

#include <sys/stat.h>
#include <sys/types.h>

namespace fs = std::filesystem;
using namespace dravelyn;

namespace {

void writeBytes(const fs::path& path, const QByteArray& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.constData(), bytes.size());
}

QByteArray hex(const std::optional<QByteArray>& digest)
{
    return digest ? digest->toHex() : QByteArray("absent");
}

QByteArray patterned(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 12345;
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

} // namespace

TEST(FileDigest, KnownVectors)
{
    test::FixtureDir dir;
    struct Vector {
        QByteArray input;
        const char* digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    int n = 0;
    for (const Vector& v : vectors) {
        const fs::path file = dir / ("v" + std::to_string(n++));
        writeBytes(file, v.input);
        EXPECT_EQ(hex(sha256OfFile(file, 4096, {})), v.digest);
        EXPECT_EQ(hex(sha256OfPrefix(file, v.input.size() + 100)), v.digest);
        EXPECT_EQ(sha256(v.input).toHex(), v.digest);
    }
}

TEST(FileDigest, ChunkedEqualsWholeAndPrefixCoversItsBytes)
{
    test::FixtureDir dir;
    const QByteArray content = patterned(300000);
    const fs::path file = dir / "data";
    writeBytes(file, content);
    const QByteArray whole = sha256(content);
    for (qint64 chunk : {qint64(1) << 20, qint64(8192), qint64(4097), qint64(300000), qint64(299999), qint64(7),
                         qint64(0)})
        EXPECT_EQ(hex(sha256OfFile(file, chunk, {})), whole.toHex()) << chunk;
    for (qint64 prefix : {qint64(0), qint64(1), qint64(8192), qint64(299999), qint64(2) << 20})
        EXPECT_EQ(hex(sha256OfPrefix(file, prefix)), sha256(content.left(int(std::min<qint64>(prefix, 300000)))).toHex())
            << prefix;
}

TEST(FileDigest, AbsentWhenUnreadableCancelledOrNotARegularFile)
{
    test::FixtureDir dir;
    writeBytes(dir / "empty", {});
    fs::create_symlink(dir / "empty", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    // Cancelled before the first read: absent even for an empty file.
    EXPECT_FALSE(sha256OfFile(dir / "empty", 4096, [] { return true; }));
    // A link is not followed; a FIFO is not read (and does not block).
    EXPECT_FALSE(sha256OfFile(dir / "link", 4096, {}));
    EXPECT_FALSE(sha256OfPrefix(dir / "link", 4096));
    EXPECT_FALSE(sha256OfFile(dir / "fifo", 4096, {}));
    EXPECT_FALSE(sha256OfPrefix(dir / "fifo", 4096));
    EXPECT_FALSE(sha256OfFile(dir.path(), 4096, {}));
    EXPECT_FALSE(sha256OfFile(dir / "missing", 4096, {}));

    // A regular file whose first read fails (address 0 of this process is
    // not mapped): a failed read must never pass as a shorter file.
    struct stat st;
    ASSERT_EQ(::stat("/proc/self/mem", &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    EXPECT_FALSE(sha256OfFile("/proc/self/mem", 4096, {}));
    EXPECT_FALSE(sha256OfPrefix("/proc/self/mem", 4096));
}

TEST(FileDigest, CancellationBetweenChunks)
{
    test::FixtureDir dir;
    writeBytes(dir / "data", patterned(50000));
    int asked = 0;
    EXPECT_FALSE(sha256OfFile(dir / "data", 10000, [&] { return ++asked == 3; }));
    EXPECT_EQ(asked, 3);
}

TEST(FileDigest, DoesNotUpdateTheAccessTime)
{
    test::FixtureDir dir;
    const fs::path file = dir / "old";
    writeBytes(file, "content");
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_TRUE(sha256OfFile(file, 4096, {}));
    ASSERT_TRUE(sha256OfPrefix(file, 4096));
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
}
