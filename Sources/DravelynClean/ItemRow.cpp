/*
 * Lists and measures what an expanded folder row holds, and draws the module screen's result rows
 * and their expansion lines with QPainter. FolderListing::list builds a Listing that the expansion
 * lines later show, one DirChild per line. ItemRow::content turns an item plus facts gathered
 * beforehand into a Content, layout places that content's parts inside a row rectangle, and paint
 * draws them from that same layout, so a hit test made against layout finds what was drawn there.
 * Every drawing function saves and restores the painter, so the caller's pen, brush, font and
 * hints come back unchanged; paintFocusRing is shared with the language list.
 */
#include "ItemRow.h"

#include "FocusRing.h"
#include "RowIcon.h"
#include "SymbolIcon.h"
#include "Theme.h"

#include "DravelynCore/LiveCacheCheck.h"
#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/DateText.h"
#include "DravelynPlatform/PathText.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <array>

namespace dravelyn {

// ---------------------------------------------------------------------------
// FolderListing

namespace FolderListing {

// Measures every collected path before sorting, so the largest entries come first. For example, a
// folder of 73 entries gives a listing whose count is 73 and whose shown vector holds the 50
// largest.
Listing list(const std::filesystem::path& url, const std::vector<std::filesystem::path>& relatedURLs,
             const CancellationQuery& isCancelled)
{
    std::vector<std::filesystem::path> paths;
    if (!relatedURLs.empty()) {
        paths.reserve(relatedURLs.size() + 1);
        paths.push_back(url);
        paths.insert(paths.end(), relatedURLs.begin(), relatedURLs.end());
    } else {
        paths = FileSystemUtils::children(url, false);
    }
    std::vector<DirChild> entries;
    entries.reserve(paths.size());
    for (std::filesystem::path& path : paths) {
        // A cancelled listing stops here and returns only the entries measured so far, sorted and
        // counted as if they were all there were.
        if (isCancelled && isCancelled())
            break;
        DirChild child;
        // The cancellation query is passed down, so a long measurement of a deep folder can stop
        // part way as well.
        child.size = FileSystemUtils::size(path, nullptr, isCancelled);
        child.isDirectory = FileSystemUtils::isDirectory(path);
        // The path is moved only after size and isDirectory have read it.
        child.url = std::move(path);
        entries.push_back(std::move(child));
    }
    // Descending by size; stable_sort keeps equal sizes in the order the paths were collected.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DirChild& a, const DirChild& b) { return a.size > b.size; });
    Listing listing;
    // The count is taken before the cut to kMaxShown, so the total survives it.
    listing.count = qint64(entries.size());
    if (entries.size() > std::size_t(kMaxShown))
        entries.resize(std::size_t(kMaxShown));
    listing.shown = std::move(entries);
    return listing;
}

// Built on first use and parented to the application object, so it is destroyed with it; QPointer
// turns null if the pool is destroyed, and the next call then builds a new one.
QThreadPool& pool()
{
    static QPointer<QThreadPool> instance;
    if (!instance) {
        instance = new QThreadPool(QCoreApplication::instance());
        instance->setMaxThreadCount(2);
        // Idle threads end after ten seconds, so the pool holds no threads while no folder is
        // being listed.
        instance->setExpiryTimeout(10000);
    }
    return *instance;
}

} // namespace FolderListing

// ---------------------------------------------------------------------------
// ItemRow

namespace ItemRow {

namespace {

const QColor& mint()
{
    // Built once and kept for every later paint.
    static const QColor color = Color::hex(u"6EE7B7");
    return color;
}

QFont font(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt)
{
    return textStyleFont(style, weight);
}

// Draws text in `box` (one line, vertically centred) and returns its width.
int drawLine(QPainter& painter, const QRect& box, const QString& text, const QFont& font, const QColor& color,
             Qt::TextElideMode elide = Qt::ElideMiddle, Qt::Alignment align = Qt::AlignLeft)
{
    // A box with no width draws nothing and returns 0, so callers that add the result to their x
    // position do not move on.
    if (box.width() <= 0)
        return 0;
    const QFontMetrics metrics(font);
    const QString shown = metrics.elidedText(text, elide, box.width());
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, int(align | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
    // Clamped so the returned width never exceeds the box, even when elision leaves text slightly
    // wider.
    return std::min(box.width(), metrics.horizontalAdvance(shown));
}

// A capsule label: optional leading symbol and a text, padded 7 by 2.
int paintCapsule(QPainter& painter, int x, int centerY, int maxWidth, const QString& symbol, const QString& text,
                 const QFont& font, const QColor& color, const QColor& fill)
{
    const QFontMetrics metrics(font);
    // The symbol takes its side plus a 3-point gap before the text.
    const int symbolWidth = symbol.isEmpty() ? 0 : int(symbolSide(font.pixelSize())) + 3;
    const int height = metrics.height() + 4;
    // One spare point: a text measured to the pixel must not be cut.
    const int wanted = 7 + symbolWidth + metrics.horizontalAdvance(text) + 1 + 7;
    const int width = std::min(wanted, maxWidth);
    // With 14 points or less the two paddings alone fill the capsule, so nothing is drawn and 0
    // tells the caller no room was used.
    if (width <= 14)
        return 0;
    const QRectF capsule(x, centerY - height / 2.0, width, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(capsulePath(capsule));
    int textX = x + 7;
    if (!symbol.isEmpty()) {
        const qreal side = symbolSide(font.pixelSize());
        paintSymbol(painter, symbol, QRectF(textX, centerY - side / 2, side, side), color);
        textX += symbolWidth;
    }
    // The text box ends 7 points before the capsule's right edge, mirroring the left padding.
    drawLine(painter, QRect(textX, int(capsule.top()), x + width - 7 - textX, height), text, font, color,
             Qt::ElideRight);
    return width;
}

} // namespace

bool isImage(const CleanableItem& item)
{
    // Screenshots count as images whatever their extension.
    if (item.category == ScanCategory::screenshot)
        return true;
    static const std::array<const char*, 8> extensions = {".png", ".jpg", ".jpeg", ".heic",
                                                          ".gif", ".tiff", ".bmp", ".webp"};
    // The extension keeps its leading dot and is lowercased, so "Shot.PNG" matches ".png".
    const QString extension = pathToText(item.url.extension()).toLower();
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const char* known) { return extension == QLatin1String(known); });
}

MailBadge mailBadge(const CleanableItem& item)
{
    if (item.category != ScanCategory::mailAttachment)
        return MailBadge::none;
    // A missing group id is read as empty text and therefore gives localCopy; the prefix test is
    // case-sensitive.
    return item.groupID.value_or(QString()).startsWith(QLatin1String("Outlook")) ? MailBadge::redownloads
                                                                                 : MailBadge::localCopy;
}

bool belongsToRunningApp(const CleanableItem& item, const RunningSnapshot& running)
{
    // An application's identifier lives in its bundle on disk; the screen
    // read it off the main thread when it took the snapshot.
    if (item.category == ScanCategory::application)
        return running.runningApplications.contains(item.id);
    // Every other category is decided from the running programs in the snapshot.
    return LiveCacheCheck::belongsToRunningApp(item, running.programs);
}

std::optional<QString> runningHelp(const CleanableItem& item, const RunningSnapshot& running)
{
    if (!belongsToRunningApp(item, running))
        return std::nullopt;
    // Applications get the uninstall wording, every other item the general one.
    return item.category == ScanCategory::application ? S::moduleRunningAppUninstallHelp()
                                                      : S::moduleRunningAppHelp();
}

Content content(const CleanableItem& item, const RunningSnapshot& running, bool showInstallDate,
                const std::optional<QDateTime>& installDate, bool isDirectory, bool expanded)
{
    // The folder field is never set here, so it stays empty unless the caller fills it in.
    Content row;
    row.primaryText = item.name();
    row.category = displayName(item.category);
    row.mail = mailBadge(item);
    row.detail = item.detail;
    // A date is shown only when the caller asks for it and one was read; otherwise it stays empty.
    if (showInstallDate && installDate)
        row.date = DateText::abbreviatedDate(*installDate);
    row.runningHelp = runningHelp(item, running);
    row.size = ByteFormatter::string(item.size);
    row.isDirectory = isDirectory;
    row.expanded = expanded;
    row.selected = item.isSelected;
    row.isImage = isImage(item);
    return row;
}

QString folderText(const std::filesystem::path& url, const std::filesystem::path& home)
{
    // The folder is the parent of the item's path, so an item directly in the home folder shows
    // "~".
    const std::filesystem::path folder = standardized(url).parent_path();
    const std::filesystem::path base = standardized(home);
    // With an empty or root home folder, every path would lie below it, so the whole path is shown
    // instead.
    if (base.empty() || base == base.root_path())
        return pathToText(folder);
    if (folder == base)
        return QStringLiteral("~");
    // Compared by components: "/home/ann" holds "/home/ann/x", not "/home/anne".
    auto [end, _] = std::mismatch(base.begin(), base.end(), folder.begin(), folder.end());
    if (end != base.end())
        return pathToText(folder);
    return QStringLiteral("~/") + pathToText(folder.lexically_relative(base));
}

Layout layout(const QRect& row, const Content& content, const QFont& bodyFont)
{
    Layout parts;
    // Parts are placed left to right (checkbox, chevron column, icon) and then right to left
    // (size, Quick Look eye), and the text takes whatever lies between. In a row at x 0 and 600
    // wide with a 50-point size, the checkbox spans 18–34, the chevron 42–56, the icon 64–90, the
    // size 532–582, the eye 506–522, and the text starts at 98 with 400 points.
    const int centerY = row.top() + kRowHeight / 2;
    int x = row.left() + kLeading;
    parts.checkbox = QRect(x, centerY - kCheckbox / 2, kCheckbox, kCheckbox);
    x += kCheckbox + kSpacing;
    if (content.isDirectory)
        parts.chevron = QRect(x, centerY - kChevronColumn / 2, kChevronColumn, kChevronColumn);
    // The chevron column is reserved even for items that are not folders, so icons and text line
    // up down the list.
    x += kChevronColumn + kSpacing;
    parts.icon = QRect(x, centerY - kIcon / 2, kIcon, kIcon);
    x += kIcon + kSpacing;

    const int sizeWidth = QFontMetrics(font(TextStyle::callout, QFont::DemiBold)).horizontalAdvance(content.size);
    const int right = row.right() + 1 - kTrailing;
    parts.size = QRect(right - sizeWidth, row.top(), sizeWidth, kRowHeight);
    parts.quickLook = QRect(parts.size.left() - 10 - 16, centerY - 8, 16, 16);
    // The text box leaves 5 points above and below, giving 38 points for its two lines.
    parts.text = QRect(x, row.top() + 5, std::max(0, parts.quickLook.left() - kSpacing - x), kRowHeight - 10);
    if (content.runningHelp) {
        const QFontMetrics metrics(bodyFont);
        const int warning = 12;
        // The warning goes right after the name as measured, but the name's width is capped so the
        // 4-point gap and the 12-point symbol still fit inside the text box.
        const int room = std::max(0, parts.text.width() - 4 - warning);
        const int primary = std::min(room, metrics.horizontalAdvance(content.primaryText));
        // It is centred on the first text line, which is 17 points tall and starts 5 points below
        // the row's top.
        parts.warning = QRect(x + primary + 4, row.top() + 5 + 17 / 2 - warning / 2, warning, warning);
    }
    return parts;
}

void paintCheckbox(QPainter& painter, const QRectF& box, bool checked)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-point inset puts the outline stroke on whole pixels instead of across two of them.
    const QPainterPath shape = continuousRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4);
    if (checked) {
        painter.fillPath(shape, Brand::gold());
        QPen tick(Color::hex(u"211340"), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(tick);
        // The tick is placed by fractions of the box's width on both axes, so it scales with a
        // square box.
        const qreal s = box.width();
        QPainterPath mark;
        mark.moveTo(box.left() + s * 0.25, box.top() + s * 0.52);
        mark.lineTo(box.left() + s * 0.43, box.top() + s * 0.70);
        mark.lineTo(box.left() + s * 0.76, box.top() + s * 0.32);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(mark);
    } else {
        painter.fillPath(shape, withOpacity(Qt::white, 0.06));
        painter.setPen(QPen(withOpacity(Qt::white, 0.45), 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
    painter.restore();
}

void paintFocusRing(QPainter& painter, const QRect& row)
{
    // The same ring as every other control's, inside the row: rows touch.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(FocusRing::color(), FocusRing::lineWidth));
    painter.setBrush(Qt::NoBrush);
    // Half the line width plus one keeps the whole stroke inside the row; the sides go in 2 points
    // more.
    const qreal inset = FocusRing::lineWidth / 2 + 1;
    painter.drawPath(continuousRoundedRect(QRectF(row).adjusted(inset + 2, inset, -inset - 2, -inset), 8));
    painter.restore();
}

namespace {

void paintSeparator(QPainter& painter, const QRect& row)
{
    // A 1-point line on the row's bottom pixel row, starting at the leading margin rather than at
    // the row's edge.
    painter.fillRect(QRect(row.left() + kLeading, row.bottom(), row.width() - kLeading, 1),
                     withOpacity(Qt::white, 0.08));
}

} // namespace

void paint(QPainter& painter, const QRect& row, const CleanableItem& item, const Content& content,
           ThumbnailCache& thumbnails, bool hovered, bool focused, bool separator)
{
    // Drawn back to front: hover fill, checkbox, chevron, icon, the two text lines, eye and size,
    // then the separator, with the focus ring last so nothing covers it.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered)
        painter.fillRect(row, withOpacity(Qt::white, 0.03));
    const QFont body = font(TextStyle::body);
    const Layout parts = layout(row, content, body);

    paintCheckbox(painter, parts.checkbox, content.selected);
    if (content.isDirectory) {
        const qreal side = symbolSide(font(TextStyle::caption).pixelSize());
        const QRectF box(parts.chevron.center().x() + 0.5 - side / 2, parts.chevron.center().y() + 0.5 - side / 2,
                         side, side);
        paintSymbol(painter, content.expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), box,
                    Brand::muted());
    }
    RowIcon{item.url, content.isImage, qreal(kIcon), content.isDirectory}.paint(painter, parts.icon.topLeft(),
                                                                                thumbnails);

    // First line: the name, then the running warning.
    const QRect line1(parts.text.left(), parts.text.top(), parts.text.width(), 17);
    // The name gives up 16 points so that, when elided, it stops before the warning that layout
    // placed after it.
    const int warningRoom = content.runningHelp ? 16 : 0;
    drawLine(painter, QRect(line1.left(), line1.top(), line1.width() - warningRoom, line1.height()),
             content.primaryText, body, Brand::ink());
    if (content.runningHelp)
        paintSymbol(painter, QStringLiteral("exclamationmark.triangle.fill"), parts.warning, Brand::gold());

    // Second line: category, mail badge, detail, date.
    const QRect line2(parts.text.left(), line1.bottom() + 1 + 3, parts.text.width(), 16);
    const int centerY = line2.center().y() + 1;
    const int end = line2.right() + 1;
    int x = line2.left();
    const QFont caption2 = font(TextStyle::caption2);
    const QFont caption = font(TextStyle::caption);
    // The category capsule always comes first on the second line; a capsule that does not fit
    // returns 0 and leaves x where it was.
    x += paintCapsule(painter, x, centerY, end - x, QString(), content.category,
                      font(TextStyle::caption2, QFont::Medium), Brand::lavender(), withOpacity(Qt::white, 0.08));
    if (content.mail == MailBadge::redownloads) {
        x += 6;
        x += paintCapsule(painter, x, centerY, end - x, QStringLiteral("arrow.down.circle"), S::moduleMailRedownloads(),
                          font(TextStyle::caption2, QFont::Medium), mint(), withOpacity(mint(), 0.12));
    } else if (content.mail == MailBadge::localCopy) {
        x += 6;
        x += paintCapsule(painter, x, centerY, end - x, QStringLiteral("exclamationmark.triangle.fill"),
                          S::moduleMailLocalCopy(), font(TextStyle::caption2, QFont::DemiBold), Brand::gold(),
                          withOpacity(Brand::gold(), 0.15));
    }
    // The date's width is measured first so that the folder and the detail leave it room.
    int dateWidth = 0;
    if (content.date) {
        const qreal side = symbolSide(caption2.pixelSize());
        dateWidth = int(side) + 3 + QFontMetrics(caption2).horizontalAdvance(*content.date);
    }
    // Each piece after the first takes a 6-point gap only if some room remains after it.
    if (content.folder && x + 6 < end) {
        x += 6;
        int room = end - x - (dateWidth > 0 ? dateWidth + 6 : 0);
        // The folder tells the row apart, so it comes first; the detail keeps
        // a third of the line when both do not fit.
        if (content.detail) {
            const int detail = QFontMetrics(caption).horizontalAdvance(*content.detail) + 1;
            // The detail keeps the smaller of its own width and a third of the room. With 300
            // points and a 200-point detail, it keeps 100 and the folder gets 194; with a 60-point
            // detail the folder gets 233.
            room -= std::min(detail, room / 3) + 6;
        }
        x += drawLine(painter, QRect(x, line2.top(), std::max(0, room), line2.height()), *content.folder, caption,
                      Brand::muted());
    }
    if (content.detail && x + 6 < end) {
        x += 6;
        const int room = end - x - (dateWidth > 0 ? dateWidth + 6 : 0);
        // The detail gets whatever the folder's actual drawn width left, not only its reserved
        // share.
        x += drawLine(painter, QRect(x, line2.top(), std::max(0, room), line2.height()), *content.detail, caption,
                      Brand::muted());
    }
    // The date is drawn only if it fits whole; otherwise it is left out rather than elided away.
    if (content.date && x + 6 + dateWidth <= end) {
        x += 6;
        const qreal side = symbolSide(caption2.pixelSize());
        paintSymbol(painter, QStringLiteral("calendar"), QRectF(x, centerY - side / 2, side, side), Brand::muted());
        x += int(side) + 3;
        drawLine(painter, QRect(x, line2.top(), end - x, line2.height()), *content.date, caption2, Brand::muted(),
                 Qt::ElideRight);
    }

    const qreal eye = symbolSide(body.pixelSize());
    paintSymbol(painter, QStringLiteral("eye"),
                QRectF(parts.quickLook.center().x() + 0.5 - eye / 2, parts.quickLook.center().y() + 0.5 - eye / 2,
                       eye, eye),
                Brand::muted());
    // The size is never elided: layout made its box exactly as wide as the measured text.
    drawLine(painter, parts.size, content.size, font(TextStyle::callout, QFont::DemiBold), Brand::gold(),
             Qt::ElideNone, Qt::AlignRight);

    if (separator)
        paintSeparator(painter, row);
    if (focused)
        paintFocusRing(painter, row);
    painter.restore();
}

int lineHeight(LineKind kind, bool last)
{
    const int base = kind == LineKind::more ? kChildHeight - 2 : kChildHeight;
    return base + (last ? kExpansionBottom : 0);
}

void paintLine(QPainter& painter, const QRect& line, LineKind kind, const DirChild* child, qint64 moreCount,
               qreal spinnerAngle, bool separator)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const int left = line.left() + kLeading + kExpansionIndent;
    const int right = line.right() + 1 - kTrailing;
    // The box uses the height without the extra bottom, so on the last line the extra space stays
    // below the text.
    const QRect box(left, line.top(), std::max(0, right - left), lineHeight(kind, false));
    const QFont caption = font(TextStyle::caption);
    const QFont caption2 = font(TextStyle::caption2);
    switch (kind) {
    case LineKind::reading: {
        const QRectF spinner(left, box.center().y() - 5 + 0.5, 10, 10);
        painter.setPen(QPen(withOpacity(Brand::muted(), 0.3), 1.6));
        painter.drawEllipse(spinner);
        painter.setPen(QPen(Brand::muted(), 1.6, Qt::SolidLine, Qt::RoundCap));
        // Qt measures angles in sixteenths of a degree, counter-clockwise; the negated angle makes
        // the 100-degree arc turn clockwise as the angle grows.
        painter.drawArc(spinner, int(-spinnerAngle * 16), 100 * 16);
        // The text starts 16 points in: the 10-point spinner and a 6-point gap.
        drawLine(painter, box.adjusted(16, 0, 0, 0), S::moduleReadingContents(), caption, Brand::muted());
        break;
    }
    case LineKind::emptyFolder:
        drawLine(painter, box, S::moduleEmptyFolder(), caption, Brand::muted());
        break;
    case LineKind::child: {
        if (!child)
            break;
        const qreal side = symbolSide(caption2.pixelSize());
        paintSymbol(painter, child->isDirectory ? QStringLiteral("folder") : QStringLiteral("doc"),
                    QRectF(left, box.center().y() + 0.5 - side / 2, side, side), Brand::muted());
        const QString size = ByteFormatter::string(child->size);
        // The size is right-aligned and measured first; the name gets what is left, minus an
        // 8-point gap.
        const int sizeWidth = QFontMetrics(caption).horizontalAdvance(size);
        drawLine(painter, QRect(right - sizeWidth, box.top(), sizeWidth, box.height()), size, caption, Brand::muted(),
                 Qt::ElideNone, Qt::AlignRight);
        const int nameLeft = left + int(side) + 6;
        drawLine(painter, QRect(nameLeft, box.top(), std::max(0, right - sizeWidth - 8 - nameLeft), box.height()),
                 pathToText(child->url.filename()), caption, Brand::ink());
        break;
    }
    case LineKind::more:
        drawLine(painter, box, S::moduleMoreItems(moreCount), caption2, Brand::muted());
        break;
    }
    if (separator)
        paintSeparator(painter, line);
    painter.restore();
}

} // namespace ItemRow

} // namespace dravelyn
