/*
 * Builds the centred notice about administrator rights from the texts in an AdminNotice.
 * wrapped_label() makes the red warning and the smaller grey detail, and the button follows below
 * them in one column. The widgets belong to the parent through Qt's ownership, so the returned
 * struct holds plain pointers that are valid only as long as the parent is. The button is not
 * connected to anything here; that is left to the caller.
 */
#include "installer/ui/admin_block.h"

#include "installer/ui/fonts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int wrap_width = 400;

QLabel* wrapped_label(QWidget* parent, const QString& text, const QFont& font, const char* colour,
                      const char* name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    // Wrapped at a fixed width with the height that wrapping needs (short texts keep their
    // own width): a centred item does not get its height from its width in a box layout.
    const int text_width = label->fontMetrics().horizontalAdvance(text) + 2 * label->margin() + 2;
    // With a cap of 400, a text 250 px wide and no margin gives 252 and one line, while one of 900
    // px gives 400 and wraps. The font has to be set before this measurement.
    const int width = qMin(wrap_width, text_width);
    label->setFixedSize(width, label->heightForWidth(width));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(QString::fromLatin1(colour)));
    label->setPalette(palette);
    return label;
}

}  // namespace

AdminBlock build_admin_block(QWidget* parent, const AdminNotice& notice)
{
    AdminBlock result;
    result.block = new QWidget(parent);
    result.block->setObjectName(QStringLiteral("admin_block"));
    auto* column = new QVBoxLayout(result.block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(wrapped_label(result.block, notice.warning, arial_font(10, true), "red",
                                    "admin_warning"),
                      0, Qt::AlignHCenter);
    column->addSpacing(5);
    column->addWidget(wrapped_label(result.block, notice.detail, arial_font(8), "gray",
                                    "admin_detail"),
                      0, Qt::AlignHCenter);
    result.button = new QPushButton(notice.button, result.block);
    result.button->setObjectName(QStringLiteral("admin_button"));
    column->addWidget(result.button, 0, Qt::AlignHCenter);
    return result;
}
