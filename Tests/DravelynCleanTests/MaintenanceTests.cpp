// The shell runner: what each command's end reads as, the way commands reach
// the shell (and the elevated shell), stopping. The table itself is tested
// against a fake computer in MaintenanceTableTests.cpp.

#include "TestSupport.h"

#include "PerformanceView.h"

#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <csignal>
#include <unistd.h>

namespace dravelyn {
namespace {

using Outcome = PerformanceModel::Outcome;
using Ok = PerformanceModel::Ok;
using Cancelled = PerformanceModel::Cancelled;
using Failed = PerformanceModel::Failed;

// The elevation test expects the argument after -c to be this text joined directly to the command,
// so the elevated shell gets a fixed search path ahead of whatever it runs.
const QString kPathPrefix = QStringLiteral("export PATH=/usr/bin:/usr/sbin:/bin:/sbin; ");

// Turns an outcome into text for gtest failure messages. A Failed shows its sentence and its
// printed output separated by " | ", so both halves of a mismatch are visible.
std::string describe(const Outcome& outcome)
{
    if (std::holds_alternative<Ok>(outcome))
        return "ok";
    if (std::holds_alternative<Cancelled>(outcome))
        return "cancelled";
    const Failed& failed = std::get<Failed>(outcome);
    return "failed: " + failed.text.toStdString() + " | " + failed.output.toStdString();
}

// What the failed command printed, shown below the sentence.
QString printed(const Outcome& outcome)
{
    // get_if yields null for Ok and Cancelled, so those give an empty string. This lets a test
    // check the printed text without first asserting which kind of outcome it got.
    const auto* failed = std::get_if<Failed>(&outcome);
    return failed ? failed->output : QString();
}

// A stand-in for the administrator launcher: a shell script run as
// "/bin/sh SCRIPT /bin/sh -c COMMAND".
ShellLauncher fakeElevation(const test::FixtureDir& dir, const std::string& name, const std::string& script)
{
    // The script lives in the fixture directory. elevate holds the program and its first argument;
    // the runner appends /bin/sh, -c and the command after them, as the argument-recording test
    // shows.
    const std::filesystem::path path = dir / name;
    test::writeText(path, script);
    ShellLauncher launcher;
    launcher.elevate = {QStringLiteral("/bin/sh"), QString::fromStdString(path.string())};
    return launcher;
}

Outcome run(const QString& command, bool admin = false, const ShellLauncher& launcher = {})
{
    // The stop check always answers false, so every command here runs to its own end.
    return PerformanceModel::runShell(command, admin, launcher, [] { return false; });
}

// ---------------------------------------------------------------- outcomes

TEST(RunShell, OutcomeOfEachKindOfEnd)
{
    // A failure printing nothing, or only blanks, carries this generic sentence and no output. A
    // failure with real text keeps that text untrimmed, leading and trailing spaces included.
    const QString generic = S::perfFailedGeneric();
    const QString replacement(QChar::ReplacementCharacter);
    struct Case {
        const char* name;
        QString command;
        Outcome expected;
    };
    // Exit status 0 is Ok whatever was printed, even invalid UTF-8. Errors are merged into the
    // same stream in the order written. On failure, "cancelled" or "canceled" in any case, or
    // "(-128)", reads as Cancelled. Bytes that are not UTF-8 become U+FFFD, so "bad \377 byte"
    // keeps one replacement character. Exit 126 without elevation is an ordinary failure.
    const std::vector<Case> cases = {
        {"success that prints warnings", QStringLiteral("echo 'warning: slow disk' >&2; echo done; exit 0"), Ok{}},
        {"success that mentions cancelling", QStringLiteral("echo 'nothing to cancel'"), Ok{}},
        {"silent failure", QStringLiteral("exit 3"), Failed{generic}},
        {"failure printing only blanks", QStringLiteral("printf ' \\n\\t \\n'; exit 1"), Failed{generic}},
        {"failure with its message, untrimmed", QStringLiteral("printf '  disk is busy  \\n'; exit 2"),
         Failed{S::perfFailedWithOutput(), QStringLiteral("  disk is busy  \n")}},
        {"output and errors in one stream", QStringLiteral("echo out; echo err >&2; exit 1"),
         Failed{S::perfFailedWithOutput(), QStringLiteral("out\nerr\n")}},
        {"prompt dismissed (-128)", QStringLiteral("echo 'execution error: User canceled. (-128)'; exit 1"),
         Cancelled{}},
        {"Cancelled in capitals", QStringLiteral("echo 'Operation CANCELLED'; exit 1"), Cancelled{}},
        {"Canceled, one l", QStringLiteral("echo 'Canceled by user' >&2; exit 5"), Cancelled{}},
        {"not UTF-8, failing", QStringLiteral("printf 'bad \\377 byte\\n'; exit 1"),
         Failed{S::perfFailedWithOutput(), QStringLiteral("bad ") + replacement + QStringLiteral(" byte\n")}},
        {"not UTF-8, succeeding", QStringLiteral("printf '\\377\\376'; exit 0"), Ok{}},
        {"unexecutable file without administrator rights is a failure",
         QStringLiteral("echo 'sh: 1: ./x: Permission denied' >&2; exit 126"),
         Failed{S::perfFailedWithOutput(), QStringLiteral("sh: 1: ./x: Permission denied\n")}},
    };
    for (const Case& c : cases) {
        // Every case shares one loop, so the trace names the case behind any failing expectation.
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(c.command);
        EXPECT_EQ(outcome, c.expected) << describe(outcome);
    }
}

TEST(RunShell, MissingProgramShowsTheShellsOwnMessage)
{
    // The shell's own complaint becomes the output. It is checked by substring because its exact
    // wording differs between shells.
    const Outcome outcome = run(QStringLiteral("no-such-program-here --flag"));
    const QString text = printed(outcome);
    EXPECT_TRUE(text.contains(QLatin1String("no-such-program-here"))) << describe(outcome);
    EXPECT_TRUE(text.contains(QLatin1String("not found"))) << describe(outcome);
}

TEST(RunShell, OutputBeyondThePipeIsReadAndCapped)
{
    // This writes one mebibyte of 'a', more than a pipe buffers. The run only finishes if output
    // is drained while the command is still running.
    const QString mebibyte = QStringLiteral("head -c 1048576 /dev/zero | tr '\\000' a");
    EXPECT_EQ(run(mebibyte + QStringLiteral("; exit 0")), Outcome(Ok{}));

    const Outcome failed = run(mebibyte + QStringLiteral("; exit 1"));
    const QString text = printed(failed);
    // Output is cut to exactly outputCap characters. Because the marker printed before the
    // mebibyte is still found, the part kept is the beginning.
    EXPECT_EQ(text.size(), PerformanceModel::outputCap);
    EXPECT_EQ(text.count(QLatin1Char('a')), PerformanceModel::outputCap);

    // The marker is looked for in what was kept.
    EXPECT_EQ(run(QStringLiteral("echo cancelled; ") + mebibyte + QStringLiteral("; exit 1")), Outcome(Cancelled{}));
}

TEST(RunShell, LaunchFailureCarriesTheLaunchError)
{
    ShellLauncher noShell;
    // A shell path that cannot exist makes starting the process itself fail, before any command
    // runs.
    noShell.shell = QStringLiteral("/nonexistent/bin/sh");
    const Outcome plain = run(QStringLiteral("true"), false, noShell);
    ASSERT_TRUE(std::holds_alternative<Failed>(plain)) << describe(plain);
    // It names what could not be started, in the interface's language, with
    // the system's reason below.
    EXPECT_EQ(std::get<Failed>(plain).text, S::perfCouldNotStart(QStringLiteral("/nonexistent/bin/sh")));
    // The system's reason for the failed start travels as the printed output.
    EXPECT_FALSE(printed(plain).isEmpty()) << describe(plain);

    ShellLauncher noElevation;
    // With only a program in elevate, the program that cannot start is the launcher, and the
    // message names it rather than the shell.
    noElevation.elevate = {QStringLiteral("/nonexistent/bin/pkexec")};
    const Outcome admin = run(QStringLiteral("true"), true, noElevation);
    ASSERT_TRUE(std::holds_alternative<Failed>(admin)) << describe(admin);
    EXPECT_EQ(std::get<Failed>(admin).text, S::perfCouldNotStart(QStringLiteral("/nonexistent/bin/pkexec")));
    EXPECT_FALSE(printed(admin).isEmpty()) << describe(admin);
}

// ---------------------------------------------------------------- elevation

TEST(RunShell, ElevatedCommandReachesTheShellAsOneArgument)
{
    test::FixtureDir dir;
    const std::filesystem::path record = dir / "arguments";
    // The script writes each argument followed by a NUL, so any other character survives the
    // record intact. It then execs them, so the command still runs.
    const ShellLauncher launcher = fakeElevation(
        dir, "record.sh", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record.string() + "'\nexec \"$@\"\n");
    // Quotes, a dollar sign and a backslash arrive as they were written.
    const QString command = QStringLiteral("printf '%s|' \"a b\" 'c\"d' '$HOME' 'e\\f'; exit 1");
    // Exit 1 returns the printed text. The quotes, $HOME and the backslash come back unexpanded,
    // with no re-quoting on the way.
    const Outcome outcome = run(command, true, launcher);
    EXPECT_EQ(outcome, Outcome(Failed{S::perfFailedWithOutput(), QStringLiteral("a b|c\"d|$HOME|e\\f|")}))
        << describe(outcome);

    // Exactly three arguments follow the launcher script: /bin/sh, -c, and the prefixed command as
    // a single string.
    const std::string expected =
        std::string("/bin/sh") + '\0' + "-c" + '\0' + (kPathPrefix + command).toStdString() + '\0';
    EXPECT_EQ(test::readBytes(record), expected);
}

TEST(RunShell, ElevationOutcomes)
{
    test::FixtureDir dir;
    struct Case {
        const char* name;
        std::string launcher;
        QString command;
        Outcome expected;
    };
    // When elevated, a launcher exit of 126 reads as Cancelled with or without a message, unlike
    // 126 from a plain run. Exit 127 reads as Failed and keeps the launcher's words.
    const std::vector<Case> cases = {
        {"prompt dismissed",
         "echo 'Error executing command as another user: Request dismissed' >&2; exit 126\n", QStringLiteral("true"),
         Cancelled{}},
        {"dismissed without a word", "exit 126\n", QStringLiteral("true"), Cancelled{}},
        {"not authorised",
         "echo 'Error executing command as another user: Not authorized' >&2; exit 127\n", QStringLiteral("true"),
         Failed{S::perfFailedWithOutput(),
                QStringLiteral("Error executing command as another user: Not authorized\n")}},
        {"authorised, command succeeds", "exec \"$@\"\n", QStringLiteral("echo fine"), Ok{}},
        {"authorised, command fails", "exec \"$@\"\n", QStringLiteral("echo 'no space left' >&2; exit 4"),
         Failed{S::perfFailedWithOutput(), QStringLiteral("no space left\n")}},
        {"authorised, command fails silently", "exec \"$@\"\n", QStringLiteral("exit 4"),
         Failed{S::perfFailedGeneric()}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own numbered script, and the launcher points at that file.
        const ShellLauncher launcher = fakeElevation(dir, "launcher" + std::to_string(index++) + ".sh", c.launcher);
        const Outcome outcome = run(c.command, true, launcher);
        EXPECT_EQ(outcome, c.expected) << describe(outcome);
    }
}

// ---------------------------------------------------------------- stopping

bool processEnded(pid_t pid)
{
    // No stat file means the process is gone. The state letter follows the last ')' and a space,
    // because the name in parentheses may itself contain ')' or spaces. For example, "1234 (sleep)
    // S" has ')' at 11, so position 13 gives "S". "Z" counts as ended, since a zombie has already
    // exited.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

void awaitEnd(pid_t pid)
{
    // There is no deadline: a child that never ends hangs the test here rather than failing it.
    while (!processEnded(pid))
        ::usleep(1000);
}

pid_t readPid(const std::filesystem::path& file)
{
    // atol stops at echo's trailing newline. An empty or unreadable file gives 0, which the
    // caller's ASSERT_GT rejects.
    return pid_t(std::atol(test::readBytes(file).c_str()));
}

TEST(RunShell, StopEndsTheCommandAndWhatItStarted)
{
    test::FixtureDir dir;
    const std::filesystem::path pidFile = dir / "child.pid";
    // The pid is written to a .tmp file and then moved into place, so the stop check, which waits
    // for the final name, never reads a half-written number. wait keeps the shell alive until it
    // is stopped.
    const QString command = QStringLiteral("sleep 100000 & echo $! > '%1.tmp'; mv '%1.tmp' '%1'; wait")
                                .arg(QString::fromStdString(pidFile.string()));
    const Outcome outcome = PerformanceModel::runShell(command, false, ShellLauncher{},
                                                       [&] { return test::existsHere(pidFile); });
    EXPECT_EQ(outcome, Outcome(Cancelled{})) << describe(outcome);
    const pid_t child = readPid(pidFile);
    ASSERT_GT(child, 0);
    // The backgrounded sleep must end too, so stopping reaches more than the shell the runner
    // started.
    awaitEnd(child);
    EXPECT_TRUE(processEnded(child));
}

TEST(RunShell, StopForcesACommandThatIgnoresThePoliteRequest)
{
    test::FixtureDir dir;
    const std::filesystem::path ready = dir / "ready";
    // The shell ignores SIGTERM, and the ready file appears only after the trap is set. The run
    // can only return through a signal that cannot be ignored.
    const QString command = QStringLiteral("trap '' TERM; : > '%1'; while :; do sleep 1; done")
                                .arg(QString::fromStdString(ready.string()));
    const Outcome outcome = PerformanceModel::runShell(command, false, ShellLauncher{},
                                                       [&] { return test::existsHere(ready); });
    EXPECT_EQ(outcome, Outcome(Cancelled{})) << describe(outcome);
}

TEST(RunShell, StopWhileWaitingAtThePromptCancels)
{
    test::FixtureDir dir;
    const std::filesystem::path ready = dir / "prompt";
    // The launcher waits like a password prompt that nobody answers.
    const ShellLauncher launcher =
        fakeElevation(dir, "prompt.sh", ": > '" + ready.string() + "'\nwhile :; do sleep 1; done\n");
    const Outcome outcome =
        PerformanceModel::runShell(QStringLiteral("true"), true, launcher, [&] { return test::existsHere(ready); });
    EXPECT_EQ(outcome, Outcome(Cancelled{})) << describe(outcome);
}

} // namespace
} // namespace dravelyn
