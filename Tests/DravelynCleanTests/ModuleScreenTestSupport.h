#pragma once
// Helpers of the module-screen tests: a model brought to its results with the
// items a test chooses, pictures and folders made inside the test, and saving
// what the screen looks like when DRAVELYN_SAVE_GRABS names a folder.

#include "ModuleTestSupport.h"

#include "ModuleDetailView.h"

#include "DravelynCore/Strings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <string>

namespace dravelyn::test {

// Waits until the model's scan or cleanup has ended (a screen holds the
// model too, so its use count says nothing here).
inline bool waitUntilSettled(const std::shared_ptr<ModuleViewModel>& model)
{
    return waitUntil([&] { return !model->phase().isBusy(); });
}

// A model of `kind` whose last scan found `items`; services come from
// `recorded` (its first script is used).
inline std::shared_ptr<ModuleViewModel> modelWithResults(RecordedServices& recorded, ModuleKind kind,
                                                         std::vector<CleanableItem> items, qint64 blockedFolders = 0)
{
    recorded.scripts.push_back([items, blockedFolders](const ProgressCallback& progress, const CancellationQuery&) {
        progress(report(qint64(items.size()), blockedFolders));
        return items;
    });
    auto model = ModuleViewModel::make(kind, recorded.services());
    model->startScan();
    waitUntilIdle(model);
    return model;
}

// A picture of one colour with a darker band, so that thumbnails differ.
inline void writePicture(const std::filesystem::path& path, const QColor& colour, QSize size = QSize(320, 240))
{
    std::filesystem::create_directories(path.parent_path());
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(QRect(0, size.height() * 2 / 3, size.width(), size.height() / 3), colour.darker(160));
    painter.end();
    image.save(QString::fromStdString(path.string()));
}

// Runs the event loop for a moment (animations, thumbnails) when grabs are
// being saved; otherwise just delivers what is pending.
inline void settle(int milliseconds = 400)
{
    if (qEnvironmentVariableIsEmpty("DRAVELYN_SAVE_GRABS")) {
        QCoreApplication::processEvents();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Saves the widget's picture as NAME-LANG.png in the grabs folder, if any.
inline void saveGrab(QWidget& widget, const std::string& name)
{
    const QByteArray folder = qgetenv("DRAVELYN_SAVE_GRABS");
    if (folder.isEmpty())
        return;
    settle();
    const QString language = S::useEnglish() ? QStringLiteral("en") : QStringLiteral("es");
    widget.grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QString::fromStdString(name)
                       + QLatin1Char('-') + language + QStringLiteral(".png"));
}

} // namespace dravelyn::test
