#pragma once
// The first-run screen: the terms in short, an agreement checkbox and the
// accept button. Every main window shows it until the terms are accepted.

#include <QCheckBox>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QScrollArea;

namespace dravelyn {

class BrandButton;
class Wordmark;

// The acceptance record in the program's stored settings.
namespace AppConsent {
inline const QString versionKey = QStringLiteral("consentAcceptedVersion");
inline const QString dateKey = QStringLiteral("consentAcceptedDate");
// Stores version 1 of the terms and the moment of acceptance.
void accept();
} // namespace AppConsent

class ConsentView : public QWidget {
    Q_OBJECT
public:
    // `onAccept` runs after the acceptance has been recorded.
    explicit ConsentView(std::function<void()> onAccept, QWidget* parent = nullptr);

    bool agreed() const;
    QCheckBox* agreeToggle() const { return m_agree; }
    BrandButton* acceptButton() const { return m_accept; }
    QAbstractButton* privacyLink() const { return m_privacy; }
    QScrollArea* termsScroll() const { return m_scroll; }
    Wordmark* wordmark() const { return m_wordmark; }

private:
    QWidget* bullet(const QString& symbol, const QString& text);
    void accept();

    std::function<void()> m_onAccept;
    QCheckBox* m_agree = nullptr;
    BrandButton* m_accept = nullptr;
    QAbstractButton* m_privacy = nullptr;
    QScrollArea* m_scroll = nullptr;
    Wordmark* m_wordmark = nullptr;
};

} // namespace dravelyn
