/*
 * Builds the About dialog and keeps one per window. The constructor stacks the gem, wordmark,
 * version line, privacy link and close button in the brand dialog's column. present looks among
 * the top-level window's direct children for an open dialog before making a new one.
 */
#include "AboutView.h"

#include "BrandLogo.h"
#include "LinkButton.h"
#include "Theme.h"
#include "Wordmark.h"

#include "DravelynCore/Strings.h"

#include <QDesktopServices>
#include <QLabel>
#include <QVBoxLayout>

namespace dravelyn {

AboutView::AboutView(QWidget* window) : BrandDialog(window, S::appMenuAbout())
{
    setObjectName(QStringLiteral("AboutView"));
    auto* gem = new GemLogo(false);
    gem->setFixedSize(72, 72);
    column()->addWidget(gem, 0, Qt::AlignHCenter);
    m_wordmark = new Wordmark(textStyleFont(TextStyle::title, QFont::Bold),
                              {Brand::ink(), Brand::gold(), Brand::lavender()});
    column()->addWidget(m_wordmark, 0, Qt::AlignHCenter);
    m_version = addParagraph(S::aboutVersion(QStringLiteral(DRAVELYN_VERSION)),
                             textStyleFont(TextStyle::callout), Brand::muted());
    m_privacy = new LinkButton(S::aboutPrivacyPolicy());
    connect(m_privacy, &QAbstractButton::clicked, this, [] { QDesktopServices::openUrl(S::privacyPolicyURL()); });
    column()->addWidget(m_privacy, 0, Qt::AlignHCenter);
    addCloseButton(S::aboutClose());
    // Tab runs from the link to the close button, and focus starts on close.
    setTabOrder(m_privacy, closeButton());
    closeButton()->setFocus();
}

QString AboutView::versionText() const
{
    return m_version->text();
}

AboutView* AboutView::present(QWidget* window)
{
    // Any widget of a window maps to its top-level window, so all its widgets share one dialog.
    // With no window, nothing is looked up and each call makes a new parentless dialog.
    QWidget* owner = window ? window->window() : nullptr;
    if (owner) {
        if (auto* open = owner->findChild<AboutView*>(QString(), Qt::FindDirectChildrenOnly)) {
            open->raise();
            open->activateWindow();
            return open;
        }
    }
    auto* about = new AboutView(owner);
    // QDialog::open shows it window-modal and returns at once.
    about->open();
    return about;
}

} // namespace dravelyn
