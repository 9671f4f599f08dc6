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
    auto* outer = new QHBoxLayout();
    outer->setContentsMargins(10, 0, 10, 0);
    outer->addWidget(box);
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

QCheckBox* option_box(QWidget* parent, QVBoxLayout* layout, const QString& text, const char* name)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name_of(name));
    layout->addWidget(box, 0, Qt::AlignLeft);
    return box;
}

std::pair<QLineEdit*, QPushButton*> path_line(QWidget* parent, QVBoxLayout* layout,
                                              const char* entry_name, const char* browse_name)
{
    auto* line = new QHBoxLayout();
    line->setSpacing(5);
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(name_of(entry_name));
    entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 50);
    auto* browse = new QPushButton(QStringLiteral("Browse"), parent);
    browse->setObjectName(name_of(browse_name));
    line->addWidget(entry, 1);
    line->addWidget(browse);
    layout->addLayout(line);
    return {entry, browse};
}

}  // namespace

void set_label_colour(QLabel* label, const QString& colour_name)
{
    // Written as two words ("dark green"); the colour table knows them as one.
    QString key = colour_name;
    key.remove(u' ');
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(key));
    label->setPalette(palette);
}

InstallerContent build_installer_content(QWidget* parent, const QStringList& row_names,
                                         const QStringList& row_descriptions)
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
    rows->setSpacing(2);
    for (qsizetype i = 0; i < row_names.size(); ++i) {
        PrerequisiteRowWidgets row;
        auto* line = new QHBoxLayout();
        line->setSpacing(0);
        row.check = new QCheckBox(c.page);
        row.check->setObjectName(row_names[i] + QStringLiteral("_check"));
        row.status = new QLabel(c.page);
        row.status->setObjectName(row_names[i] + QStringLiteral("_status"));
        row.description = grey_note(c.page, u'(' + row_descriptions.value(i) + u')');
        row.description->setObjectName(row_names[i] + QStringLiteral("_description"));
        line->addWidget(row.check);
        line->addSpacing(5);
        line->addWidget(row.status);
        line->addSpacing(10);
        line->addWidget(row.description);
        line->addStretch(1);
        rows->addLayout(line);
        c.prerequisite_rows << row;
    }

    QVBoxLayout* paths = add_box(layout, c.page, QStringLiteral("📁 Installation Paths"), "paths_box");
    paths->addWidget(new QLabel(QStringLiteral("Main file:"), c.page), 0, Qt::AlignLeft);
    std::tie(c.install_path_entry, c.install_path_browse) =
        path_line(c.page, paths, "install_path_entry", "install_path_browse");
    paths->addSpacing(10);
    paths->addWidget(new QLabel(QStringLiteral("VST3 File:"), c.page), 0, Qt::AlignLeft);
    std::tie(c.vst_path_entry, c.vst_path_browse) =
        path_line(c.page, paths, "vst_path_entry", "vst_path_browse");

    QVBoxLayout* options = add_box(layout, c.page, QStringLiteral("⚙️ Options"), "options_box");
    c.run_benchmark = option_box(c.page, options, QStringLiteral("🧪 Run a performance benchmark"),
                                 "run_benchmark_check");
    c.auto_copy_vst = option_box(c.page, options, QStringLiteral("📋 Automatically copy VST"),
                                 "auto_copy_vst_check");
    c.start_after_install = option_box(c.page, options,
                                       QStringLiteral("🚀 Start the server after installation"),
                                       "start_after_install_check");
    c.skip_vst_build = option_box(c.page, options,
                                  QStringLiteral("⬇️ Skip VST compilation (manual download required)"),
                                  "skip_vst_build_check");
    auto* note = grey_note(c.page, QStringLiteral("      💡 You'll need to manually download the VST from releases"));
    note->setObjectName(QStringLiteral("skip_vst_note"));
    note->setIndent(20);
    options->addWidget(note, 0, Qt::AlignLeft);

    QVBoxLayout* progress = add_box(layout, c.page, QStringLiteral("📊 Progress"), "progress_box");
    c.progress_bar = new QProgressBar(c.page);
    c.progress_bar->setObjectName(QStringLiteral("progress_bar"));
    c.progress_bar->setOrientation(Qt::Horizontal);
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
    const int frame = c.log_box->frameWidth() * 2 + int(c.log_box->document()->documentMargin() * 2);
    c.log_box->setMinimumHeight(c.log_box->fontMetrics().lineSpacing() * 8 + frame);
    log->addWidget(c.log_box, 1);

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
    return c;
}
