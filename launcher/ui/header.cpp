/*
 * Builds the window's title block in one of two shapes: logo with the texts beside it, or the
 * texts alone, centred. build_header tries the logo and falls back to the plain form; both share
 * the same label builders.
 */
#include "launcher/ui/header.h"

#include "gui/lanczos.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

QLabel* title_label(QWidget* parent)
{
    auto* title = new QLabel(QStringLiteral("Velmora"), parent);
    title->setObjectName(QStringLiteral("title_label"));
    title->setFont(QFont(QStringLiteral("Arial"), 20, QFont::Bold));
    return title;
}

QLabel* subtitle_label(QWidget* parent)
{
    auto* subtitle =
        new QLabel(QStringLiteral("Real-time AI Music Generation Control Panel"), parent);
    subtitle->setObjectName(QStringLiteral("subtitle_label"));
    subtitle->setFont(QFont(QStringLiteral("Arial"), 12));
    return subtitle;
}

}  // namespace

// Carries the same object name as the version with a logo, so a lookup or style rule for "header"
// fits either.
QWidget* build_title_without_logo(QWidget* parent)
{
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("header"));
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(title_label(header), 0, Qt::AlignHCenter);
    column->addWidget(subtitle_label(header), 0, Qt::AlignHCenter);
    return header;
}

QWidget* build_header(QWidget* parent, const QString& logo_path)
{
    if (!QFileInfo::exists(logo_path))
        return build_title_without_logo(parent);
    QImageReader reader(logo_path);
    // The image is read, scaled and tested before any widget exists, so falling back leaves no
    // half-built header under `parent`.
    const QImage logo = scale_lanczos(reader.read(), 64, 64);
    if (logo.isNull())
        return build_title_without_logo(parent);

    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(15);
    auto* image = new QLabel(header);
    image->setObjectName(QStringLiteral("logo_label"));
    image->setPixmap(QPixmap::fromImage(logo));
    row->addWidget(image);
    // Created without a parent; addLayout below makes it part of `row`.
    auto* column = new QVBoxLayout();
    column->addWidget(title_label(header));
    column->addWidget(subtitle_label(header));
    row->addLayout(column);
    // Takes the spare width, keeping logo and texts at the left.
    row->addStretch(1);
    return header;
}
