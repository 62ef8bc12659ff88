/*
 * Checks the model layer's fixed tables and value types against literal expectations. Each
 * ModuleKind, ModuleSection and ScanCategory case must round-trip through its raw string in
 * allCases order. Its titles and display names must match the string table entry built from that
 * raw name. CleanableItem equality takes in every field including the id, and hashing agrees on
 * copies. CompactPath must answer as the std::filesystem::path it was built from, and ScanProgress
 * and ScanError are checked for their defaults and accessors.
 */
#include "DravelynCore/Models/Models.h"
#include "DravelynCore/Strings.h"

#include <gtest/gtest.h>

using namespace dravelyn;

TEST(Models, ModuleKindTable)
{
    // One row per kind; titleMember names the string table entry that holds the title.
    struct Row {
        ModuleKind kind;
        const char* raw;
        const char* symbol;
        ModuleSection section;
        const char* titleMember;
    };
    // Rows must follow allCases order, since the loop pairs them by index.
    const Row rows[] = {
        {ModuleKind::systemJunk, "systemJunk", "trash", ModuleSection::cleanup, "moduleSystemJunkTitle"},
        {ModuleKind::duplicates, "duplicates", "doc.on.doc", ModuleSection::space, "moduleDuplicatesTitle"},
        {ModuleKind::largeFiles, "largeFiles", "externaldrive", ModuleSection::space, "moduleLargeFilesTitle"},
        {ModuleKind::uninstaller, "uninstaller", "xmark.bin", ModuleSection::cleanup, "moduleUninstallerTitle"},
        {ModuleKind::similarImages, "similarImages", "photo.on.rectangle.angled", ModuleSection::space, "moduleSimilarImagesTitle"},
        {ModuleKind::appLanguages, "appLanguages", "globe", ModuleSection::cleanup, "moduleAppLanguagesTitle"},
        {ModuleKind::loginItems, "loginItems", "power", ModuleSection::cleanup, "moduleLoginItemsTitle"},
        {ModuleKind::developerJunk, "developerJunk", "hammer", ModuleSection::cleanup, "moduleDeveloperJunkTitle"},
        {ModuleKind::mailAttachments, "mailAttachments", "paperclip", ModuleSection::cleanup, "moduleMailAttachmentsTitle"},
        {ModuleKind::screenshots, "screenshots", "camera.viewfinder", ModuleSection::space, "moduleScreenshotsTitle"},
        {ModuleKind::downloadsJunk, "downloadsJunk", "arrow.down.circle", ModuleSection::space, "moduleDownloadsJunkTitle"},
        {ModuleKind::browserCaches, "browserCaches", "safari", ModuleSection::cleanup, "moduleBrowserCachesTitle"},
        {ModuleKind::iosBackups, "iosBackups", "iphone", ModuleSection::space, "moduleIOSBackupsTitle"},
        {ModuleKind::messagesAttachments, "messagesAttachments", "message", ModuleSection::space, "moduleMessagesAttachmentsTitle"},
        {ModuleKind::unusedApps, "unusedApps", "app.badge", ModuleSection::cleanup, "moduleUnusedAppsTitle"},
    };
    const auto all = allCases<ModuleKind>();
    ASSERT_EQ(all.size(), std::size(rows));
    // Titles are compared in whichever language the strings use now.
    const S::Language lang = S::useEnglish() ? S::Language::English : S::Language::Spanish;
    for (size_t i = 0; i < all.size(); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(all[i], r.kind);
        EXPECT_EQ(rawValue(r.kind), r.raw);
        // The id of a kind is its raw value.
        EXPECT_EQ(id(r.kind), r.raw);
        EXPECT_EQ(fromRawValue<ModuleKind>(QString::fromLatin1(r.raw)), r.kind);
        EXPECT_EQ(symbol(r.kind), r.symbol);
        EXPECT_EQ(section(r.kind), r.section);
        EXPECT_EQ(title(r.kind), S::text(lang, r.titleMember));
        // The subtitle entry is the title entry with Title swapped for Subtitle, so
        // moduleSystemJunkTitle becomes moduleSystemJunkSubtitle.
        QString subtitleMember = QString::fromLatin1(r.titleMember).replace("Title", "Subtitle");
        EXPECT_EQ(subtitle(r.kind), S::text(lang, subtitleMember.toStdString()));
    }
}

TEST(Models, RawValuesAreExact)
{
    // Parsing is exact: unknown names, other capitalization, a leading space and the empty string
    // all give no value.
    for (const char* text : {"smartScan", "emptyTrash", "SystemJunk", "systemjunk", " systemJunk", ""})
        EXPECT_FALSE(fromRawValue<ModuleKind>(QString::fromLatin1(text)).has_value()) << text;
    EXPECT_FALSE(fromRawValue<ScanCategory>(u"Logs").has_value());
    EXPECT_FALSE(fromRawValue<ModuleSection>(u"Space").has_value());
    // The same holds for sections: only the lower-case spelling parses.
    EXPECT_EQ(fromRawValue<ModuleSection>(u"space"), ModuleSection::space);
}

TEST(Models, SectionsAndCategories)
{
    const auto sections = allCases<ModuleSection>();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0], ModuleSection::cleanup);
    EXPECT_EQ(rawValue(ModuleSection::cleanup), "cleanup");
    EXPECT_EQ(title(ModuleSection::space), S::sectionSpace());

    // In allCases order, matched by index in the loop below.
    const char* raws[] = {"systemCache", "userCache", "logs", "tempFiles", "appLeftovers", "derivedData",
                          "duplicate", "largeFile", "oldFile", "downloads", "trash", "application",
                          "similarImage", "appLanguage", "startupItem", "developerCache", "buildArtifacts",
                          "mailAttachment", "screenshot", "browserCache", "deviceBackup", "messagesAttachment"};
    const auto categories = allCases<ScanCategory>();
    ASSERT_EQ(categories.size(), std::size(raws));
    const S::Language lang = S::useEnglish() ? S::Language::English : S::Language::Spanish;
    for (size_t i = 0; i < categories.size(); ++i) {
        EXPECT_EQ(rawValue(categories[i]), raws[i]);
        EXPECT_EQ(fromRawValue<ScanCategory>(QString::fromLatin1(raws[i])), categories[i]);
        QString member = QStringLiteral("category") + QString::fromLatin1(raws[i]);
        // Index 8 is the first letter after the eight-letter prefix, so "logs" gives categoryLogs
        // and "deviceBackup" gives categoryDeviceBackup.
        member[8] = member[8].toUpper();
        EXPECT_EQ(displayName(categories[i]), S::text(lang, member.toStdString())) << raws[i];
    }
    // One entry is checked against its literal English text, not only against the table lookup.
    EXPECT_EQ(S::text(S::Language::English, "categoryDeviceBackup"), "iPhone/iPad backup");

    int cleanup = 0;
    for (ModuleKind k : allCases<ModuleKind>())
        cleanup += section(k) == ModuleSection::cleanup;
    // 8 from the table above: systemJunk, uninstaller, appLanguages, loginItems, developerJunk,
    // mailAttachments, browserCaches and unusedApps.
    EXPECT_EQ(cleanup, 8);
}

TEST(Models, ItemEqualityCoversEveryFieldButIdentityIsTheId)
{
    // Arguments in order: id, url, size, category, isSelected, detail, groupID, isGroupKeeper,
    // relatedURLs.
    const CleanableItem base(QUuid::createUuid(), "/home/u/Library/Caches/a", 4096, ScanCategory::userCache, false,
                             QString("detail"), std::nullopt, false, {"/home/u/x"});
    EXPECT_EQ(base, base);
    EXPECT_EQ(qHash(base), qHash(CleanableItem(base)));
    // name() is the last path component.
    EXPECT_EQ(base.name(), "a");

    // Seven copies each change one field; all keep base's id yet compare unequal, so equality
    // looks past the id.
    std::vector<CleanableItem> variants(7, base);
    variants[0].isSelected = true;
    variants[1].detail = std::nullopt;
    variants[2].detail = QString("");
    variants[3].groupID = QString("g");
    variants[4].isGroupKeeper = true;
    variants[5].relatedURLs = {};
    variants[6].relatedURLs = {"/home/u/x", "/home/u/y"};
    for (const CleanableItem& v : variants) {
        EXPECT_NE(v, base);
        EXPECT_EQ(v.id, base.id);
    }
    EXPECT_NE(variants[1], variants[2]); // absent differs from empty

    // Every field matches but the id, and they are still unequal, so the id takes part in equality
    // too.
    const CleanableItem otherId(QUuid::createUuid(), base.url, base.size, base.category, base.isSelected,
                                base.detail, base.groupID, base.isGroupKeeper, base.relatedURLs);
    EXPECT_NE(otherId, base);
}

TEST(Models, ItemNameKeepsNonUtf8Bytes)
{
    // 0xE9 alone is not valid UTF-8; the name must still come out non-empty and the path bytes
    // unchanged.
    const std::filesystem::path url(std::string("/home/u/caf\xe9.txt"));
    const CleanableItem item(QUuid::createUuid(), url, 1, ScanCategory::largeFile, false, std::nullopt,
                             std::nullopt, false, {});
    EXPECT_FALSE(item.name().isEmpty());
    EXPECT_EQ(item.url.native(), url.native());
}

// An item's location answers as the path it was made from would: the same
// bytes, the same last component and extension, and equal to the paths that
// path is equal to.
TEST(Models, CompactPathAnswersAsThePathItKeeps)
{
    // Covers empty, root, relative, dot-dot, doubled and trailing separators, and a byte that is
    // not valid UTF-8.
    const std::vector<std::string> cases = {
        "/home/u/Documents/report.pdf", "/home/u/folder/", "/", "", "name", "..", "/a/..", "a//b",
        "/home/u/caf\xe9.tar.gz", "/home/u/.hidden", "//twice/root", "/trailing/dot/.",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        const std::filesystem::path path(bytes);
        const CompactPath compact(path);
        // The stored bytes come back exactly, with no normalizing.
        EXPECT_EQ(compact.native(), bytes);
        EXPECT_EQ(std::string(compact.c_str()), bytes);
        EXPECT_EQ(compact.empty(), path.empty());
        EXPECT_EQ(compact.path().native(), bytes);
        EXPECT_EQ(compact.filename().native(), path.filename().native());
        EXPECT_EQ(compact.filenameView(), path.filename().native());
        EXPECT_EQ(compact.extension().native(), path.extension().native());
        EXPECT_EQ(compact.parent_path().native(), path.parent_path().native());
        // Equality is checked both ways and against a CompactPath built from the same bytes.
        EXPECT_TRUE(compact == path);
        EXPECT_TRUE(path == compact);
        EXPECT_TRUE(compact == CompactPath(bytes));
    }
    // Equal as paths are equal: components, not spelling.
    EXPECT_TRUE(CompactPath(std::filesystem::path("/a//b")) == std::filesystem::path("/a/b"));
    EXPECT_TRUE(CompactPath(std::filesystem::path("/a//b")) == CompactPath(std::filesystem::path("/a/b")));
    // A shared prefix is not enough, and case matters.
    EXPECT_FALSE(CompactPath(std::filesystem::path("/a/b")) == std::filesystem::path("/a/bc"));
    EXPECT_FALSE(CompactPath(std::filesystem::path("/a/b")) == CompactPath(std::filesystem::path("/a/B")));
    // Path operations work on the kept path: /home/u/a/b relative to /home/u is a/b.
    EXPECT_EQ(CompactPath(std::filesystem::path("/home/u/a/b")).lexically_relative("/home/u").native(), "a/b");
}

TEST(Models, ProgressAndErrors)
{
    ScanProgress empty;
    EXPECT_TRUE(empty.phase.isEmpty());
    EXPECT_FALSE(empty.fractionCompleted.has_value()); // indeterminate
    ScanProgress start{S::scanDone(), 0, 0, std::nullopt, 0.0, 0};
    EXPECT_TRUE(start.fractionCompleted.has_value()); // determinate at 0

    // accessDenied keeps the refused path for deniedURL.
    const ScanError denied = ScanError::accessDenied("/home/u/Library/Mail");
    EXPECT_TRUE(denied.isAccessDenied());
    EXPECT_EQ(denied.deniedURL(), std::filesystem::path("/home/u/Library/Mail"));
    const ScanError cancelled = ScanError::cancelled();
    EXPECT_TRUE(cancelled.isCancelled());
    // A cancellation carries no path, so deniedURL is empty.
    EXPECT_TRUE(cancelled.deniedURL().empty());
}
