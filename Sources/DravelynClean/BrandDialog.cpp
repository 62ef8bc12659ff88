/*
 * Builds a fixed-size, self-deleting dialog whose callers fill column() and then usually call
 * addCloseButton() last.
 */
#include "BrandDialog.h"

#include "Theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace dravelyn {

// The parent is the top-level window of the given widget, so window modality blocks exactly that
// window.
BrandDialog::BrandDialog(QWidget* window, const QString& title) : QDialog(window ? window->window() : nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);
    setPalette(brandPalette());
    // paintEvent covers the whole rectangle with the brand background, so no automatic fill is
    // needed.
    setAutoFillBackground(false);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(28, 24, 28, 22);
    m_column->setSpacing(12);
    // The dialog takes its layout's size and cannot be resized by the user.
    m_column->setSizeConstraint(QLayout::SetFixedSize);
}

QLabel* BrandDialog::addParagraph(const QString& text, const QFont& font, const QColor& color)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The fixed width is what lets word wrap settle on a height.
    label->setFixedWidth(320);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    m_column->addWidget(label, 0, Qt::AlignHCenter);
    return label;
}

BrandButton* BrandDialog::addCloseButton(const QString& text)
{
    m_close = new BrandButton(text, GoldButtonStyle{});
    // As the default button it is pressed by Return whenever the focused widget does not take the
    // key itself.
    m_close->setDefault(true);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    m_column->addSpacing(6);
    m_column->addWidget(m_close, 0, Qt::AlignHCenter);
    return m_close;
}

void BrandDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    BrandBackground::paint(painter, rect());
}

} // namespace dravelyn
