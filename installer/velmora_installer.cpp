#include "installer/velmora_installer.h"

#include "gui/bindings.h"
#include "installer/platform/admin_notice.h"
#include "installer/detection/install_paths.h"
#include "installer/detection/prerequisite_rows.h"
#include "installer/detection/prerequisites.h"
#include "installer/detection/system_summary.h"
#include "installer/ui/admin_block.h"
#include "installer/ui/header.h"
#include "installer/ui/installer_scroll_area.h"
#include "installer/ui/installer_style.h"
#include "installer/detection/vst_folder.h"
#include "installer/steps/step_table.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTime>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr qsizetype max_lines_before_log_file = 10000;
constexpr unsigned long worker_join_bound_ms = 15000;

}  // namespace

ConsoleWriter stdout_console()
{
    return [](const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    };
}

VelmoraInstaller::VelmoraInstaller(UserPrompts& prompts, InstallerHost host, ConsoleWriter console)
    : prompts_(prompts), host_(std::move(host)), console_(std::move(console)),
      step_operations_(default_step_operations())
{
    // 1.
    root_ = std::make_unique<InstallerWindow>();
    root_->setWindowTitle(QStringLiteral("Velmora - Full Installer"));
    root_->resize(850, 750);
    root_->setMinimumSize(800, 600);
    // 2.
    options_.skip_vst_build.set(false);
    // 3.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        root_->move(area.width() / 2 - 425, area.height() / 2 - 375);
    }
    // 4.
    is_admin_ = host_.check_admin();
    // 5.
    options_.install_path.set(default_install_path(host_.os, is_admin_, host_.home));
    // 6.
    options_.vst_path.set(_do_detect_vst_folder());
    // 7.
    progress_value_ = 0;
    status_text_ = QStringLiteral("Ready to install");
    // 8.
    options_.install_python.set(!check_python());
    options_.install_cmake.set(!check_cmake());
    options_.install_git.set(!check_git());
    options_.install_buildtools.set(!check_buildtools(host_.os, host_.visual_studio_folders));
    // 9.
    options_.install_cuda.set(false);
    options_.run_benchmark.set(true);
    options_.auto_copy_vst.set(true);
    options_.start_after_install.set(false);
    // 10. Before the log box exists, so its notices reach the console.
    system_info_ = get_system_info(host_, [this](const QString& message, LogLevel level) {
        log(message, level);
    });
    // 11.
    setup_ui();
    track_options();
    // 12.
    log_system_info();
}

VelmoraInstaller::~VelmoraInstaller()
{
    closing_ = true;
    join_worker();
}

QString VelmoraInstaller::_do_detect_vst_folder()
{
    return scan_vst_folder(host_.os, is_admin_, host_.home, host_.environment, console_);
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
        layout->addWidget(block.block);
        layout->addSpacing(10);
    }

    scroll_area_ = new InstallerScrollArea(main_area);
    layout->addWidget(scroll_area_, 1);
    content_ = build_installer_content(
        scroll_area_,
        {QStringLiteral("install_python"), QStringLiteral("install_cmake"), QStringLiteral("install_git"),
         QStringLiteral("install_buildtools"), QStringLiteral("install_cuda")},
        {QStringLiteral("main language"), QStringLiteral("compilation"), QStringLiteral("code management"),
         QStringLiteral("Windows compilation"), QStringLiteral("NVIDIA GPU acceleration")});
    scroll_area_->setWidget(content_.page);
    scroll_area_->set_wheel_owner(content_.log_box);

    content_.system_label->setText(system_box_text(system_info_));
    build_prerequisite_rows();
    bind_options();
    content_.progress_bar->setValue(int(std::lround(progress_value_ * progress_bar_scale)));
    content_.status_label->setText(status_text_);

    connect(content_.install_button, &QPushButton::clicked, this, &VelmoraInstaller::start_installation);
    connect(content_.cancel_button, &QPushButton::clicked, this, &VelmoraInstaller::close_installer);
    root_->set_close_handler([this] { close_installer(); });
    root_->setCentralWidget(main_area);
}

void VelmoraInstaller::build_prerequisite_rows()
{
    const bool buildtools =
        host_.os == Os::Windows ? check_buildtools(host_.os, host_.visual_studio_folders) : true;
    const QList<PrerequisiteRow> rows{
        ordinary_prerequisite_row(QStringLiteral("Python 3.10+"), check_python()),
        ordinary_prerequisite_row(QStringLiteral("CMake 4.0.2+"), check_cmake()),
        ordinary_prerequisite_row(QStringLiteral("Git"), check_git()),
        ordinary_prerequisite_row(QStringLiteral("Visual Studio Build Tools"), buildtools),
        cuda_prerequisite_row(system_info_)};
    OptionFlag* flags[] = {&options_.install_python, &options_.install_cmake, &options_.install_git,
                           &options_.install_buildtools, &options_.install_cuda};
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const PrerequisiteRow& row = rows[i];
        const PrerequisiteRowWidgets& w = content_.prerequisite_rows[i];
        flags[i]->set(row.flag);
        bind(*flags[i], w.check);
        w.check->setEnabled(row.enabled);
        w.status->setText(row.text);
        set_label_colour(w.status, row.colour);
    }
}

void VelmoraInstaller::bind_options()
{
    bind(options_.install_path, content_.install_path_entry);
    bind(options_.vst_path, content_.vst_path_entry);
    bind(options_.run_benchmark, content_.run_benchmark);
    bind(options_.auto_copy_vst, content_.auto_copy_vst);
    bind(options_.start_after_install, content_.start_after_install);
    bind(options_.skip_vst_build, content_.skip_vst_build);
    connect(content_.install_path_browse, &QPushButton::clicked, this,
            [this] { browse_folder(options_.install_path); });
    connect(content_.vst_path_browse, &QPushButton::clicked, this,
            [this] { browse_folder(options_.vst_path); });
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
    Change change;
    change.line = format_log_line(QTime::currentTime(), level, message, LogForm::Installer);
    hand_over(std::move(change));
}

void VelmoraInstaller::log(const QString& message, const QString& level_name)
{
    log(message, log_level_from_name(level_name));
}

void VelmoraInstaller::update_progress(double value, const QString& status)
{
    Change change;
    change.is_log = false;
    change.value = std::isnan(value) ? 0.0 : qBound(0.0, value, 100.0);  // the bar ignores values outside its range
    change.status = status;
    hand_over(std::move(change));
}

void VelmoraInstaller::hand_over(Change change)
{
    const bool on_ui_thread = QThread::currentThread() == thread();
    if (change.is_log) {
        if (log_file_.is_open())
            log_file_.append(change.line);
        else if (lines_before_log_file_.size() < max_lines_before_log_file && on_ui_thread)
            lines_before_log_file_.append(change.line);
    }
    bool post = false;
    {
        std::lock_guard lock(changes_mutex_);
        // Progress may be reported thousands of times a second: of a run of reports with no
        // line between them only the latest value counts, and the latest non-empty status.
        if (!change.is_log && !pending_changes_.isEmpty() && !pending_changes_.last().is_log) {
            Change& last = pending_changes_.last();
            last.value = change.value;
            if (!change.status.isEmpty())
                last.status = change.status;
        } else {
            pending_changes_.append(std::move(change));
        }
        if (!on_ui_thread && !apply_posted_) {
            apply_posted_ = true;
            post = true;
        }
    }
    if (on_ui_thread)
        apply_changes();
    else if (post)
        QMetaObject::invokeMethod(this, &VelmoraInstaller::apply_changes, Qt::QueuedConnection);
}

void VelmoraInstaller::apply_changes()
{
    QList<Change> changes;
    {
        std::lock_guard lock(changes_mutex_);
        changes.swap(pending_changes_);
        apply_posted_ = false;
    }
    bool log_changed = false;
    bool progress_changed = false;
    QString lines;  // consecutive lines go into the box in one insertion
    const auto flush_lines = [&] {
        if (lines.isEmpty())
            return;
        QTextCursor cursor(content_.log_box->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(lines);
        lines.clear();
        log_changed = true;
    };
    for (const Change& change : changes) {
        if (!change.is_log) {
            progress_value_ = change.value;
            if (!change.status.isEmpty())
                status_text_ = change.status;
            progress_changed = true;
        } else if (!content_.log_box) {
            console_(QStringLiteral("LOG (UI not ready): ") + change.line);
        } else {
            lines += change.line;
            lines += u'\n';
        }
    }
    flush_lines();
    // Redrawn at once, so that progress shows even while the UI thread goes on working.
    if (log_changed) {
        QScrollBar* bar = content_.log_box->verticalScrollBar();
        bar->setValue(bar->maximum());
        if (content_.log_box->isVisible())
            content_.log_box->viewport()->repaint();
    }
    if (progress_changed && content_.progress_bar) {
        content_.progress_bar->setValue(int(std::lround(progress_value_ * progress_bar_scale)));
        content_.status_label->setText(status_text_);
        if (content_.progress_bar->isVisible()) {
            content_.progress_bar->repaint();
            content_.status_label->repaint();
        }
    }
}

void VelmoraInstaller::track_options()
{
    for (ObservableText* text : {&options_.install_path, &options_.vst_path})
        connect(text, &ObservableText::written, this, &VelmoraInstaller::copy_options);
    for (OptionFlag* flag : {&options_.install_python, &options_.install_cmake, &options_.install_git,
                             &options_.install_buildtools, &options_.install_cuda, &options_.run_benchmark,
                             &options_.auto_copy_vst, &options_.start_after_install, &options_.skip_vst_build})
        connect(flag, &OptionFlag::written, this, &VelmoraInstaller::copy_options);
    copy_options();
}

void VelmoraInstaller::copy_options()
{
    InstallOptions copy;
    copy.install_path = options_.install_path.get();
    copy.vst_path = options_.vst_path.get();
    copy.install_python = options_.install_python.get();
    copy.install_cmake = options_.install_cmake.get();
    copy.install_git = options_.install_git.get();
    copy.install_buildtools = options_.install_buildtools.get();
    copy.install_cuda = options_.install_cuda.get();
    copy.run_benchmark = options_.run_benchmark.get();
    copy.auto_copy_vst = options_.auto_copy_vst.get();
    copy.start_after_install = options_.start_after_install.get();
    copy.skip_vst_build = options_.skip_vst_build.get();
    std::lock_guard lock(options_mutex_);
    options_copy_ = std::move(copy);
}

InstallOptions VelmoraInstaller::read_options() const
{
    std::lock_guard lock(options_mutex_);
    return options_copy_;
}

void VelmoraInstaller::open_log_file()
{
    if (log_file_.is_open())
        return;
    log_file_path_ = installer_log_path(host_.os, host_.home, host_.environment);
    QString error;
    QString tightened;
    if (!log_file_.open(log_file_path_, &error, &tightened)) {
        log(QStringLiteral("Cannot write the log file ") + log_file_path_ + QStringLiteral(": ") + error,
            LogLevel::Warning);
        return;
    }
    for (const QString& line : std::as_const(lines_before_log_file_))
        log_file_.append(line);
    lines_before_log_file_.clear();
    if (!tightened.isEmpty())
        log(tightened);
}

void VelmoraInstaller::start_installation()
{
    if (worker_ || closing_)
        return;
    content_.install_button->setEnabled(false);
    open_log_file();
    if (log_file_.is_open())
        log(QStringLiteral("Log file: ") + log_file_path_);

    const std::shared_ptr<InstallContext> context = make_install_context(
        host_, system_info_, is_admin_,
        [this](const QString& message, LogLevel level) { log(message, level); },
        [this](double value, const QString& status) { update_progress(value, status); },
        [this] { return read_options(); });
    cancellation_ = context->cancellation;
    const StepOperations operations = step_operations_;
    worker_.reset(QThread::create([this, context, operations] {
        const PipelineOutcome outcome = install_process(*context, operations, [this] {
            QMetaObject::invokeMethod(this, [this] {
                content_.cancel_button->setText(QStringLiteral("✅ Close"));
            }, Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(this, [this, outcome] { finish_installation(outcome); },
                                  Qt::QueuedConnection);
    }));
    worker_->start();
}

void VelmoraInstaller::finish_installation(const PipelineOutcome& outcome)
{
    apply_changes();
    if (closing_ || !worker_)
        return;
    worker_->wait();
    worker_.reset();
    cancellation_.reset();
    const FinalMessage message = final_message(outcome);
    if (message.error)
        prompts_.show_error(message.title, message.text);
    else
        prompts_.show_info(message.title, message.text);
    content_.install_button->setEnabled(true);
    emit installation_finished(outcome.success);
}

void VelmoraInstaller::join_worker()
{
    if (!worker_)
        return;
    if (cancellation_)
        cancellation_->cancel();
    // A step busy outside any command (a copy, a download) notices the cancel between pieces;
    // one that does not within the bound is left to end with the program.
    if (!worker_->wait(worker_join_bound_ms)) {
        console_(QStringLiteral("The installation did not stop in time; leaving it to end with the installer."));
        (void)worker_.release();
        return;
    }
    worker_.reset();
}

void VelmoraInstaller::close_installer()
{
    if (worker_) {
        closing_ = true;
        log(QStringLiteral("Installation cancelled by the user"), LogLevel::Warning);
        join_worker();
    }
    end_main_loop(0);
}
