// Which application owns a name of the user's Library: the strength table,
// canonically equivalent spellings, shared vendor folders and the tie rule.

#include "DravelynCore/Scanning/AppMatching.h"

#include <gtest/gtest.h>

using namespace dravelyn;
using namespace dravelyn::AppMatching;

namespace {

// "Café" with a composed é, and the same name with e + combining acute, as
// some file systems store it.
const QString kComposed = QString::fromUtf8("Caf\u00e9");
const QString kDecomposed = QString::fromUtf8("Cafe\u0301");

std::optional<QString> id(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST(AppMatching, StrengthTable)
{
    const std::optional<QString> none;
    const struct {
        QString candidate;
        QString appName;
        std::optional<QString> bundleID;
        MatchStrength expected;
    } cases[] = {
        // The identifier, alone or followed by a dot, in any letter case.
        {"com.maker.editor", "Editor", id("com.maker.editor"), MatchStrength::byBundleID},
        {"com.maker.editor.plist", "Editor", id("com.maker.editor"), MatchStrength::byBundleID},
        {"com.maker.editor.savedState", "Editor", id("COM.Maker.Editor"), MatchStrength::byBundleID},
        {"COM.MAKER.EDITOR", "Editor", id("com.maker.editor"), MatchStrength::byBundleID},
        // No dot after the identifier: on to the name tests, which fail.
        {"com.maker.editorial", "Editor", id("com.maker.editor"), MatchStrength::none},
        // With an identifier a name matches only as a whole.
        {"Editor", "Editor", id("com.maker.editor"), MatchStrength::byName},
        {"editor", "Editor", id("com.maker.editor"), MatchStrength::byName},
        {"editor.agent.plist", "Editor", id("com.maker.editor"), MatchStrength::none},
        // Without one, a dotted name with at least two dots also matches.
        {"editor.agent.plist", "Editor", none, MatchStrength::byName},
        {"editor.plist", "Editor", none, MatchStrength::none},
        {"editorial.agent.plist", "Editor", none, MatchStrength::none},
        {"sync tool.cache.db", "Sync Tool", none, MatchStrength::byName},
        // Shared vendor and system names never go to an application by name…
        {"Google", "Google", none, MatchStrength::none},
        {"Google", "Google", id("com.google.chrome"), MatchStrength::none},
        {"google.sync.db", "Google", none, MatchStrength::none},
        {"Notes", "Notes", id("com.maker.notes"), MatchStrength::none},
        {"Epic Games", "Epic Games", none, MatchStrength::none},
        // …nor to one whose identifier is the bare name.
        {"Google", "Chrome", id("google"), MatchStrength::none},
        // Empty names give nothing, whatever the identifier.
        {"", "Editor", id("com.maker.editor"), MatchStrength::none},
        {"com.maker.editor", "", id("com.maker.editor"), MatchStrength::none},
        // Full Unicode lower-casing.
        {QString::fromUtf8("ÉDITEUR"), QString::fromUtf8("éditeur"), none, MatchStrength::byName},
        // Canonically equivalent spellings are the same name.
        {kDecomposed, kComposed, none, MatchStrength::byName},
        {kComposed, kDecomposed, id("com.maker.cafe"), MatchStrength::byName},
        {kDecomposed.toUpper(), kComposed, none, MatchStrength::byName},
        {kDecomposed + ".helper.plist", kComposed, none, MatchStrength::byName},
        {"com.maker." + kDecomposed + ".plist", "Other", "com.maker." + kComposed, MatchStrength::byBundleID},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strength(c.candidate, c.appName, c.bundleID), c.expected)
            << c.candidate.toStdString() << " / " << c.appName.toStdString() << " / "
            << c.bundleID.value_or("-").toStdString();
        EXPECT_EQ(matchesApp(c.candidate, c.appName, c.bundleID), c.expected != MatchStrength::none);
    }
}

// A crafted application named or identified by a bare domain label must not
// claim every program of that domain; it keeps only its own exact name.
TEST(AppMatching, DomainLabelsClaimOnlyTheirOwnName)
{
    const std::optional<QString> none;
    const struct {
        QString candidate;
        QString appName;
        std::optional<QString> bundleID;
        MatchStrength expected;
    } cases[] = {
        // An identifier of one component names only itself.
        {"com.bank.vault", "Vault Helper", id("com"), MatchStrength::none},
        {"com.bank.vault.plist", "Tool", id("COM"), MatchStrength::none},
        {"org.gnome.Maps", "Maps Tool", id("org."), MatchStrength::none},
        {"com", "Tool", id("com"), MatchStrength::none},
        // A name that is a top-level domain label names only itself.
        {"com.bank.vault", "com", none, MatchStrength::none},
        {"org.kde.dolphin.cache", "ORG", none, MatchStrength::none},
        {"io.github.app.db", "io", none, MatchStrength::none},
        {"de.bank.portal", "de", none, MatchStrength::none},
        {"app.maker.tool", "app", none, MatchStrength::none},
        {"dev.maker.tool", "Dev", none, MatchStrength::none},
        {"com", "com", none, MatchStrength::byName},
        {"io", "io", id("io"), MatchStrength::byName},
        // Two components still claim their own names, and ordinary names
        // keep their dotted prefixes.
        {"com.bank.vault", "Vault", id("com.bank"), MatchStrength::byBundleID},
        {"comet.sync.db", "Comet", none, MatchStrength::byName},
        {"code.cache.db", "Code", none, MatchStrength::byName},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strength(c.candidate, c.appName, c.bundleID), c.expected)
            << c.candidate.toStdString() << " / " << c.appName.toStdString() << " / "
            << c.bundleID.value_or("-").toStdString();
    }
    // Through the owner assignment, as the uninstaller asks.
    const std::vector<AppIdentity> apps = {{"com", id("com")}, {"Vault", id("com.bank.vault")}};
    const std::vector<std::optional<std::size_t>> owners =
        assignOwners({"com.bank.vault", "com.other.tool", "com"}, apps);
    EXPECT_EQ(owners, (std::vector<std::optional<std::size_t>>{1, std::nullopt, 0}));
}

TEST(AppMatching, StrengthsAreOrderedAndMadeFromRawValues)
{
    EXPECT_LT(MatchStrength::none, MatchStrength::byName);
    EXPECT_LT(MatchStrength::byName, MatchStrength::byBundleID);
    for (int raw : {0, 1, 2})
        EXPECT_EQ(rawValue(*matchStrengthFromRawValue(raw)), raw);
    EXPECT_FALSE(matchStrengthFromRawValue(3));
    EXPECT_FALSE(matchStrengthFromRawValue(-1));
}

TEST(AppMatching, SharedVendorFolders)
{
    for (const char* name : {"google", "Adobe", "MICROSOFT", "epic games", "Blackmagic Design", "roblox", "mail",
                             "Safari", "knowledge", "MobileSync"})
        EXPECT_TRUE(isSharedVendorFolder(name)) << name;
    for (const char* name : {"googles", "editor", "apple inc", ""})
        EXPECT_FALSE(isSharedVendorFolder(name)) << name;
}

// The Linux desktop's own folders never go to an application by its name,
// not even to one named like them.
TEST(AppMatching, TheDesktopsOwnFoldersGoToNoApplicationByName)
{
    for (const char* name : {"autostart", "applications", "systemd", "dconf", "gtk-3.0", "GTK-4.0", "fontconfig",
                             "pulse", "Trash", "recently-used.xbel", "mime", "icons"}) {
        EXPECT_TRUE(isSharedVendorFolder(name)) << name;
        EXPECT_EQ(strength(name, name, std::nullopt), MatchStrength::none) << name;
    }
    const std::vector<AppIdentity> apps{{"Trash", std::nullopt}, {"Obsidian", std::nullopt}};
    EXPECT_EQ(assignOwners({"Trash", "obsidian", "autostart"}, apps),
              (std::vector<std::optional<std::size_t>>{std::nullopt, 1, std::nullopt}));
}

// An application cannot take a folder of the desktop's by declaring its name
// as its identifier; an identifier claims a name only as a reverse-domain
// name of two or more labels.
TEST(AppMatching, TheDesktopsOwnFoldersGoToNoApplicationWhateverItsIdentifier)
{
    const struct {
        const char* candidate;
        const char* bundleID;
        MatchStrength expected;
    } cases[] = {
        {"keyrings", "keyrings", MatchStrength::none},
        {"Keyrings", "KEYRINGS", MatchStrength::none},
        {"autostart", "autostart", MatchStrength::none},
        {"applications", "applications", MatchStrength::none},
        {"dconf", "dconf", MatchStrength::none},
        {"systemd", "systemd", MatchStrength::none},
        {"flatpak", "flatpak", MatchStrength::none},
        // Dotted names of the desktop's, though they read as two labels.
        {"mimeapps.list", "mimeapps.list", MatchStrength::none},
        {"environment.d", "environment.d", MatchStrength::none},
        {"user-dirs.dirs", "user-dirs", MatchStrength::none},
        // One label, or empty labels, claim nothing.
        {"vault", "vault", MatchStrength::none},
        {"vault.db", "vault", MatchStrength::none},
        {"com..tool", "com..tool", MatchStrength::none},
        {".tool", ".tool", MatchStrength::none},
        {"org.kde.krita.", "org.kde.krita.", MatchStrength::none},
        // A reverse-domain identifier keeps its own names.
        {"org.kde.krita", "org.kde.krita", MatchStrength::byBundleID},
        {"org.kde.krita.cache", "org.kde.krita", MatchStrength::byBundleID},
        {"com.tool", "com.tool", MatchStrength::byBundleID},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strength(c.candidate, "Key Tool", id(c.bundleID)), c.expected) << c.candidate << " / " << c.bundleID;
    // Through the owner assignment, as the uninstaller asks.
    const std::vector<AppIdentity> apps = {{"Keys", id("keyrings")}, {"Krita", id("org.kde.krita")},
                                           {"Flatpak", id("flatpak")}};
    EXPECT_EQ(assignOwners({"keyrings", "flatpak", "org.kde.krita", "krita"}, apps),
              (std::vector<std::optional<std::size_t>>{std::nullopt, std::nullopt, 1, 1}));
}

TEST(AppMatching, OwnerTable)
{
    using Owners = std::vector<std::optional<std::size_t>>;
    const std::optional<std::size_t> nobody;
    const struct {
        const char* name;
        std::vector<AppIdentity> apps;
        std::vector<QString> candidates;
        Owners owners;
    } cases[] = {
        {"one match", {{"Editor", id("com.maker.editor")}}, {"Editor", "Other"}, {0, nobody}},
        {"same name, only the first named by its identifier",
         {{"Editor", id("com.maker.editor")}, {"Editor", id("com.other.tool")}},
         {"Editor"},
         {0}},
        {"same name, only the second named by its identifier",
         {{"Editor", id("com.other.tool")}, {"Editor", id("com.maker.editor")}},
         {"Editor"},
         {1}},
        {"the same application twice: both tie, both named",
         {{"Editor", id("com.maker.editor")}, {"Editor", id("com.maker.editor")}},
         {"Editor", "com.maker.editor.plist"},
         {nobody, nobody}},
        {"a tie with nobody named", {{"Tool", id("com.a.x")}, {"Tool", id("com.b.y")}}, {"Tool"}, {nobody}},
        {"a tie without identifiers", {{"Tool", std::nullopt}, {"Tool", std::nullopt}}, {"Tool"}, {nobody}},
        {"the identifier beats any number of names",
         {{"Editor", std::nullopt}, {"Editor", id("com.maker.app")}, {"Other", id("com.maker.editor")}},
         {"com.maker.editor.plist", "Editor"},
         {2, nobody}},
        {"a name made of words is named by a joined component",
         {{"Editor Pro", id("com.maker.EditorPro")}, {"Editor Pro", id("com.maker.suite")}},
         {"Editor Pro"},
         {0}},
        {"punctuation inside a component does not count",
         {{"Editor Pro", id("com.maker.suite")}, {"Editor Pro", id("com.maker.editor-pro")}},
         {"editor pro"},
         {1}},
        {"a decomposed identifier names a composed name",
         {{kComposed, id("com.maker.tool")}, {kComposed, "com.maker." + kDecomposed}},
         {kDecomposed},
         {1}},
        {"no applications", {}, {"Editor", ""}, {nobody, nobody}},
        {"no candidates", {{"Editor", std::nullopt}}, {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(assignOwners(c.candidates, c.apps), c.owners) << c.name;
}
