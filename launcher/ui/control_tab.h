#pragma once

class QLabel;
class QPushButton;
class QWidget;

// The "🚀 Server Control" tab's widgets, for the launcher to connect and drive.
struct ControlTab {
    QWidget* page = nullptr;
    QLabel* status_label = nullptr;
    QLabel* url_label = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* stop_button = nullptr;
    QPushButton* restart_button = nullptr;
    QPushButton* open_folder_button = nullptr;
    QPushButton* system_info_button = nullptr;
    QPushButton* tray_button = nullptr;
};

ControlTab build_control_tab(QWidget* parent);

// The status line's two named styles.
void set_status_style_success(QLabel* label);
void set_status_style_error(QLabel* label);
