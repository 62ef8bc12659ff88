/*
 * Builds the preview of one file and shows it in a single reused window. load() gathers the name,
 * folder, modification time and kind from lstat and the MIME database, and for a regular file
 * reads its first bytes to refine the kind and take a thumbnail or text. The coordinator runs
 * load() on a one-thread pool, numbers each request and applies only the newest result to the
 * window. The window shows the name, a stack of empty, image and text panes, and a facts block.
 */
#include "QuickLook.h"

#include "Announcement.h"
#include "Theme.h"

#include "DravelynCore/Scanning/ByteFormatter.h"
#include "DravelynCore/Strings.h"
#include "DravelynPlatform/DateText.h"
#include "DravelynPlatform/ImageThumbnail.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/ReadOnlyFile.h"
#include "DravelynPlatform/UniqueFd.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace dravelyn {

namespace QuickLook {

namespace {

QString kindOf(const char* typeName)
{
    // The database is made once and reused for every lookup.
    static const QMimeDatabase database;
    return database.mimeTypeForName(QString::fromLatin1(typeName)).comment();
}

// The first bytes of the opened file; short reads are retried, EINTR too.
QByteArray readHead(int fd, qint64 limit)
{
    // The buffer is as long as `limit` and is cut down to what was read; pread reads at an
    // explicit offset, so the descriptor's position is never moved.
    QByteArray bytes(qsizetype(limit), Qt::Uninitialized);
    qint64 done = 0;
    while (done < limit) {
        const ssize_t n = ::pread(fd, bytes.data() + done, std::size_t(limit - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means end of file and any error other than EINTR ends the read; a 1000-byte file
        // read with a 4096 limit gives 1000 bytes.
        if (n <= 0)
            break;
        done += n;
    }
    bytes.truncate(qsizetype(done));
    return bytes;
}

// The bytes as text when they look like text (no NUL); a character cut off
// at the end of what was read is left out.
std::optional<QString> asText(const QByteArray& head)
{
    // A NUL byte anywhere in the head means the file is treated as not text.
    if (head.contains('\0'))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(head);
    // A stateless decoder writes a replacement mark for a cut sequence.
    if (text.endsWith(QChar::ReplacementCharacter))
        text.chop(1);
    return text;
}

QDateTime fromTimespec(const struct timespec& time)
{
    // Nanoseconds are truncated to milliseconds: tv_sec 2 and tv_nsec 999999999 give 2999 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000, Qt::UTC);
}

} // namespace

Content load(const std::filesystem::path& path)
{
    // Name and folder are filled before anything can fail, so even a file that cannot be examined
    // shows them.
    Content content;
    content.name = pathToText(path.filename());
    content.where = pathToText(path.parent_path());

    struct stat st;
    // lstat does not follow a symbolic link, so a link is described as a link, not as its target.
    if (::lstat(path.c_str(), &st) != 0)
        return content;
    content.modified = fromTimespec(st.st_mtim);
    if (S_ISDIR(st.st_mode)) {
        content.kind = kindOf("inode/directory");
        return content;
    }
    if (S_ISLNK(st.st_mode)) {
        content.kind = kindOf("inode/symlink");
        return content;
    }
    if (S_ISFIFO(st.st_mode)) {
        content.kind = kindOf("inode/fifo");
        return content;
    }
    if (S_ISCHR(st.st_mode)) {
        content.kind = kindOf("inode/chardevice");
        return content;
    }
    if (S_ISBLK(st.st_mode)) {
        content.kind = kindOf("inode/blockdevice");
        return content;
    }
    // Every other type that is not a regular file is labelled a socket.
    if (!S_ISREG(st.st_mode)) {
        content.kind = kindOf("inode/socket");
        return content;
    }

    // What the name says until the contents say more.
    static const QMimeDatabase database;
    // Only regular files get a size, so only they show the size fact; an empty file still shows a
    // size of zero, because the optional is set.
    content.size = qint64(st.st_size);
    // The kind from the name alone stays if the file then cannot be opened.
    const QList<QMimeType> byName = database.mimeTypesForFileName(content.name);
    if (!byName.isEmpty())
        content.kind = byName.first().comment();

    // The file may have been replaced since lstat: the descriptor is checked
    // again, and it is opened without blocking.
    const UniqueFd file(openRegularFileForReading(path));
    if (!file.valid())
        return content;
    // The same head bytes serve the MIME sniffing and the text preview, so a text preview is at
    // most kTextBytes long.
    const QByteArray head = readHead(file.get(), kTextBytes);
    const QMimeType type = database.mimeTypeForFileNameAndData(content.name, head);
    content.kind = type.comment();
    if (type.name().startsWith(QLatin1String("image/"))) {
        content.image = ImageThumbnail::load(path, kImageSide);
        // When no thumbnail can be made, the file falls through to the text check.
        if (content.image)
            return content;
    }
    // Text is kept only for types inheriting text/plain, and asText still refuses heads with a
    // NUL.
    if (type.inherits(QStringLiteral("text/plain")))
        content.text = asText(head);
    return content;
}

void show(const std::filesystem::path& path)
{
    QuickLookCoordinator::shared().show(path);
}

} // namespace QuickLook

// ---------------------------------------------------------------------------
// Coordinator

QuickLookCoordinator::QuickLookCoordinator(QObject* parent) : QObject(parent), m_loader(QuickLook::load)
{
    // One thread means at most one load runs at a time; together with clear() in show(), a load
    // that has not started is replaced by the newer one.
    m_pool.setMaxThreadCount(1);
}

QuickLookCoordinator::~QuickLookCoordinator()
{
    // Waiting jobs are dropped and the running one is awaited, so no job outlives the coordinator
    // it captures; the window has no parent and is deleted here if it still exists.
    m_pool.clear();
    m_pool.waitForDone();
    delete m_window.data();
}

QuickLookCoordinator& QuickLookCoordinator::shared()
{
    // A guarded pointer, so a coordinator already destroyed with the application object is not
    // handed out again; a new one is made instead.
    static QPointer<QuickLookCoordinator> instance;
    if (!instance)
        instance = new QuickLookCoordinator(QCoreApplication::instance());
    return *instance;
}

// The index is ignored: the last path shown is the only item.
std::optional<std::filesystem::path> QuickLookCoordinator::previewItem(int) const
{
    return m_url;
}

void QuickLookCoordinator::show(const std::filesystem::path& path)
{
    // The window is made once and reused; showReading clears what the previous file left in it.
    m_url = path;
    if (!m_window) {
        m_window = new PreviewWindow;
        m_window->setWindowTitle(S::actionQuickLook());
    }
    m_window->showReading(path);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();

    // The counter lets apply() recognise a result whose request a newer show() has replaced.
    const std::uint64_t request = ++m_request;
    // Only the newest file is read; one that waits for the thread is dropped.
    m_pool.clear();
    // The loader is copied into the job, so the job does not read m_loader from the worker thread.
    m_pool.start([this, request, path, loader = m_loader] {
        QuickLook::Content content;
        try {
            content = loader(path);
        } catch (...) {
            content = QuickLook::Content{};
            content.name = pathToText(path.filename());
            content.where = pathToText(path.parent_path());
        }
        // The destructor waits for this job; the call is dropped if the
        // coordinator is gone when it would run.
        QMetaObject::invokeMethod(
            this, [this, request, content = std::move(content)]() mutable { apply(request, std::move(content)); },
            Qt::QueuedConnection);
    });
}

void QuickLookCoordinator::apply(std::uint64_t request, QuickLook::Content content)
{
    // Results of a replaced request, or for a window that is gone, are dropped.
    if (request != m_request || !m_window)
        return;
    m_window->setContent(content);
    // The window's title says the name as it comes up; the facts are said
    // once they have been read.
    Announcement::say(m_window, m_window->factsText());
    emit contentShown();
}

// ---------------------------------------------------------------------------
// Window

namespace {

// Plain text format, so a file name that looks like markup is shown as typed.
QLabel* factLabel(const QString& text, const QColor& color, QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(textStyleFont(TextStyle::callout, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

// A picture scaled to fit, centred, never enlarged past its own size.
class PreviewWindow::ImagePane : public QWidget {
public:
    void setImage(const QImage& image)
    {
        m_image = image;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_image.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QSizeF size = m_image.size();
        // Only a picture larger than the pane is scaled: 800×400 in a 400×300 pane becomes
        // 400×200, placed 50 px from the top; a smaller one keeps its size and is centred.
        if (size.width() > width() || size.height() > height())
            size.scale(QSizeF(this->size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    resize(760, 600);
    setMinimumSize(360, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);

    m_name = factLabel(QString(), Brand::ink(), QFont::Bold);
    m_name->setFont(textStyleFont(TextStyle::headline));
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_name);

    m_stack = new QStackedWidget;
    m_image = new ImagePane;
    m_text = new QPlainTextEdit;
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_text->setFont(mono);
    m_text->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { background: rgba(0, 0, 0, 60); color: #F6F2FF; border: 1px solid rgba(255, 255, 255, 30);"
        " border-radius: 8px; padding: 6px; selection-background-color: rgba(232, 176, 75, 90); }"));
    m_none = factLabel(S::previewUnavailable(), Brand::muted());
    m_none->setAlignment(Qt::AlignCenter);
    // The empty pane comes first, so it is the stack's current page until another is chosen.
    m_stack->addWidget(m_none);
    m_stack->addWidget(m_image);
    m_stack->addWidget(m_text);
    layout->addWidget(m_stack, 1);

    m_facts = new QLabel;
    m_facts->setTextFormat(Qt::PlainText);
    m_facts->setFont(textStyleFont(TextStyle::callout));
    m_facts->setWordWrap(true);
    // The keyboard can reach the facts, and a reader read them again.
    m_facts->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_facts->setFocusPolicy(Qt::StrongFocus);
    // The window itself has the keyboard as it comes up, so that a reader
    // hears its title, then the facts once read; Tab reaches the facts.
    setFocusPolicy(Qt::StrongFocus);
    QPalette palette = m_facts->palette();
    palette.setColor(QPalette::WindowText, Brand::lavender());
    m_facts->setPalette(palette);
    layout->addWidget(m_facts);
}

void PreviewWindow::showReading(const std::filesystem::path& path)
{
    const QString name = pathToText(path.filename());
    m_name->setText(name);
    setWindowTitle(name);
    m_image->setImage(QImage());
    m_text->clear();
    m_facts->clear();
    m_stack->setCurrentWidget(m_none);
    // The empty pane is blank while reading, so the unavailable text appears only once the load
    // has found nothing to show.
    m_none->setText(QString());
    m_body = Body::none;
    setFocus(Qt::OtherFocusReason);
}

void PreviewWindow::setContent(const QuickLook::Content& content)
{
    m_name->setText(content.name);
    setWindowTitle(content.name);
    // An image wins over text; with neither, the unavailable text is shown.
    if (content.image) {
        m_image->setImage(*content.image);
        m_stack->setCurrentWidget(m_image);
        m_body = Body::image;
    } else if (content.text) {
        m_text->setPlainText(*content.text);
        m_stack->setCurrentWidget(m_text);
        m_body = Body::text;
    } else {
        m_none->setText(S::previewUnavailable());
        m_stack->setCurrentWidget(m_none);
        m_body = Body::none;
    }
    QStringList facts;
    // Kind, size and modification time appear only when known; the folder line always appears, and
    // lines are joined with newlines.
    if (!content.kind.isEmpty())
        facts << S::previewKind() + QStringLiteral(": ") + content.kind;
    if (content.size)
        facts << S::previewSize() + QStringLiteral(": ") + ByteFormatter::string(*content.size);
    if (content.modified)
        facts << S::previewModified() + QStringLiteral(": ")
                     + DateText::format(*content.modified, DateText::Style::abbreviated, DateText::Style::shortened);
    facts << S::previewWhere() + QStringLiteral(": ") + content.where;
    m_facts->setText(facts.join(QLatin1Char('\n')));
}

QString PreviewWindow::shownName() const
{
    return m_name->text();
}

QString PreviewWindow::shownText() const
{
    return m_text->toPlainText();
}

QString PreviewWindow::factsText() const
{
    return m_facts->text();
}

void PreviewWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the preview, as it closes every other window of ours;
    // the text pane lets it through.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PreviewWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The brand background is painted over the whole window, under its child widgets.
    BrandBackground::paint(painter, rect());
}

} // namespace dravelyn
