// SHA-256 of files: known vectors, chunking, and the cases that must give no
// digest at all.

#include "DravelynPlatform/FileDigest.h"
#include "DravelynPlatform/FileWalk.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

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

QByteArray hexOf(const Sha256& digest)
{
    return QByteArray(digest.data(), qsizetype(digest.size())).toHex();
}

std::string_view viewOf(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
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
        EXPECT_EQ(hexOf(sha256OfBytes(viewOf(v.input))), v.digest);
    }
}

// Every length around the 64-byte block and the padding that ends it (55
// bytes leave room for the length, 56 do not), and the 64 KiB reading
// buffer, against digests made by another implementation. Files are also
// read in chunks that cut blocks anywhere.
struct BoundaryVector {
    int length; // of patterned() bytes
    const char* digest;
};
constexpr BoundaryVector kBoundaryVectors[] = {
    {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {1, "28969cdfa74a12c82f3bad960b0b000aca2ac329deea5c2328ebc6f2ba9802c1"},
    {55, "de8ecaacd17b7b3c930ce92aee684f01be0f9d51e79cac480468285357ea222c"},
    {56, "e387cd9820f9f40de1c32a9520672bc83118e44dc460a53ada22a0e37b395148"},
    {57, "36ca9ddee9c71bf4858ce6e3f963883c360ea51dc933760b10dfff3f9e0c6623"},
    {63, "aabcb078117b89e753bf3288fbab76bdc4ff41a4c50c4895712ae628203eb260"},
    {64, "07ef99a5568f61060103669d5ba609650b3f9e4b8934c6056bb23de35e0412a7"},
    {65, "9905034cd389d4abb4c51b8cfb978c15e3ad5d4b77e68b7a978d6e1f5d50a3aa"},
    {119, "d59842df4f4fbdbe412eb4bcf550d98d24549937567f707a072a6f8598d4fb6d"},
    {120, "16cf2e045872e5532e48bdb3392465e7931b818f04bf558f92919344dc07428b"},
    {127, "41ab4f972f820d1f283fdcb07def09d8ddecbe409203745e0bb04bd404e036aa"},
    {128, "fd17f7afa513c8ac8ed05adccae814d1fc4e7d27743747653791a6f655fe9bc8"},
    {129, "6f7f06b727924ed872b26295a31a352c5c0628cb376e9030a274bf68e13c1509"},
    {1000, "6af465987131433aa3e51f0cfc683739f03f442b82cdf13e3aac9848d104e8ec"},
    {4095, "47198a7df6d69d29741794019beb8856f24c459a372f38c812a99ea1edc17ffa"},
    {4096, "c90a01f41e6ecbc49a5cb23841aab6dac552bce0cc7a21f6b042f22706131fbf"},
    {4097, "fa3655ba55bb218e0e9b916c6abf2bb9d5e3cd56b5449b2556c8bd83a8f0f274"},
    {65535, "cf0f9c2892e870fc387d86438fd1fcbff45f413a241af5f4fa619d5f77a7d320"},
    {65536, "ce32f0a59607d888e101d6ce4fef9e4a0dd258d00dec72e5c79dbd082f14a5e5"},
    {65537, "842aa9af079f89e4d1f30354afdd9309643ce582f05be118e64e61bf3ac4b20e"},
    {70000, "ecc5db3e9c18fb8c3c92f3dd4f6358f64ce3cd62465eddaf16fccd6e4f548786"},
};

TEST(FileDigest, BoundaryLengthsGiveTheKnownDigests)
{
    test::FixtureDir dir;
    const QByteArray bytes = patterned(70000);
    for (const BoundaryVector& v : kBoundaryVectors) {
        const QByteArray input = bytes.left(v.length);
        EXPECT_EQ(hexOf(sha256OfBytes(viewOf(input))), v.digest) << v.length;
        EXPECT_EQ(sha256(input).toHex(), v.digest) << v.length;
        const fs::path file = dir / ("b" + std::to_string(v.length));
        writeBytes(file, input);
        for (qint64 chunk : {qint64(0), qint64(7), qint64(55), qint64(64), qint64(65), qint64(4097)})
            EXPECT_EQ(hex(sha256OfFile(file, chunk, {})), v.digest) << v.length << " in chunks of " << chunk;
        EXPECT_EQ(hex(sha256OfPrefix(file, v.length)), v.digest) << v.length;
        // Two copies, hashed while they are compared.
        const fs::path copy = dir / ("c" + std::to_string(v.length));
        writeBytes(copy, input);
        const std::vector<std::optional<QByteArray>> pair = sha256OfEqualFiles({file, copy}, 0, {});
        EXPECT_EQ(hex(pair[0]), v.digest) << v.length;
        EXPECT_EQ(hex(pair[1]), v.digest) << v.length;
    }
    // Digests one after another share nothing.
    for (auto v = std::rbegin(kBoundaryVectors); v != std::rend(kBoundaryVectors); ++v)
        EXPECT_EQ(hexOf(sha256OfBytes(viewOf(bytes.left(v->length)))), v->digest) << v->length;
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

TEST(FileDigest, ChunksLargerThanTheReadingBufferAreAskedAboutOnce)
{
    // The question comes after every chunk, however the chunk is read.
    test::FixtureDir dir;
    writeBytes(dir / "data", patterned(3 * 1048576 + 5));
    int asked = 0;
    EXPECT_EQ(hex(sha256OfFile(dir / "data", 1048576, [&] {
                  ++asked;
                  return false;
              })),
              sha256(patterned(3 * 1048576 + 5)).toHex());
    EXPECT_EQ(asked, 1 + 4);
}

TEST(FileDigest, HeadSaysWhetherItWasTheWholeFile)
{
    test::FixtureDir dir;
    struct Case {
        int length;
        bool whole;
    } cases[] = {{0, true}, {1, true}, {8191, true}, {8192, true}, {8193, false}, {300000, false}};
    for (const Case& c : cases) {
        const QByteArray content = patterned(c.length);
        const fs::path file = dir / ("f" + std::to_string(c.length));
        writeBytes(file, content);
        const std::optional<HeadDigest> head = sha256OfHead(file, 8192);
        ASSERT_TRUE(head) << c.length;
        EXPECT_EQ(head->wholeFile, c.whole) << c.length;
        EXPECT_EQ(head->digest.toHex(), sha256(content.left(8192)).toHex()) << c.length;
        if (c.whole) {
            EXPECT_EQ(hex(sha256OfFile(file, 0, {})), head->digest.toHex()) << c.length;
        }
        // The same through the open folder and the name.
        const int folder = openFolder(dir.path());
        ASSERT_GE(folder, 0);
        const std::optional<HeadDigest> byName = sha256OfHead(folder, file.filename().c_str(), 8192);
        ::close(folder);
        ASSERT_TRUE(byName) << c.length;
        EXPECT_EQ(byName->digest, head->digest) << c.length;
        EXPECT_EQ(byName->wholeFile, head->wholeFile) << c.length;
    }
    EXPECT_FALSE(sha256OfHead(dir / "missing", 8192));
    EXPECT_FALSE(sha256OfHead("/proc/self/mem", 8192));
}

TEST(FileDigest, ReadHeadGivesTheFirstBytesAndWhetherTheyWereAll)
{
    // Lengths around the 4 KiB asked for; a file the kernel makes up with no
    // length (one more read tells where it ends); what is not a regular file.
    test::FixtureDir dir;
    struct Case {
        int length;
        bool whole;
    } cases[] = {{0, true}, {1, true}, {4095, true}, {4096, true}, {4097, false}, {300000, false}};
    const int folder = openFolder(dir.path());
    ASSERT_GE(folder, 0);
    for (const Case& c : cases) {
        const QByteArray content = patterned(c.length);
        const std::string name = "f" + std::to_string(c.length);
        writeBytes(dir / name, content);
        const std::optional<FileHead> head = readHead(folder, name.c_str(), 4096);
        ASSERT_TRUE(head) << c.length;
        EXPECT_EQ(head->wholeFile, c.whole) << c.length;
        EXPECT_EQ(QByteArray(head->bytes.data(), qsizetype(head->bytes.size())), content.left(4096)) << c.length;
    }
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(readHead(folder, "fifo", 4096));
    EXPECT_FALSE(readHead(folder, "missing", 4096));
    ::close(folder);

    const int proc = openFolder("/proc/" + std::to_string(::getpid()));
    ASSERT_GE(proc, 0);
    const std::optional<FileHead> status = readHead(proc, "status", 4096);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->wholeFile);
    EXPECT_GT(status->bytes.size(), 0u);
    EXPECT_FALSE(readHead(proc, "mem", 4096));
    ::close(proc);
}

TEST(FileDigest, EqualFilesShareADigestAndOthersGetNone)
{
    test::FixtureDir dir;
    // Longer than the reading buffer, so the files are compared in rounds.
    const QByteArray a = patterned(600000);
    QByteArray late = a;
    late[599999] = char(late[599999] ^ 1);
    QByteArray early = a;
    early[100] = char(early[100] ^ 1);
    const QByteArray shorter = a.left(599999);
    struct File {
        const char* name;
        QByteArray content;
        bool shares;
    } files[] = {{"a1", a, true},          {"late", late, false}, {"a2", a, true},   {"early", early, true},
                 {"early2", early, true},  {"shorter", shorter, false}, {"a3", a, true}};
    std::vector<fs::path> paths;
    for (const File& file : files) {
        paths.push_back(dir / file.name);
        writeBytes(paths.back(), file.content);
    }
    paths.push_back(dir / "missing");

    const std::vector<std::optional<QByteArray>> digests = sha256OfEqualFiles(paths, 1048576, {});
    ASSERT_EQ(digests.size(), paths.size());
    for (std::size_t i = 0; i < std::size(files); ++i) {
        if (files[i].shares)
            EXPECT_EQ(hex(digests[i]), sha256(files[i].content).toHex()) << files[i].name;
        else
            EXPECT_FALSE(digests[i]) << files[i].name;
    }
    EXPECT_FALSE(digests.back());

    // Alone, a file has no twin; cancelled, nobody gets a digest.
    EXPECT_FALSE(sha256OfEqualFiles({dir / "a1"}, 1048576, {}).front());
    for (const std::optional<QByteArray>& digest : sha256OfEqualFiles(paths, 1048576, [] { return true; }))
        EXPECT_FALSE(digest);
    // Small equal files, and a file that is not regular.
    writeBytes(dir / "s1", "same");
    writeBytes(dir / "s2", "same");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const auto small = sha256OfEqualFiles({dir / "s1", dir / "fifo", dir / "s2"}, 0, {});
    EXPECT_EQ(hex(small[0]), sha256("same").toHex());
    EXPECT_FALSE(small[1]);
    EXPECT_EQ(hex(small[2]), sha256("same").toHex());
}

TEST(FileDigest, EqualFilesThatAgreeToTheEndAreHashedAsTheyAreCompared)
{
    // When every file agrees to the end, the digest is made from the bytes
    // compared, so the files are not read once more: the query, asked after
    // every round and after every 4 KiB chunk of a second reading, is asked
    // far fewer times than such a reading would ask it. When the files part
    // or one drops out, the classes are still read again and hashed right.
    test::FixtureDir dir;
    const QByteArray a = patterned(100000);
    struct Case {
        const char* name;
        std::vector<QByteArray> contents;
        std::vector<bool> shares;
        bool allAgree;
    } cases[] = {
        {"two equal files", {a, a}, {true, true}, true},
        {"three equal files", {a, a, a}, {true, true, true}, true},
        {"a length that fills the last round", {a.left(65536), a.left(65536)}, {true, true}, true},
        {"empty files", {QByteArray(), QByteArray()}, {true, true}, true},
        {"one shorter by a byte", {a, a.left(99999), a}, {true, false, true}, false},
        {"one differing in the last byte", {a, a, a.left(99999) + char(a[99999] ^ 1)}, {true, true, false}, false},
    };
    for (const Case& c : cases) {
        std::vector<fs::path> paths;
        for (std::size_t i = 0; i < c.contents.size(); ++i) {
            paths.push_back(dir / (std::string(c.name) + std::to_string(i)));
            writeBytes(paths.back(), c.contents[i]);
        }
        int asked = 0;
        const std::vector<std::optional<QByteArray>> digests = sha256OfEqualFiles(paths, 4096, [&asked] {
            ++asked;
            return false;
        });
        ASSERT_EQ(digests.size(), paths.size()) << c.name;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (c.shares[i])
                EXPECT_EQ(hex(digests[i]), sha256(c.contents[i]).toHex()) << c.name << " " << i;
            else
                EXPECT_FALSE(digests[i]) << c.name << " " << i;
        }
        if (c.allAgree) {
            EXPECT_LT(asked, std::max(2, int(c.contents.front().size() / 4096))) << c.name;
        }
    }
}

// nettle picks its SHA-256 code when it is loaded: the processor's SHA
// instructions where it has them, else portable code. A machine runs only
// one of them, so the known digests are checked again in a child told to
// use no special instructions, and, where the processor has them, in one
// that picks as the program does and must pick them.
TEST(FileDigest, BothOfTheLibrarysWaysGiveTheKnownDigests)
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    ASSERT_TRUE(cpuinfo.open(QIODevice::ReadOnly));
    const bool processorHasSha = cpuinfo.readAll().contains(" sha_ni");
    struct Case {
        const char* name;
        const char* override; // NETTLE_FAT_OVERRIDE, or none
        const char* choice;   // what the library must say it picked
    } cases[] = {
        {"portable", "none", "libnettle: not using sha_ni instructions."},
        {"as the program runs", nullptr, processorHasSha ? "libnettle: using sha_ni instructions." : nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NETTLE_FAT_VERBOSE"), QStringLiteral("1"));
        environment.remove(QStringLiteral("NETTLE_FAT_OVERRIDE"));
        if (c.override)
            environment.insert(QStringLiteral("NETTLE_FAT_OVERRIDE"), QString::fromLatin1(c.override));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=FileDigest.KnownVectors:FileDigest.BoundaryLengthsGiveTheKnownDigests")});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAllStandardOutput();
        const QByteArray errors = child.readAllStandardError();
        ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 2 tests")) << output.toStdString();
        if (!errors.contains("libnettle: fat library initialization"))
            GTEST_SKIP() << "this nettle has one way only";
        if (c.choice) {
            EXPECT_TRUE(errors.split('\n').contains(QByteArray(c.choice))) << errors.toStdString();
        }
    }
}
