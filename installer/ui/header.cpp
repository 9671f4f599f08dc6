/*
 * Builds the title block in one of two layouts, chosen by whether the logo file exists.
 * add_titles() supplies the same two labels to both, and only their alignment differs. The
 * returned widget belongs to the parent, and the object names let stylesheets and tests find the
 * parts.
 */
#include "installer/ui/header.h"

#include "core/errors.h"
#include "gui/lanczos.h"
#include "installer/ui/fonts.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

void add_titles(QWidget* header, QVBoxLayout* column, Qt::Alignment alignment)
{
    auto* title = new QLabel(QStringLiteral("Velmora"), header);
    title->setObjectName(QStringLiteral("title_label"));
    title->setFont(arial_font(20, true));
    auto* subtitle = new QLabel(
        QStringLiteral("Full Installer - Real-time AI music generation VST3 plugin for live performance"),
        header);
    subtitle->setObjectName(QStringLiteral("subtitle_label"));
    subtitle->setFont(arial_font(12));
    column->addWidget(title, 0, alignment);
    column->addWidget(subtitle, 0, alignment);
}

}  // namespace

QWidget* build_installer_header(QWidget* parent, const QString& logo_path)
{
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("header"));
    // A missing logo is a normal case and not an error; only a file that exists but cannot be
    // decoded throws.
    if (!QFileInfo::exists(logo_path)) {
        auto* column = new QVBoxLayout(header);
        column->setContentsMargins(0, 0, 0, 0);
        add_titles(header, column, Qt::AlignHCenter);
        return header;
    }
    // QImageReader is used because it can say why reading failed, and that goes into the message.
    QImageReader reader(logo_path);
    const QImage image = reader.read();
    if (image.isNull()) {
        // The header is already a child of the parent, so without this an empty widget would stay
        // in the window after the throw.
        delete header;
        throw VelmoraError(QStringLiteral("cannot read image file '") + logo_path
                           + QStringLiteral("': ") + reader.errorString());
    }
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(15);
    auto* logo = new QLabel(header);
    logo->setObjectName(QStringLiteral("logo_label"));
    logo->setPixmap(QPixmap::fromImage(scale_lanczos(image, 64, 64)));
    row->addWidget(logo);
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    add_titles(header, column, Qt::AlignLeft);
    row->addLayout(column);
    // The stretch takes the spare width, which keeps logo and titles together at the left.
    row->addStretch(1);
    return header;
}
