#include "installer/velmora_installer.h"

#include "gui/bindings.h"
#include "installer/platform/admin_notice.h"
#include "installer/detection/install_paths.h"
#include "installer/detection/system_summary.h"
#include "installer/steps/installation_record.h"
#include "installer/repair/repairer.h"
#include "installer/ui/admin_block.h"
#include "installer/ui/header.h"
#include "installer/ui/installer_scroll_area.h"
#include "installer/ui/installer_style.h"
#include "installer/ui/window_fit.h"
#include "installer/pipeline/step_table.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

TextSink stdout_console()
{
    return [](const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    };
}

VelmoraInstaller::VelmoraInstaller(UserPrompts& prompts, InstallerHost host, TextSink console)
    : prompts_(prompts), host_(std::move(host)), console_(std::move(console)),
      operations_(default_step_operations()), session_(host_, operations_)
{
    bind_session();
    root_ = std::make_unique<InstallerWindow>();
    root_->setWindowTitle(QStringLiteral("Velmora - Full Installer"));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const WindowFit fit = fit_installer_window(screen->geometry(), screen->availableGeometry());
        root_->resize(fit.size);
        root_->setMinimumSize(fit.minimum);
        root_->move(fit.position);
    } else {
        root_->resize(850, 750);
        root_->setMinimumSize(800, 600);
    }
    // Before the log box exists, so the hardware profile's notices reach the console.
    startup_ = detect_startup_defaults(
        host_, [this](const QString& message, LogLevel level) { log(message, level); }, console_);
    is_admin_ = startup_.is_admin;
    system_info_ = startup_.system_info;
    progress_value_ = 0;
    status_text_ = QStringLiteral("Ready to install");
    // The prerequisite flags are their rows' (build_prerequisite_rows).
    const InstallOptions& defaults = startup_.options;
    for (const InstallOption& option : install_option_table()) {
        if (option.text)
            options_.text(option.text).set(defaults.*option.text);
        else if (option.place != OptionPlace::PrerequisiteRow)
            options_.flag(option.yes_no).set(defaults.*option.yes_no);
    }
    setup_ui();
    track_options();
    log_system_info();
}

VelmoraInstaller::~VelmoraInstaller()
{
    close_session();
}

void VelmoraInstaller::setup_ui()
{
    QApplication::setStyle(new InstallerStyle());

    auto* main_area = new QWidget(root_.get());
    main_area->setObjectName(QStringLiteral("main_area"));
    auto* layout = new QVBoxLayout(main_area);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    layout->addWidget(
        build_installer_header(main_area, QDir(host_.program_folder).filePath(QStringLiteral("logo.png"))));
    layout->addSpacing(20);

    if (!is_admin_) {
        const AdminBlock block = build_admin_block(main_area, admin_notice(host_.os));
        connect(block.button, &QPushButton::clicked, this, &VelmoraInstaller::request_admin);
        // A restart in the middle of a run would end it without the question Cancel asks.
        admin_button_ = block.button;
        layout->addWidget(block.block);
        layout->addSpacing(10);
    }

    scroll_area_ = new InstallerScrollArea(main_area);
    layout->addWidget(scroll_area_, 1);
    content_ = build_installer_content(scroll_area_);
    scroll_area_->setWidget(content_.page);
    scroll_area_->set_wheel_owner(content_.log_box);
    // Below the scrolling page, so that Install and Cancel show whatever the window's height.
    layout->addSpacing(10);
    layout->addWidget(content_.button_bar);

    content_.system_label->setText(system_box_text(system_info_));
    bind_options();
    build_prerequisite_rows();
    content_.progress_bar->setValue(int(std::lround(progress_value_ * progress_bar_scale)));
    content_.status_label->setText(status_text_);

    connect(content_.install_button, &QPushButton::clicked, this, &VelmoraInstaller::start_installation);
    connect(content_.repair_button, &QPushButton::clicked, this, &VelmoraInstaller::start_repair);
    connect(&options_.text(&InstallOptions::install_path), &ObservableText::written, this,
            &VelmoraInstaller::show_repair_when_recorded);
    show_repair_when_recorded();
    connect(content_.cancel_button, &QPushButton::clicked, this, &VelmoraInstaller::close_installer);
    root_->set_close_handler([this] { close_installer(); });
    root_->setCentralWidget(main_area);
}

// A row whose tool is still being asked shows nothing yet and cannot be changed; it takes
// its text, colour and flag when the answer arrives.
void VelmoraInstaller::build_prerequisite_rows()
{
    for (qsizetype i = 0; i < content_.prerequisite_rows.size(); ++i) {
        const PrerequisiteRowWidgets& w = content_.prerequisite_rows[i];
        const QFuture<PrerequisiteRow>& row = startup_.prerequisite_rows[i];
        if (row.isFinished()) {
            show_prerequisite_row(i, row.result());
            continue;
        }
        w.check->setEnabled(false);
        ++rows_waiting_;
        auto* watcher = new QFutureWatcher<PrerequisiteRow>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, i, watcher] {
            watcher->deleteLater();
            show_prerequisite_row(i, watcher->result());
            if (--rows_waiting_ > 0)
                return;
            emit prerequisites_detected();
            // An Install click that came before the last answer starts the run now.
            if (start_when_detected_) {
                start_when_detected_ = false;
                start_installation();
            }
        });
        watcher->setFuture(row);
    }
}

void VelmoraInstaller::show_prerequisite_row(qsizetype index, const PrerequisiteRow& row)
{
    const PrerequisiteRowWidgets& w = content_.prerequisite_rows[index];
    options_.flag(prerequisite_options()[index]->yes_no).set(row.flag);
    w.check->setEnabled(row.enabled);
    w.status->setText(row.text);
    set_label_colour(w.status, row.colour);
}

void VelmoraInstaller::bind_options()
{
    for (const OptionWidgets& widgets : content_.options) {
        if (widgets.check) {
            bind(options_.flag(widgets.option->yes_no), widgets.check);
            continue;
        }
        ObservableText& folder = options_.text(widgets.option->text);
        bind(folder, widgets.entry);
        connect(widgets.browse, &QPushButton::clicked, this, [this, &folder] { browse_folder(folder); });
    }
}

void VelmoraInstaller::log_system_info()
{
    for (const QString& line : system_summary_lines(system_info_, host_.os))
        log(line);
}

int VelmoraInstaller::run()
{
    if (!is_admin_)
        log(QStringLiteral("⚠️ Recommended admin privileges"), LogLevel::Warning);
    root_->show();
    return QApplication::exec();
}

void VelmoraInstaller::end_main_loop(int status)
{
    emit main_loop_ended(status);
    QCoreApplication::exit(status);
}

void VelmoraInstaller::request_admin()
{
    if (is_admin_)
        return;
    if (host_.os == Os::Linux && password_asker(host_.input_is_terminal, host_.environment) != u"sudo")
        log(graphical_password_note());
    const ElevationOutcome outcome = host_.request_elevation(host_.program_file, host_.arguments);
    if (outcome.exit_requested) {
        end_main_loop(outcome.exit_status);
        return;
    }
    const QString warning = elevation_failure_text(host_.os);
    if (!warning.isEmpty())
        log(warning, LogLevel::Warning);
}

void VelmoraInstaller::browse_folder(ObservableText& option)
{
    const QString chosen = prompts_.ask_folder(QString(), option.get());
    if (!chosen.isEmpty())
        option.set(to_native_separators(chosen, host_.os));
}

void VelmoraInstaller::log(const QString& message, LogLevel level)
{
    session_.log(message, level);
}

void VelmoraInstaller::log(const QString& message, const QString& level_name)
{
    log(message, log_level_from_name(level_name));
}

void VelmoraInstaller::update_progress(double value, const QString& status)
{
    session_.update_progress(value, status);
}

void VelmoraInstaller::bind_session()
{
    connect(&session_, &InstallSession::lines, this, &VelmoraInstaller::show_lines);
    connect(&session_, &InstallSession::progress, this, &VelmoraInstaller::show_progress);
    connect(&session_, &InstallSession::succeeded, this,
            [this] { content_.cancel_button->setText(QStringLiteral("✅ Close")); });
    connect(&session_, &InstallSession::finished, this, &VelmoraInstaller::finish_installation);
}

void VelmoraInstaller::show_lines(const QStringList& lines)
{
    if (!content_.log_box) {
        for (const QString& line : lines)
            console_(QStringLiteral("LOG (UI not ready): ") + line);
        return;
    }
    // In one insertion, and redrawn at once, so that the lines show even while the UI thread
    // goes on working.
    QTextCursor cursor(content_.log_box->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(lines.join(u'\n') + u'\n');
    QScrollBar* bar = content_.log_box->verticalScrollBar();
    bar->setValue(bar->maximum());
    if (content_.log_box->isVisible())
        content_.log_box->viewport()->repaint();
}

void VelmoraInstaller::show_progress(double value, const QString& status)
{
    progress_value_ = value;
    if (!status.isEmpty())
        status_text_ = status;
    if (!content_.progress_bar)
        return;
    content_.progress_bar->setValue(int(std::lround(progress_value_ * progress_bar_scale)));
    content_.status_label->setText(status_text_);
    if (content_.progress_bar->isVisible()) {
        content_.progress_bar->repaint();
        content_.status_label->repaint();
    }
}

void VelmoraInstaller::track_options()
{
    options_.on_write(this, [this] { copy_options(); });
    copy_options();
}

void VelmoraInstaller::copy_options()
{
    session_.set_options(options_.values());
}

void VelmoraInstaller::start_installation()
{
    if (session_.running())
        return;
    // A click before every row has its answer starts the run once the last one is in.
    if (!prerequisites_known()) {
        content_.install_button->setEnabled(false);
        start_when_detected_ = true;
        return;
    }
    session_.set_step_operations(operations_);
    if (!session_.start(system_info_, is_admin_))
        return;
    content_.install_button->setEnabled(false);
    set_inputs_enabled(false);
}

void VelmoraInstaller::start_repair()
{
    if (session_.running() || !prerequisites_known())
        return;
    StepOperations repairing = operations_;
    repairing.choose_steps = repair_step_chooser(
        host_, [this](const QString& message, LogLevel level) { session_.log(message, level); });
    session_.set_step_operations(repairing);
    if (!session_.start(system_info_, is_admin_))
        return;
    content_.install_button->setEnabled(false);
    content_.repair_button->setEnabled(false);
    set_inputs_enabled(false);
}

void VelmoraInstaller::set_step_operations(StepOperations operations)
{
    operations_ = std::move(operations);
    session_.set_step_operations(operations_);
}

void VelmoraInstaller::show_repair_when_recorded()
{
    const QString folder = options_.text(&InstallOptions::install_path).get().trimmed();
    content_.repair_button->setVisible(!folder.isEmpty() && QFileInfo(installation_record_path(folder)).isFile());
}

// What a run reads stays as it was when the run began: a change in the middle would count for
// some steps and not for others.
void VelmoraInstaller::set_inputs_enabled(bool enabled)
{
    for (QWidget* input : content_.inputs)
        input->setEnabled(enabled);
    if (admin_button_)
        admin_button_->setEnabled(enabled);
}

void VelmoraInstaller::finish_installation(const PipelineOutcome& outcome)
{
    const FinalMessage message = final_message(outcome);
    if (message.error)
        prompts_.show_error(message.title, message.text);
    else
        prompts_.show_info(message.title, message.text);
    content_.install_button->setEnabled(true);
    content_.repair_button->setEnabled(true);
    set_inputs_enabled(true);
    // A run may have made the record that a repair starts from.
    show_repair_when_recorded();
    emit installation_finished(outcome.success);
}

void VelmoraInstaller::close_session()
{
    if (!session_.close())
        console_(QStringLiteral("The installation did not stop in time; leaving it to end with the installer."));
}

void VelmoraInstaller::close_installer()
{
    if (session_.running()) {
        // A click too many would otherwise throw away a run of many minutes.
        if (!prompts_.ask_yes_no(QStringLiteral("Cancel"),
                                 QStringLiteral("Stop the installation? What was downloaded is kept, and running "
                                                "the installer again continues from there.")))
            return;
        log(QStringLiteral("Installation cancelled by the user"), LogLevel::Warning);
        close_session();
    }
    end_main_loop(0);
}
