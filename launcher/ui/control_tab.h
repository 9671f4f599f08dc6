#pragma once

class QCheckBox;
class QLabel;
class QString;
class QPushButton;
class QWidget;

// The "🚀 Server Control" tab's widgets, for the launcher to connect and drive.
struct ControlTab {
    QWidget* page = nullptr;
    QLabel* status_label = nullptr;
    QLabel* url_label = nullptr;
    QPushButton* open_browser_button = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* stop_button = nullptr;
    QPushButton* restart_button = nullptr;
    QCheckBox* restart_after_crash_box = nullptr;
    QLabel* version_label = nullptr;
    QPushButton* check_updates_button = nullptr;
    QPushButton* open_folder_button = nullptr;
    QPushButton* system_info_button = nullptr;
    QPushButton* tray_button = nullptr;
};

ControlTab build_control_tab(QWidget* parent);

// Shows the server's address as a link (empty while it is stopped) and enables "Open in
// browser" while there is one.
void show_server_url(const ControlTab& tab, const QString& url);
// The address a browser on this machine reaches the server at: a server bound to every
// interface (0.0.0.0, ::) answers on the loopback one.
QString browser_address(const QString& url);
// Hands the server's page to the desktop's browser; false when there is no page to open or
// the desktop refused.
bool open_in_browser(const QString& url);

// The status line's two named styles.
void set_status_style_success(QLabel* label);
void set_status_style_error(QLabel* label);
