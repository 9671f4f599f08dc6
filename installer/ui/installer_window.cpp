/*
 * Builds the installer's window in one constructor and afterwards reflects the state it is told.
 * Edits reach the OptionState through bindings and clicks leave as signals, while the show methods
 * write log lines, progress and row states into the widgets kept in content_. A run is bracketed
 * by show_run_started, which locks the inputs, and show_run_finished, which unlocks them.
 */
#include "installer/ui/installer_window.h"

#include "gui/bindings.h"
#include "installer/ui/admin_block.h"
#include "installer/ui/header.h"
#include "installer/ui/installer_scroll_area.h"
#include "installer/ui/installer_style.h"
#include "installer/ui/window_fit.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

InstallerWindow::InstallerWindow(OptionState& options, const InstallerWindowSetup& setup)
{
    setWindowTitle(QStringLiteral("Velmora - Full Installer"));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The fit reckons with the frame because resize() sets the size without it, while move()
        // places the frame's corner.
        const WindowFit fit = fit_installer_window(screen->geometry(), screen->availableGeometry());
        resize(fit.size);
        setMinimumSize(fit.minimum);
        move(fit.position);
    } else {
        resize(850, 750);
        setMinimumSize(800, 600);
    }
    // The application takes ownership of the style and uses it for all its widgets, not just this
    // window's.
    QApplication::setStyle(new InstallerStyle());

    auto* main_area = new QWidget(this);
    main_area->setObjectName(QStringLiteral("main_area"));
    auto* layout = new QVBoxLayout(main_area);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    layout->addWidget(build_installer_header(main_area, setup.logo_path));
    layout->addSpacing(20);

    if (setup.admin) {
        const AdminBlock block = build_admin_block(main_area, *setup.admin);
        connect(block.button, &QPushButton::clicked, this, &InstallerWindow::admin_clicked);
        // A restart in the middle of a run would end it without the question Cancel asks.
        admin_button_ = block.button;
        layout->addWidget(block.block);
        layout->addSpacing(10);
    }

    scroll_area_ = new InstallerScrollArea(main_area);
    // The stretch of 1 gives the scrolling page the spare height; the header, the administrator
    // block and the buttons keep their own.
    layout->addWidget(scroll_area_, 1);
    content_ = build_installer_content(scroll_area_);
    scroll_area_->setWidget(content_.page);
    scroll_area_->set_wheel_owner(content_.log_box);
    // Below the scrolling page, so that Install and Cancel show whatever the window's height.
    layout->addSpacing(10);
    layout->addWidget(content_.button_bar);

    content_.system_label->setText(setup.system_text);
    // An option with a check box is bound as a flag; the others are folders, with an entry and a
    // Browse button.
    for (const OptionWidgets& widgets : content_.options) {
        if (widgets.check) {
            bind(options.flag(widgets.option->yes_no), widgets.check);
            continue;
        }
        // The click handler keeps this address and hands it out with the signal, so the option
        // state must outlive the window. It captures the pointer by value because the loop
        // variable is gone by the time of a click.
        ObservableText* folder = &options.text(widgets.option->text);
        bind(*folder, widgets.entry);
        connect(widgets.browse, &QPushButton::clicked, this, [this, folder] { emit browse_clicked(folder); });
    }

    connect(content_.install_button, &QPushButton::clicked, this, &InstallerWindow::install_clicked);
    connect(content_.repair_button, &QPushButton::clicked, this, &InstallerWindow::repair_clicked);
    connect(content_.cancel_button, &QPushButton::clicked, this, &InstallerWindow::close_clicked);
    // The handler just emits, so closing the window takes the same route as Cancel and the
    // receiver of the signal decides what happens.
    set_close_handler([this] { emit close_clicked(); });
    setCentralWidget(main_area);
}

void InstallerWindow::show_lines(const QStringList& lines)
{
    // In one insertion, and redrawn at once, so that the lines show even while the UI thread
    // goes on working.
    QTextCursor cursor(content_.log_box->document());
    // A separate cursor appends at the end without disturbing the user's own cursor or selection
    // in the log box.
    cursor.movePosition(QTextCursor::End);
    // The closing newline makes the next call start on a fresh line: "a" and "b" go in as "a",
    // newline, "b", newline.
    cursor.insertText(lines.join(u'\n') + u'\n');
    QScrollBar* bar = content_.log_box->verticalScrollBar();
    bar->setValue(bar->maximum());
    if (content_.log_box->isVisible())
        content_.log_box->viewport()->repaint();
}

void InstallerWindow::show_progress(double value, const QString& status)
{
    // Rounded, not truncated: 33.337 becomes 3333.7 and then 3334 on the bar.
    content_.progress_bar->setValue(int(std::lround(value * progress_bar_scale)));
    content_.status_label->setText(status);
    if (content_.progress_bar->isVisible()) {
        // repaint() draws before it returns, whereas update() would wait for the event loop, which
        // a busy UI thread does not reach.
        content_.progress_bar->repaint();
        content_.status_label->repaint();
    }
}

void InstallerWindow::show_prerequisite_waiting(qsizetype index)
{
    // The index follows the order of prerequisite_rows and must be within it;
    // show_prerequisite_row sets the box's state again once the answer is in.
    content_.prerequisite_rows[index].check->setEnabled(false);
}

void InstallerWindow::show_prerequisite_row(qsizetype index, const PrerequisiteRow& row)
{
    const PrerequisiteRowWidgets& w = content_.prerequisite_rows[index];
    w.check->setEnabled(row.enabled);
    w.status->setText(row.text);
    set_label_colour(w.status, row.colour);
}

void InstallerWindow::show_install_waiting()
{
    // The inputs are left alone here; they are locked when show_run_started is called.
    content_.install_button->setEnabled(false);
}

void InstallerWindow::show_run_started(bool repair)
{
    content_.install_button->setEnabled(false);
    if (repair)
        content_.repair_button->setEnabled(false);
    set_inputs_enabled(false);
}

void InstallerWindow::show_run_succeeded()
{
    // Just the label changes: the button still emits close_clicked.
    content_.cancel_button->setText(QStringLiteral("✅ Close"));
}

void InstallerWindow::show_run_finished()
{
    content_.install_button->setEnabled(true);
    content_.repair_button->setEnabled(true);
    set_inputs_enabled(true);
}

void InstallerWindow::show_repair_available(bool available)
{
    content_.repair_button->setVisible(available);
}

// What a run reads stays as it was when the run began: a change in the middle would count for
// some steps and not for others.
void InstallerWindow::set_inputs_enabled(bool enabled)
{
    for (QWidget* input : content_.inputs)
        input->setEnabled(enabled);
    // Null when the window was built without the administrator block, or once the button is
    // destroyed.
    if (admin_button_)
        admin_button_->setEnabled(enabled);
}
