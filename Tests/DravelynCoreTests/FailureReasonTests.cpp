// Why a step on a file failed, in the interface's language: the system's
// error numbers are worded by the text table, never by the system's own
// (English) descriptions.

#include "DravelynCore/Cleaning/Cleaner.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/PathText.h"

#include "TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

using S::Language;

// Checks S::failureReason against a table of errno values. Several errors share one wording:
// EACCES and EPERM both read as a permission refusal, ENOSPC and EDQUOT as a full disk, and EBUSY
// and ETXTBSY as in use. Any error outside the table, 0 included, falls back to the general
// sentence with the number put in by arg.
TEST(FailureReasons, EachErrorTheUserMeetsHasItsOwnWordsInBothLanguages)
{
    const QString permissionEn = QStringLiteral("Permission denied — your user may not change it");
    const QString permissionEs = QStringLiteral("Permiso denegado — tu usuario no puede modificarlo");
    const QString notFoundEn = QStringLiteral("Not found — it's no longer there");
    const QString notFoundEs = QStringLiteral("No se encontró — ya no está ahí");
    const QString fullEn = QStringLiteral("There's not enough space left on the disk");
    const QString fullEs = QStringLiteral("No queda espacio suficiente en el disco");
    const QString busyEn = QStringLiteral("It's in use by another program");
    const QString busyEs = QStringLiteral("Lo está usando otro programa");
    // Each case pairs one errno value with the exact text expected in each language, so a change
    // to a single wording fails only its own rows.
    const struct {
        int error;
        QString english;
        QString spanish;
    } cases[] = {
        {EACCES, permissionEn, permissionEs},
        {EPERM, permissionEn, permissionEs},
        {ENOENT, notFoundEn, notFoundEs},
        {ENOTDIR, notFoundEn, notFoundEs},
        {EROFS, QStringLiteral("It's on a read-only disk and can't be changed"),
         QStringLiteral("Está en un disco de solo lectura y no se puede modificar")},
        {ENOSPC, fullEn, fullEs},
        {EDQUOT, fullEn, fullEs},
        {EBUSY, busyEn, busyEs},
        {ETXTBSY, busyEn, busyEs},
        {EXDEV, QStringLiteral("It's on another volume and can't be moved there"),
         QStringLiteral("Está en otro volumen y no se puede mover ahí")},
        {ENAMETOOLONG, QStringLiteral("Its name is too long for the disk"),
         QStringLiteral("Su nombre es demasiado largo para el disco")},
        // Any other error: the general words with its number.
        {EIO, QStringLiteral("Couldn't be done (system error %1)").arg(EIO),
         QStringLiteral("No se pudo hacer (error del sistema %1)").arg(EIO)},
        {ELOOP, QStringLiteral("Couldn't be done (system error %1)").arg(ELOOP),
         QStringLiteral("No se pudo hacer (error del sistema %1)").arg(ELOOP)},
        {0, QStringLiteral("Couldn't be done (system error 0)"), QStringLiteral("No se pudo hacer (error del sistema 0)")},
    };
    for (const auto& c : cases) {
        // Tags any failed expectation in this pass with the errno value, since the loop body is
        // the same for every row.
        SCOPED_TRACE(c.error);
        EXPECT_EQ(S::failureReason(Language::English, c.error), c.english);
        EXPECT_EQ(S::failureReason(Language::Spanish, c.error), c.spanish);
        // The one-argument overload must give the same text as the explicit call for whichever
        // language S::useEnglish reports, so it follows the process's interface language.
        EXPECT_EQ(S::failureReason(c.error),
                  S::failureReason(S::useEnglish() ? Language::English : Language::Spanish, c.error));
    }
}

// Runs in a child process started by the test below, in the language it is
// given: deletes a file whose name is too long and one in a folder it may not
// change, and checks the reasons' words.
TEST(FailureReasonsChild, ARefusedCleanReadsInTheInterfaceLanguage)
{
    // Only the parent test sets these variables; without them this test skips, so a plain run of
    // the whole suite passes over it.
    const char* folder = std::getenv("DRAVELYN_REASON_CHILD_FOLDER");
    const char* language = std::getenv("DRAVELYN_REASON_CHILD_LANGUAGE");
    if (!folder || !language)
        GTEST_SKIP() << "runs only as the child of FailureReasons.ARefusedCleanReadsInTheInterfaceLanguage";
    const bool spanish = std::string(language) == "es";
    // The parent also sets LANGUAGE, and this checks that it chose the interface language before
    // any text is built.
    ASSERT_EQ(S::useEnglish(), !spanish);

    const fs::path base(folder);
    const fs::path refused = base / "locked" / "kept.txt";
    // A single name component of 300 characters is over the usual 255-byte limit of common Linux
    // file systems, so removing it fails with ENAMETOOLONG.
    const fs::path tooLong = base / std::string(300, 'n');
    // Both paths go to one removePermanently call, and the checks below expect the failures in the
    // order the paths were passed.
    const CleanResult result = Cleaner(base / "Trash").removePermanently({refused, tooLong}, {}).result();
    // ASSERT rather than EXPECT, so the indexing below never runs past a shorter list.
    ASSERT_EQ(result.failures.size(), 2u);
    EXPECT_EQ(result.failures[0].url, refused);
    EXPECT_EQ(result.failures[1].url, tooLong);
    if (spanish) {
        EXPECT_EQ(result.failures[0].reason, QStringLiteral("Permiso denegado — tu usuario no puede modificarlo"));
        EXPECT_EQ(result.failures[1].reason, QStringLiteral("Su nombre es demasiado largo para el disco"));
    } else {
        EXPECT_EQ(result.failures[0].reason, QStringLiteral("Permission denied — your user may not change it"));
        EXPECT_EQ(result.failures[1].reason, QStringLiteral("Its name is too long for the disk"));
    }
}

TEST(FailureReasons, ARefusedCleanReadsInTheInterfaceLanguage)
{
    // Only root can start the child as another user, and only an unprivileged user is refused, so
    // any other user skips.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a refusal needs a user without root's rights, started from root";
    test::FixtureDir dir;
    // A folder of root's that others may enter but not change.
    test::writeText(dir / "locked" / "kept.txt", "kept");
    // With 0755 the root-owned folder lets others enter and read but not write. Removing kept.txt
    // needs write permission on the folder, so the child gets EACCES.
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0755), 0);
    // The fixture folder itself must be enterable too, or the child would fail with a refusal
    // before it reaches locked.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    for (const char* language : {"es", "en"}) {
        SCOPED_TRACE(language);
        // The interface's language is the first preferred one.
        ASSERT_NO_FATAL_FAILURE(test::runTestAsNobody(
            QStringLiteral("FailureReasonsChild.*"),
            {{QStringLiteral("DRAVELYN_REASON_CHILD_FOLDER"), pathToText(dir.path())},
             {QStringLiteral("DRAVELYN_REASON_CHILD_LANGUAGE"), QString::fromLatin1(language)},
             {QStringLiteral("LANGUAGE"), QString::fromLatin1(language)}}));
        // The file must be unchanged after each child run. This shows the refusal was real and
        // gives the second language the same refusal to meet.
        EXPECT_EQ(test::readBytes(dir / "locked" / "kept.txt"), "kept");
    }
}

} // namespace
} // namespace dravelyn
