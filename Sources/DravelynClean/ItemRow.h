#pragma once
// One found item in the module screen's results list, and the list of what a
// folder item holds when its row is expanded.
//
// ItemRow is not a widget: the results list is one view over one model, and
// its delegate paints every row with the functions here. What a row shows is
// worked out from the item and from facts the model read off the main thread
// (whether it is a folder, its date, which applications run); drawing never
// touches the disk.
//
// FolderListing::list reads and measures a folder's entries, or an item's own
// path with its related paths. It blocks and is run on a small pool of our
// own (FolderListing::pool), never on the main thread; symbolic links are
// never followed and nothing is opened but folders.

#include "DravelynCore/LiveCacheCheck.h"
#include "DravelynCore/Models/Models.h"
#include "DravelynCore/Scanning/FileSystemUtils.h"

#include <QDateTime>
#include <QRect>
#include <QSet>
#include <QString>
#include <QUuid>

#include <filesystem>
#include <optional>
#include <vector>

class QPainter;
class QThreadPool;

namespace dravelyn {

class ThumbnailCache;

// One entry of an expanded folder.
struct DirChild {
    std::filesystem::path url;
    qint64 size = 0; // allocated bytes, everything below a folder included
    bool isDirectory = false;
};

namespace FolderListing {

// Entries drawn at most under an expanded row.
constexpr int kMaxShown = 50;

struct Listing {
    // The largest entries first (ties keep the listing's order), at most
    // kMaxShown of them.
    std::vector<DirChild> shown;
    // How many entries there are in all.
    qint64 count = 0;
};

// The item's own path followed by its related paths when it has any;
// otherwise the folder's visible entries. Every entry is measured; an
// unreadable folder gives an empty listing.
Listing list(const std::filesystem::path& url, const std::vector<std::filesystem::path>& relatedURLs,
             const CancellationQuery& isCancelled = {});

// The pool listings run on: two threads of our own, so that listing a large
// folder never waits behind a scan, nor holds one up.
QThreadPool& pool();

} // namespace FolderListing

// The applications that run, as a row checks them: what the user runs, and
// the application items found to run (a bundle's identifier is read off the
// main thread; an AppImage runs by its file or its desktop entries).
struct RunningSnapshot {
    RunningPrograms programs;
    QSet<QUuid> runningApplications;
};

namespace ItemRow {

// Sizes in points.
constexpr int kLeading = 18;
constexpr int kTrailing = 18;
constexpr int kCheckbox = 16;
constexpr int kChevronColumn = 14;
constexpr int kIcon = 26;
constexpr int kSpacing = 8;
constexpr int kExpansionIndent = 52;
constexpr int kRowHeight = 48;
constexpr int kChildHeight = 17;
constexpr int kExpansionBottom = 4;

// Pictures: screenshots, and files with one of eight image extensions.
bool isImage(const CleanableItem& item);

// The badge of a mail attachment: sources whose label begins with
// "Outlook" download their attachments again.
enum class MailBadge { none, redownloads, localCopy };
MailBadge mailBadge(const CleanableItem& item);

// Whether the item belongs to an application that runs.
bool belongsToRunningApp(const CleanableItem& item, const RunningSnapshot& running);
// The help text of the running-application warning, when it is shown.
std::optional<QString> runningHelp(const CleanableItem& item, const RunningSnapshot& running);

// What one row shows.
struct Content {
    QString primaryText;
    QString category;
    MailBadge mail = MailBadge::none;
    std::optional<QString> detail;
    // The item's folder, shown before the detail where rows of one group
    // would otherwise read the same.
    std::optional<QString> folder;
    std::optional<QString> date;        // abbreviated, in the region's format
    std::optional<QString> runningHelp; // the warning is shown
    QString size;
    bool isDirectory = false;
    bool expanded = false;
    bool selected = false;
    bool isImage = false;
};
Content content(const CleanableItem& item, const RunningSnapshot& running, bool showInstallDate,
                const std::optional<QDateTime>& installDate, bool isDirectory, bool expanded);

// The folder holding `url` as a row shows it: "~" for the home folder and
// "~/…" below it, the whole path elsewhere.
QString folderText(const std::filesystem::path& url, const std::filesystem::path& home);

// Where each part of a row lies, for drawing and for clicks.
struct Layout {
    QRect checkbox;
    QRect chevron;   // empty when the item is no folder
    QRect icon;
    QRect text;      // the two lines
    QRect warning;   // empty without the running warning
    QRect quickLook;
    QRect size;
};
Layout layout(const QRect& row, const Content& content, const QFont& bodyFont);

// Draws the row. `focused` draws the keyboard focus ring around it.
void paint(QPainter& painter, const QRect& row, const CleanableItem& item, const Content& content,
           ThumbnailCache& thumbnails, bool hovered, bool focused, bool separator);

// The lines of an expansion.
enum class LineKind { reading, emptyFolder, child, more };
void paintLine(QPainter& painter, const QRect& line, LineKind kind, const DirChild* child, qint64 moreCount,
               qreal spinnerAngle, bool separator);
// Height of a line; the last one of an expansion is a little taller.
int lineHeight(LineKind kind, bool last);

// A checkbox box as the rows draw it: gold with a dark tick when ticked.
void paintCheckbox(QPainter& painter, const QRectF& box, bool checked);
// The keyboard focus ring around a row.
void paintFocusRing(QPainter& painter, const QRect& row);

} // namespace ItemRow

} // namespace dravelyn
