// Desktop entries: the main group's keys, names in the preferred languages,
// escapes, and where an id's file is found.

#include "DravelynPlatform/DesktopEntry.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace dravelyn {
namespace {

TEST(DesktopEntry, TheProgramIsTryExecElseTheFirstWordOfExec)
{
    // The program is TryExec when non-empty, else the first word of Exec after unquoting. It is
    // empty when no word can be read.
    struct Case {
        const char* lines;
        const char* program;
    } const cases[] = {
        {"Exec=/opt/tool/bin/tool --minimized %U\n", "/opt/tool/bin/tool"},
        {"Exec=tool\n", "tool"},
        {"Exec=  \t tool   -x\n", "tool"},
        {"TryExec=/opt/real\nExec=/opt/wrapper %f\n", "/opt/real"},
        {"TryExec=\nExec=/opt/wrapper\n", "/opt/wrapper"},
        {"Exec=\"/opt/My Apps/tool\" --flag\n", "/opt/My Apps/tool"},
        {"Exec=\"/opt/a\\\\\"b\" x\n", "/opt/a\"b"},   // \" inside quotes (after the string escape)
        {"Exec=/opt/My\\sApps/tool\n", "/opt/My"},       // \s is a space: two words
        {"Exec=\"/opt/unclosed\n", ""},
        {"Exec=\n", ""},
        {"Name=No command\n", ""},
        {"Exec[es]=/opt/localised\n", ""},
    };
    for (const Case& c : cases) {
        // parse takes the whole text and the preferred languages. An empty list means only
        // unlocalised values apply.
        const std::optional<DesktopEntry> entry = DesktopEntry::parse(std::string("[Desktop Entry]\n") + c.lines, {});
        ASSERT_TRUE(entry.has_value()) << c.lines;
        EXPECT_EQ(entry->program(), QString::fromUtf8(c.program)) << c.lines;
    }
    // execArguments keeps field codes such as %U as words and removes quotes. Quoted and unquoted
    // parts join into one word: a"b c"d gives "ab cd".
    EXPECT_EQ(DesktopEntry::execArguments(QStringLiteral("env A=1 \"/x y/z\" %U")),
              (QStringList{"env", "A=1", "/x y/z", "%U"}));
    EXPECT_EQ(DesktopEntry::execArguments(QStringLiteral("a\"b c\"d")), (QStringList{"ab cd"}));
}

// env runs another program: that one is the entry's, past env's options and
// NAME=VALUE words. Where it cannot be known, env itself, which is there.
TEST(DesktopEntry, TheProgramOfAnEnvLineIsTheOneEnvRuns)
{
    struct Case {
        const char* exec;
        // Options that take a value (-u, -C, -a, --unset) also skip the next word unless the value
        // is joined on. -S and --split-string make the command unknowable, so env itself is the
        // answer. The same holds for unknown options, abbreviated long options such as --ign, a
        // value given to a flag, and a line with no command left.
        const char* program;
    } const cases[] = {
        // What snapd writes for a Snap's autostart entry.
        {"env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/spotify_spotify.desktop /snap/bin/spotify %U",
         "/snap/bin/spotify"},
        {"/usr/bin/env A=1 B= tool --flag", "tool"},
        {"env tool", "tool"},
        {"env -i PATH=/bin tool", "tool"},
        {"env - tool", "tool"},
        {"env -u DISPLAY tool", "tool"},
        {"env -uDISPLAY -0v tool", "tool"},
        {"env -iu DISPLAY tool", "tool"},
        {"env --unset=DISPLAY --unset WAYLAND_DISPLAY tool", "tool"},
        {"env -C /tmp --chdir=/srv tool", "tool"},
        {"env --ignore-environment --null --debug tool", "tool"},
        {"env --default-signal --block-signal=INT tool", "tool"},
        {"env -a name tool", "tool"},
        {"env -- A=1 tool", "tool"},
        {"env A=1 env B=2 /opt/tool", "/opt/tool"},
        {"env \"A=x y\" \"/opt/My Apps/tool\"", "/opt/My Apps/tool"},
        // Nothing to run, or no knowing what: env itself.
        {"env", "env"},
        {"env A=1 B=2", "env"},
        {"env -u", "env"},
        {"env -S \"A=1 tool\"", "env"},
        {"env -iS tool", "env"},
        {"env --split-string=tool", "env"},
        {"/usr/bin/env -x tool", "/usr/bin/env"},
        {"env --ign tool", "env"},
        {"env --help", "env"},
        {"env --null=x tool", "env"},
        // Not env.
        {"environment A=1 tool", "environment"},
        {"A=1 tool", "A=1"},
        {"sh -c \"env A=1 tool\"", "sh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        // The word-level execProgram and the program of a parsed entry must agree for every line.
        EXPECT_EQ(DesktopEntry::execProgram(DesktopEntry::execArguments(QString::fromUtf8(c.exec))),
                  QString::fromUtf8(c.program));
        const std::optional<DesktopEntry> entry
            = DesktopEntry::parse(std::string("[Desktop Entry]\nExec=") + c.exec + "\n", {});
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->program(), QString::fromUtf8(c.program));
    }
    // No words gives an empty program.
    EXPECT_EQ(DesktopEntry::execProgram({}), QString());
}

TEST(DesktopEntry, AutostartSwitchesAreRead)
{
    const auto parsed = [](const char* lines) {
        return DesktopEntry::parse(std::string("[Desktop Entry]\n") + lines, {}).value();
    };
    // autostartEnabled defaults to true and only X-GNOME-Autostart-enabled=false turns it off;
    // Hidden=true sets hidden.
    EXPECT_TRUE(parsed("Exec=a\n").autostartEnabled);
    EXPECT_FALSE(parsed("X-GNOME-Autostart-enabled=false\n").autostartEnabled);
    EXPECT_TRUE(parsed("X-GNOME-Autostart-enabled=true\n").autostartEnabled);
    EXPECT_TRUE(parsed("Hidden=true\n").hidden);
}

TEST(DesktopEntry, ReadsTheMainGroupOnly)
{
    // Keys outside [Desktop Entry] are ignored: Icon=wrong in the action group and Hidden=true in
    // Other Group leave the entry untouched. Spaces around '=' are trimmed and \s in Name becomes
    // a space.
    const std::string text = "# A comment\n"
                             "[Desktop Action new-window]\n"
                             "Name=New Window\n"
                             "Icon=wrong\n"
                             "\n"
                             "[Desktop Entry]\n"
                             "Type = Application\n"
                             "Name=Text\\sEditor\n"
                             "Icon=/opt/editor/icon.png\n"
                             "Exec=editor %U\n"
                             "NoDisplay=false\n"
                             "[Other Group]\n"
                             "Hidden=true\n";
    const std::optional<DesktopEntry> entry = DesktopEntry::parse(text, {});
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->type, QStringLiteral("Application"));
    EXPECT_EQ(entry->name, QStringLiteral("Text Editor"));
    EXPECT_EQ(entry->icon, QStringLiteral("/opt/editor/icon.png"));
    EXPECT_FALSE(entry->noDisplay);
    EXPECT_FALSE(entry->hidden);
    EXPECT_TRUE(entry->isShownApplication());

    // Text without a [Desktop Entry] group gives no entry at all, whether it holds only another
    // group or no group header.
    EXPECT_FALSE(DesktopEntry::parse("[Desktop Action x]\nName=A\n", {}).has_value());
    EXPECT_FALSE(DesktopEntry::parse("Name=Loose\n", {}).has_value());
}

TEST(DesktopEntry, NamesFollowThePreferredLanguages)
{
    const std::string text = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name[fr]=Fichiers\n"
                             "Name[es]=Archivos\n"
                             "Name=Files\n"
                             "Name[es_MX]=Archivos MX\n"
                             "Name[pt_BR.UTF-8@x]=Arquivos\n";
    struct Case {
        QStringList languages;
        // Tags may use '-' or '_'. The first preferred language with a match wins, so "es" before
        // "es-MX" picks Name[es], and "de-DE" with no match falls through to fr. A region tag
        // falls back to its bare language, and a key's ".UTF-8@x" part is set aside when matching.
        const char* name;
    } cases[] = {
        {{}, "Files"},
        {{"en-US", "en"}, "Files"},
        {{"es-ES", "es"}, "Archivos"},
        {{"es_MX"}, "Archivos MX"},
        {{"de-DE", "fr-FR"}, "Fichiers"},
        {{"pt-BR"}, "Arquivos"},
        {{"es", "es-MX"}, "Archivos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languages.join(QLatin1Char(',')).toStdString());
        const std::optional<DesktopEntry> entry = DesktopEntry::parse(text, c.languages);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->name, QString::fromUtf8(c.name));
    }
}

TEST(DesktopEntry, OnlyShownApplicationsCount)
{
    struct Case {
        const char* keys;
        // Shown means Type=Application with neither NoDisplay nor Hidden exactly "true"; "True"
        // does not count and a missing Type is no application.
        bool shown;
    } cases[] = {
        {"Type=Application\n", true},
        {"Type=Application\nNoDisplay=true\n", false},
        {"Type=Application\nHidden=true\n", false},
        {"Type=Application\nNoDisplay=True\n", true}, // only "true" is true
        {"Type=Link\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const std::optional<DesktopEntry> entry = DesktopEntry::parse(std::string("[Desktop Entry]\n") + c.keys, {});
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->isShownApplication(), c.shown);
    }
}

TEST(DesktopEntry, ALineWithANulIsNotRead)
{
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL bytes in the text. Each line holding a NUL is skipped
    // whole, so the earlier Name=Editor stands and Icon and Type stay empty.
    const std::optional<DesktopEntry> entry = DesktopEntry::parse(
        "[Desktop Entry]\nName=Editor\nName=Ed\0itor\nIcon=/usr/share/a\0/b.png\nType=Appli\0cation\n"s, {});
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name, QStringLiteral("Editor"));
    EXPECT_TRUE(entry->icon.isEmpty());
    EXPECT_TRUE(entry->type.isEmpty());
}

TEST(DesktopEntry, AnIdIsFoundInTheFirstDataFolderThatHasIt)
{
    test::FixtureDir fixture;
    const fs::path first = fixture / "first";
    const fs::path second = fixture / "second";
    test::writeText(second / "applications" / "org.example.Viewer.desktop", "[Desktop Entry]\nName=Second\n");
    test::writeText(first / "applications" / "org.example.Other.desktop", "[Desktop Entry]\nName=Other\n");
    fs::create_directories(first / "applications" / "org.example.Folder.desktop");

    // find accepts an id with or without .desktop and searches each data folder's applications
    // subfolder in the given order. The second folder's file is found until the first folder gains
    // one of the same name.
    EXPECT_EQ(DesktopEntry::find(QStringLiteral("org.example.Viewer"), {first, second}),
              second / "applications" / "org.example.Viewer.desktop");
    EXPECT_EQ(DesktopEntry::find(QStringLiteral("org.example.Viewer.desktop"), {first, second}),
              second / "applications" / "org.example.Viewer.desktop");
    test::writeText(first / "applications" / "org.example.Viewer.desktop", "[Desktop Entry]\nName=First\n");
    EXPECT_EQ(DesktopEntry::find(QStringLiteral("org.example.Viewer"), {first, second}),
              first / "applications" / "org.example.Viewer.desktop");

    // A folder named like an entry is not a file, so it is not found.
    EXPECT_FALSE(DesktopEntry::find(QStringLiteral("org.example.Folder"), {first, second}));
    EXPECT_FALSE(DesktopEntry::find(QStringLiteral("missing"), {first, second}));
    // An id never leads out of the applications folder.
    EXPECT_FALSE(DesktopEntry::find(QStringLiteral("../applications/org.example.Other"), {first, second}));
    EXPECT_FALSE(DesktopEntry::find(QStringLiteral(".hidden"), {first, second}));

    const std::optional<DesktopEntry> read = DesktopEntry::read(first / "applications" / "org.example.Other.desktop", {});
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->name, QStringLiteral("Other"));
    // read on a folder gives no entry rather than an empty one.
    EXPECT_FALSE(DesktopEntry::read(first / "applications" / "org.example.Folder.desktop", {}).has_value());
}

} // namespace
} // namespace dravelyn
