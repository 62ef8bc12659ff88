// SHA-256 of files: known vectors, chunking, and the cases that must give no
// digest at all.

#include "DravelynPlatform/FileDigest.h"
#include "DravelynPlatform/FileWalk.h"

#include "TestSupport.h"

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

TEST(FileDigest, OneHasherGivesEachPieceItsOwnDigest)
{
    // One hasher over the known vectors, forwards and back: a digest never
    // carries anything of the piece hashed before it.
    struct Vector {
        QByteArray input;
        const char* digest;
    } vectors[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    Sha256Hasher hasher;
    const auto hexOf = [](const std::optional<Sha256>& digest) {
        return digest ? QByteArray(digest->data(), int(digest->size())).toHex() : QByteArray("absent");
    };
    for (const Vector& v : vectors)
        EXPECT_EQ(hexOf(hasher.digest(std::string_view(v.input.constData(), std::size_t(v.input.size())))), v.digest);
    for (auto v = std::rbegin(vectors); v != std::rend(vectors); ++v)
        EXPECT_EQ(hexOf(hasher.digest(std::string_view(v->input.constData(), std::size_t(v->input.size())))),
                  v->digest);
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

TEST(FileDigest, ProcessorInstructionsAgreeWithTheLibrary)
{
    // Every length around the block and padding boundaries, and pieces that
    // split blocks anywhere, give libcrypto's digest of the same bytes.
    if (!sha256OfPieces(Sha256Engine::processor, {}))
        GTEST_SKIP() << "this processor has no SHA instructions";
    ASSERT_TRUE(sha256OfPieces(Sha256Engine::library, {})) << "libcrypto is missing";
    const QByteArray bytes = patterned(70000);
    const auto view = [&](int from, int size) {
        return std::string_view(bytes.constData() + from, std::size_t(size));
    };
    for (int size = 0; size <= 300; ++size) {
        EXPECT_EQ(sha256OfPieces(Sha256Engine::processor, {view(0, size)}),
                  sha256OfPieces(Sha256Engine::library, {view(0, size)}))
            << size;
    }
    for (int size : {1000, 4095, 4096, 4097, 65536, 70000}) {
        const std::optional<Sha256> expected = sha256OfPieces(Sha256Engine::library, {view(0, size)});
        EXPECT_EQ(sha256OfPieces(Sha256Engine::processor, {view(0, size)}), expected) << size;
        for (int cut : {1, 7, 55, 56, 63, 64, 65, 127, 128, 129, 999}) {
            if (cut > size)
                continue;
            const int second = (size - cut) / 2;
            EXPECT_EQ(sha256OfPieces(Sha256Engine::processor,
                                     {view(0, cut), view(cut, 0), view(cut, second), view(cut + second, size - cut - second)}),
                      expected)
                << size << " cut " << cut;
        }
    }
}
