#pragma once
// Plain text wrapped to at most a given number of lines; what does not fit
// ends in "…". Its height follows its width. A screen reader reads its whole
// text, as a label. Main thread only.

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <vector>

namespace dravelyn {

class LineLimitedText : public QWidget {
    Q_OBJECT
public:
    LineLimitedText(int maxLines, const QFont& font, const QColor& color, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // One line of text with a little air below it.
    int lineHeight() const;
    // The lines shown at a width; the last one cut short when text remains.
    std::vector<QString> lines(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_maxLines;
    QColor m_color;
    QString m_text;
};

} // namespace dravelyn
