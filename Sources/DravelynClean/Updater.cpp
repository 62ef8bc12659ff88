/*
 * Gives a check through the system package manager: it is possible only after start() and only
 * while no check dialog is open. checkForUpdates marks a check as running, shows a dialog with the
 * message, and the dialog's destruction clears that mark; every change of the mark goes through
 * setChecking.
 */
#include "Updater.h"

#include "BrandDialog.h"
#include "Theme.h"

#include "DravelynCore/Strings.h"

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
    return S::updatesViaPackageManager();
}

void PackageManagerUpdater::checkForUpdates(QWidget* window)
{
    if (!canCheckForUpdates())
        return;
    setChecking(true);
    auto* dialog = new BrandDialog(window, S::appName());
    dialog->setObjectName(QStringLiteral("UpdateCheckDialog"));
    dialog->addParagraph(checkMessage(), textStyleFont(TextStyle::body), Brand::ink());
    dialog->addCloseButton(S::updatesOK())->setFocus();
    // Checking ends only when the dialog object is destroyed, not when it is merely hidden.
    connect(dialog, &QObject::destroyed, this, [this] { setChecking(false); });
    m_dialog = dialog;
    dialog->open();
}

void PackageManagerUpdater::setChecking(bool checking)
{
    // The answer is compared before and after, so the signal fires only on a real change, for
    // example true→false when a check starts after start().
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
