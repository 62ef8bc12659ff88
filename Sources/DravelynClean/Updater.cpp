#include "Updater.h"

#include "DravelynCore/Strings.h"

#include <QMessageBox>

namespace dravelyn {

void PackageManagerUpdater::start()
{
    if (m_started)
        return;
    m_started = true;
    emit canCheckForUpdatesChanged(canCheckForUpdates());
}

QString PackageManagerUpdater::checkMessage()
{
    // The text table has no entry for this Linux-only dialog.
    return S::useEnglish()
        ? QStringLiteral("Dravelyn Clean is updated by your system's package manager. "
                         "Use it to check for and install new versions.")
        : QStringLiteral("Dravelyn Clean se actualiza con el gestor de paquetes del sistema. "
                         "Úsalo para buscar e instalar versiones nuevas.");
}

void PackageManagerUpdater::checkForUpdates()
{
    if (!canCheckForUpdates())
        return;
    setChecking(true);
    auto* box = new QMessageBox(QMessageBox::Information, S::appName(), checkMessage(), QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QObject::destroyed, this, [this] { setChecking(false); });
    m_dialog = box;
    box->open();
}

void PackageManagerUpdater::setChecking(bool checking)
{
    const bool before = canCheckForUpdates();
    m_checking = checking;
    if (before != canCheckForUpdates())
        emit canCheckForUpdatesChanged(canCheckForUpdates());
}

UpdaterController::UpdaterController(bool startingUpdater, QObject* parent)
    : QObject(parent), m_updater(new PackageManagerUpdater(this))
{
    if (startingUpdater)
        m_updater->start();
}

} // namespace dravelyn
