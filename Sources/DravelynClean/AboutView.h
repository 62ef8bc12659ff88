#pragma once
// "About Dravelyn Clean": the gem, the wordmark, the version and a link to
// the privacy policy, in a small dialog of the brand's look over the window
// it was asked from. One per window: asking again brings the open one
// forward. Main thread only.

#include "BrandDialog.h"

namespace dravelyn {

class LinkButton;
class Wordmark;

class AboutView : public BrandDialog {
    Q_OBJECT
public:
    explicit AboutView(QWidget* window);

    // Shows the About dialog of `window`, made on first use.
    static AboutView* present(QWidget* window);

    Wordmark* wordmark() const { return m_wordmark; }
    QString versionText() const;
    LinkButton* privacyLink() const { return m_privacy; }

private:
    Wordmark* m_wordmark = nullptr;
    class QLabel* m_version = nullptr;
    LinkButton* m_privacy = nullptr;
};

} // namespace dravelyn
