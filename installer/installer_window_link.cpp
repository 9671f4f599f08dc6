/*
 * Creates the installer's window and wires it to the installer in both directions: reports flow to
 * the window as signals, and clicks flow back to the installer's operations. The setup is filled
 * in before the window is constructed, the connections are made next, and only then is the
 * installer asked to report, so that the window receives what is sent.
 */
#include "installer/installer_window_link.h"

#include "installer/detection/system_summary.h"
#include "installer/platform/admin_notice.h"

#include <QDir>

std::unique_ptr<InstallerWindow> open_installer_window(VelmoraInstaller& installer)
{
    InstallerWindowSetup setup;
    setup.logo_path = QDir(installer.host().program_folder).filePath(QStringLiteral("logo.png"));
    // With administrator rights setup.admin keeps its default value, as no notice is needed.
    if (!installer.is_admin())
        setup.admin = admin_notice(installer.host().os);
    setup.system_text = system_box_text(installer.system_info());
    auto window = std::make_unique<InstallerWindow>(installer.options(), setup);

    // A plain pointer for the connections; ownership stays with `window` and passes to the caller.
    // Qt drops each connection when either end is destroyed.
    InstallerWindow* w = window.get();
    QObject::connect(&installer, &VelmoraInstaller::lines, w, &InstallerWindow::show_lines);
    QObject::connect(&installer, &VelmoraInstaller::progress, w, &InstallerWindow::show_progress);
    QObject::connect(&installer, &VelmoraInstaller::prerequisite_waiting, w,
                     &InstallerWindow::show_prerequisite_waiting);
    QObject::connect(&installer, &VelmoraInstaller::prerequisite_row, w, &InstallerWindow::show_prerequisite_row);
    QObject::connect(&installer, &VelmoraInstaller::install_waiting, w, &InstallerWindow::show_install_waiting);
    QObject::connect(&installer, &VelmoraInstaller::run_started, w, &InstallerWindow::show_run_started);
    QObject::connect(&installer, &VelmoraInstaller::run_succeeded, w, &InstallerWindow::show_run_succeeded);
    QObject::connect(&installer, &VelmoraInstaller::run_finished, w, &InstallerWindow::show_run_finished);
    QObject::connect(&installer, &VelmoraInstaller::repair_available, w, &InstallerWindow::show_repair_available);

    QObject::connect(w, &InstallerWindow::install_clicked, &installer, &VelmoraInstaller::start_installation);
    QObject::connect(w, &InstallerWindow::repair_clicked, &installer, &VelmoraInstaller::start_repair);
    QObject::connect(w, &InstallerWindow::close_clicked, &installer, &VelmoraInstaller::close_installer);
    QObject::connect(w, &InstallerWindow::admin_clicked, &installer, &VelmoraInstaller::request_admin);
    // A lambda is needed because browse_folder takes a reference while the signal carries a
    // pointer, so the signal must never send null. Naming the installer as context ends the
    // connection with it, which keeps the captured reference from outliving its object.
    QObject::connect(w, &InstallerWindow::browse_clicked, &installer,
                     [&installer](ObservableText* folder) { installer.browse_folder(*folder); });

    // Has to follow the connections: a signal emitted while nothing is connected is lost, and the
    // window would miss the present state and the startup summary.
    installer.report_state();
    installer.log_system_info();
    return window;
}
