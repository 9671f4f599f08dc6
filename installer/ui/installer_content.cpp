/*
 * Builds the installer's page, from system information down to the log, and the separate button
 * bar, and hands back the widgets that other code has to fill or connect. The framed boxes come
 * from add_box(), one below the other. The prerequisite rows, path entries and option boxes are
 * not written out one by one: a single pass over install_option_table() puts each option into its
 * box and records its widgets in `options`. Signals are not connected here, and texts such as the
 * status line stay empty until someone sets them.
 */
#include "installer/ui/installer_content.h"

#include "installer/ui/fonts.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString name_of(const char* text)
{
    return QString::fromLatin1(text);
}

// A titled frame spanning the width, 10 px from the sides and `below` px above the next one.
QVBoxLayout* add_box(QVBoxLayout* page_layout, QWidget* page, const QString& title,
                     const char* name, int inner_margin = 10, int below = 20, int stretch = 0)
{
    auto* box = new QGroupBox(title, page);
    box->setObjectName(name_of(name));
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(inner_margin, inner_margin, inner_margin, inner_margin);
    inner->setSpacing(0);
    // QGroupBox has no outer margin of its own in a layout, so this extra row provides the 10 px
    // at each side.
    auto* outer = new QHBoxLayout();
    outer->setContentsMargins(10, 0, 10, 0);
    outer->addWidget(box);
    // The stretch shares out spare height: with 0 a box keeps its natural height, and only the log
    // box is given 1.
    page_layout->addLayout(outer, stretch);
    page_layout->addSpacing(below);
    return inner;
}

QLabel* grey_note(QWidget* parent, const QString& text)
{
    auto* note = new QLabel(text, parent);
    note->setFont(arial_font(8));
    set_label_colour(note, QStringLiteral("gray"));
    return note;
}

QCheckBox* option_box(QWidget* parent, QVBoxLayout* layout, const InstallOption& option)
{
    // Labels and tips are read as UTF-8 since they may hold any character, while field names are
    // plain identifiers. The field also makes the object name: a field `x` gives `x_check`.
    auto* box = new QCheckBox(QString::fromUtf8(option.label), parent);
    box->setObjectName(QString::fromLatin1(option.field) + QStringLiteral("_check"));
    box->setToolTip(QString::fromUtf8(option.tool_tip));
    layout->addWidget(box, 0, Qt::AlignLeft);
    return box;
}

OptionWidgets path_line(QWidget* parent, QVBoxLayout* layout, const InstallOption& option)
{
    const QString field = QString::fromLatin1(option.field);
    layout->addWidget(new QLabel(QString::fromUtf8(option.label), parent), 0, Qt::AlignLeft);
    auto* line = new QHBoxLayout();
    line->setSpacing(5);
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(field + QStringLiteral("_entry"));
    entry->setToolTip(QString::fromUtf8(option.tool_tip));
    // Wide enough for about 50 characters: at an average of 7 px the entry is at least 350 px
    // wide.
    entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 50);
    auto* browse = new QPushButton(QStringLiteral("Browse"), parent);
    browse->setObjectName(field + QStringLiteral("_browse"));
    line->addWidget(entry, 1);
    line->addWidget(browse);
    layout->addLayout(line);
    // The option's address is kept, so the table entry must outlive these widgets. The check box
    // slot is null, because a path has only an entry and its browse button.
    return {&option, nullptr, entry, browse};
}

// The check box has no text of its own; the status label beside it is left empty here and carries
// what the user reads, followed by the note in brackets.
PrerequisiteRowWidgets prerequisite_line(QWidget* parent, QVBoxLayout* layout, const InstallOption& option)
{
    const QString field = QString::fromLatin1(option.field);
    PrerequisiteRowWidgets row;
    auto* line = new QHBoxLayout();
    line->setSpacing(0);
    row.check = new QCheckBox(parent);
    row.check->setObjectName(field + QStringLiteral("_check"));
    row.check->setToolTip(QString::fromUtf8(option.tool_tip));
    row.status = new QLabel(parent);
    row.status->setObjectName(field + QStringLiteral("_status"));
    row.description = grey_note(parent, u'(' + QString::fromUtf8(option.note) + u')');
    row.description->setObjectName(field + QStringLiteral("_description"));
    line->addWidget(row.check);
    line->addSpacing(5);
    line->addWidget(row.status);
    line->addSpacing(10);
    line->addWidget(row.description);
    line->addStretch(1);
    layout->addLayout(line);
    return row;
}

}  // namespace

void set_label_colour(QLabel* label, const QString& colour_name)
{
    // Written as two words ("dark green"); the colour table knows them as one.
    QString key = colour_name;
    // "dark green" becomes "darkgreen", a name QColor knows.
    key.remove(u' ');
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(key));
    label->setPalette(palette);
}

InstallerContent build_installer_content(QWidget* parent)
{
    InstallerContent c;
    c.page = new QWidget(parent);
    c.page->setObjectName(QStringLiteral("scroll_content"));
    auto* layout = new QVBoxLayout(c.page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QVBoxLayout* system = add_box(layout, c.page, QStringLiteral("🖥️ System Information"), "system_box");
    c.system_label = new QLabel(c.page);
    c.system_label->setObjectName(QStringLiteral("system_info_label"));
    c.system_label->setFont(consolas_font(9));
    c.system_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    c.system_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    system->addWidget(c.system_label);

    QVBoxLayout* rows = add_box(layout, c.page, QStringLiteral("🔧 Prerequisites Status"), "prerequisites_box");
    // Replaces the spacing of 0 from add_box(), since these rows would otherwise touch.
    rows->setSpacing(2);
    QVBoxLayout* paths = add_box(layout, c.page, QStringLiteral("📁 Installation Paths"), "paths_box");
    QVBoxLayout* options = add_box(layout, c.page, QStringLiteral("⚙️ Options"), "options_box");
    // The table's order is the order within each box and also that of `options`, where entries of
    // different boxes may alternate.
    for (const InstallOption& option : install_option_table()) {
        switch (option.place) {
        case OptionPlace::PrerequisiteRow:
            c.prerequisite_rows << prerequisite_line(c.page, rows, option);
            // The row was appended just above, so the last one is this option's; its check box is
            // shared by `prerequisite_rows` and `options`.
            c.options << OptionWidgets{&option, c.prerequisite_rows.constLast().check, nullptr, nullptr};
            break;
        case OptionPlace::PathEntry:
            // The gap goes in front of every path but the first, so none is left over at the top
            // or bottom of the box.
            if (paths->count() > 0)
                paths->addSpacing(10);
            c.options << path_line(c.page, paths, option);
            break;
        case OptionPlace::OptionBox:
            c.options << OptionWidgets{&option, option_box(c.page, options, option), nullptr, nullptr};
            break;
        }
    }
    // Added after the loop so that it stands below the last option box.
    auto* note = grey_note(c.page, QStringLiteral("      💡 You'll need to manually download the VST from releases"));
    note->setObjectName(QStringLiteral("skip_vst_note"));
    note->setIndent(20);
    options->addWidget(note, 0, Qt::AlignLeft);

    QVBoxLayout* progress = add_box(layout, c.page, QStringLiteral("📊 Progress"), "progress_box");
    c.progress_bar = new QProgressBar(c.page);
    c.progress_bar->setObjectName(QStringLiteral("progress_bar"));
    c.progress_bar->setOrientation(Qt::Horizontal);
    // The bar counts in parts of a percent so that it can move smoothly: were the scale 10, 42.5
    // percent would be the value 425 of 1000.
    c.progress_bar->setRange(0, 100 * progress_bar_scale);
    c.progress_bar->setTextVisible(false);
    progress->addWidget(c.progress_bar);
    progress->addSpacing(5);
    c.status_label = new QLabel(c.page);
    c.status_label->setObjectName(QStringLiteral("status_label"));
    progress->addWidget(c.status_label);

    QVBoxLayout* log = add_box(layout, c.page, QStringLiteral("📝 Installation Log"), "log_box_frame",
                               5, 15, 1);
    c.log_box = new QPlainTextEdit(c.page);
    c.log_box->setObjectName(QStringLiteral("log_text"));
    c.log_box->setFont(consolas_font(9));
    c.log_box->setReadOnly(true);
    c.log_box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    c.log_box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Frame and document margin count twice, for top and bottom. With a line spacing of 15 px and
    // 10 px of these, eight lines need 130 px; the font must be set before this is measured.
    const int frame = c.log_box->frameWidth() * 2 + int(c.log_box->document()->documentMargin() * 2);
    c.log_box->setMinimumHeight(c.log_box->fontMetrics().lineSpacing() * 8 + frame);
    log->addWidget(c.log_box, 1);

    // A child of `parent` and not of the page, so the buttons do not scroll away with the content;
    // the caller places the bar.
    c.button_bar = new QWidget(parent);
    c.button_bar->setObjectName(QStringLiteral("button_bar"));
    auto* buttons = new QHBoxLayout(c.button_bar);
    buttons->setContentsMargins(10, 0, 10, 0);
    buttons->setSpacing(10);
    c.install_button = new QPushButton(QStringLiteral("🚀 Install Velmora"), c.button_bar);
    c.install_button->setObjectName(QStringLiteral("install_button"));
    c.repair_button = new QPushButton(QStringLiteral("🔧 Repair"), c.button_bar);
    c.repair_button->setObjectName(QStringLiteral("repair_button"));
    c.repair_button->setToolTip(QStringLiteral("Check the installation in this folder against its record and mend "
                                               "only what is missing, changed or broken"));
    // Hidden until other code finds a reason to show it; the layout leaves no gap for a hidden
    // button.
    c.repair_button->hide();
    c.cancel_button = new QPushButton(QStringLiteral("❌ Cancel"), c.button_bar);
    c.cancel_button->setObjectName(QStringLiteral("cancel_button"));
    buttons->addWidget(c.install_button);
    buttons->addWidget(c.repair_button);
    buttons->addWidget(c.cancel_button);
    buttons->addStretch(1);
    // A row still being asked is disabled on its own; that stays when its box comes back.
    for (const char* name : {"prerequisites_box", "paths_box", "options_box"})
        c.inputs << c.page->findChild<QGroupBox*>(name_of(name));
    // `inputs` holds just the three boxes the user fills in, so disabling them leaves progress and
    // log usable. Their names must match those given to add_box(), because findChild() returns
    // null for a name it does not find.
    return c;
}
