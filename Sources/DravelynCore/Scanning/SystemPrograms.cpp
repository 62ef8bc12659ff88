#include "DravelynCore/Scanning/SystemPrograms.h"

#include "DravelynCore/Scanning/AppMatching.h"
#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynPlatform/BaseFolders.h"
#include "DravelynPlatform/DesktopEntry.h"

#include <QRegularExpression>
#include <QStringList>

namespace fs = std::filesystem;

namespace dravelyn::SystemPrograms {

namespace {

// Applications folders hold a few thousand entries at most, program folders
// a few thousand programs; a folder holding more is not read further.
constexpr std::size_t maxEntriesPerFolder = 65536;

// A name and, for a compound one, its first word: "libreoffice-writer" and
// "gimp-2.10" name LibreOffice and GIMP, "LibreOffice Writer" LibreOffice.
void addNameAndFirstWord(const QString& text, QSet<QString>& names)
{
    static const QRegularExpression separators(QStringLiteral("[-_ ]"));
    for (const QString& name : {text, text.section(separators, 0, 0, QString::SectionSkipEmpty)}) {
        const QString reduced = AppMatching::reducedName(name);
        if (!reduced.isEmpty())
            names.insert(reduced);
    }
}

void addDesktopEntry(const fs::path& file, QSet<QString>& names)
{
    // The entry's id names its program, as a whole or by any of its labels
    // ("org.kde.krita"); a Flatpak export is a link and is known by its id
    // alone.
    const QString id = pathToText(file.stem());
    addNameAndFirstWord(id, names);
    for (const QString& label : id.split(u'.', Qt::SkipEmptyParts))
        addNameAndFirstWord(label, names);
    const std::optional<DesktopEntry> entry = DesktopEntry::read(file, {});
    if (!entry)
        return;
    addNameAndFirstWord(entry->name, names);
    const QString program = entry->program();
    if (!program.isEmpty())
        addNameAndFirstWord(program.section(u'/', -1), names);
}

} // namespace

Places defaultPlaces()
{
    Places places;
    for (const fs::path& data : BaseFolders::dataDirs())
        places.applications.push_back(data / "applications");
    places.applications.push_back("/var/lib/flatpak/exports/share/applications");
    places.applications.push_back(BaseFolders::dataHome() / "flatpak" / "exports" / "share" / "applications");
    places.applications.push_back("/var/lib/snapd/desktop/applications");
    places.programs = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",  "/usr/bin",
                       "/sbin",           "/bin",           "/usr/games", "/usr/local/games",
                       "/snap/bin"};
    return places;
}

Index::Index(const Places& places)
{
    for (const fs::path& folder : places.applications) {
        std::size_t read = 0;
        for (const fs::path& file : FileSystemUtils::children(folder, false)) {
            if (++read > maxEntriesPerFolder)
                break;
            if (file.extension() == ".desktop")
                addDesktopEntry(file, m_names);
        }
    }
    for (const fs::path& folder : places.programs) {
        std::size_t read = 0;
        for (const fs::path& program : FileSystemUtils::children(folder, false)) {
            if (++read > maxEntriesPerFolder)
                break;
            const QString reduced = AppMatching::reducedName(pathToText(program.filename()));
            if (!reduced.isEmpty())
                m_names.insert(reduced);
        }
    }
}

bool Index::contains(const QString& name) const
{
    const QString reduced = AppMatching::reducedName(name);
    return !reduced.isEmpty() && m_names.contains(reduced);
}

} // namespace dravelyn::SystemPrograms
