#pragma once
// Previewing a found file without leaving the application: one preview
// window of our own for the whole process, fed one file at a time. It shows a
// picture, the beginning of a text file, or only the facts (name, kind, size,
// date, folder) of anything else. No file is ever handed to another program.
//
// Reading happens on a small pool of our own, never on the main thread, and
// only regular files are opened, without blocking and checked on the opened
// descriptor, so that a named pipe, a device or an unreadable file cannot
// hold anything up: they show their facts only. A picture is decoded at a
// bounded size and at most kTextBytes of a text are read. Each show()
// replaces the file shown; a slower, earlier read that finishes late is
// dropped.
//
// QuickLook::show and the coordinator are main-thread only; QuickLook::load
// runs on any thread.

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace dravelyn {

namespace QuickLook {

// What the preview window shows of one file.
struct Content {
    QString name;
    QString kind;                     // the type's description, as the desktop names it
    std::optional<qint64> size;       // regular files only, in bytes
    std::optional<QDateTime> modified;
    QString where;                    // the enclosing folder
    std::optional<QImage> image;
    std::optional<QString> text;
};

// Bytes of a text file read at most, and the longest side of a picture.
constexpr qint64 kTextBytes = 64 * 1024;
constexpr int kImageSide = 1600;

// Reads the preview of the file at `path`. Blocking; any thread.
Content load(const std::filesystem::path& path);

// Opens (or reuses) the preview window and shows the file in it.
void show(const std::filesystem::path& path);

} // namespace QuickLook

class PreviewWindow;

// The one data source of the preview window: the file it shows.
class QuickLookCoordinator : public QObject {
    Q_OBJECT
public:
    using Loader = std::function<QuickLook::Content(const std::filesystem::path&)>;

    explicit QuickLookCoordinator(QObject* parent = nullptr);
    ~QuickLookCoordinator() override;

    // Made on first use, owned by the application object.
    static QuickLookCoordinator& shared();

    // The file shown; never cleared once set.
    const std::optional<std::filesystem::path>& url() const { return m_url; }
    int numberOfPreviewItems() const { return m_url ? 1 : 0; }
    // The file, whatever the index; nothing while none is set.
    std::optional<std::filesystem::path> previewItem(int index) const;

    // Stores the file, brings the window to the front and reads the file.
    void show(const std::filesystem::path& path);

    // The window, once a file has been shown.
    PreviewWindow* window() const { return m_window; }

    // Replaces how files are read (tests).
    void setLoader(Loader loader) { m_loader = std::move(loader); }

signals:
    // The window shows the content of the latest file.
    void contentShown();

private:
    void apply(std::uint64_t request, QuickLook::Content content);

    std::optional<std::filesystem::path> m_url;
    QPointer<PreviewWindow> m_window;
    QThreadPool m_pool;
    Loader m_loader;
    std::uint64_t m_request = 0;
};

// The preview window: the file's name, its picture or text, and its facts.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWindow(QWidget* parent = nullptr);

    // Shows the name at once, while the file is read.
    void showReading(const std::filesystem::path& path);
    void setContent(const QuickLook::Content& content);

    // What is shown now (tests).
    enum class Body { none, image, text };
    Body body() const { return m_body; }
    QString shownName() const;
    QString shownText() const;
    QString factsText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class ImagePane;
    QLabel* m_name = nullptr;
    QStackedWidget* m_stack = nullptr;
    ImagePane* m_image = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QLabel* m_none = nullptr;
    QLabel* m_facts = nullptr;
    Body m_body = Body::none;
};

} // namespace dravelyn
