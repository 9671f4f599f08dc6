#pragma once

#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QWidget;

// The "⚙️ Configuration" tab's widgets, for the launcher to bind and connect.
struct ConfigTab {
    QWidget* page = nullptr;
    QScrollArea* canvas = nullptr;
    QListWidget* api_keys_listbox = nullptr;
    QPushButton* generate_key_button = nullptr;
    QPushButton* add_key_button = nullptr;
    QPushButton* edit_key_button = nullptr;
    QPushButton* remove_keys_button = nullptr;
    QPushButton* copy_key_button = nullptr;
    QLineEdit* hf_token_entry = nullptr;
    QPushButton* hf_show_button = nullptr;
    QPushButton* hf_verify_button = nullptr;
    QLineEdit* model_path_entry = nullptr;
    QPushButton* browse_button = nullptr;
    QComboBox* audio_model_combo = nullptr;
    QLineEdit* host_entry = nullptr;
    QLineEdit* port_entry = nullptr;
    QLabel* port_problem_label = nullptr;  // says what is wrong with the port while it is
    QComboBox* environment_combo = nullptr;
    QCheckBox* start_at_login_box = nullptr;
    QCheckBox* start_server_box = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* reload_button = nullptr;
    QPushButton* clear_button = nullptr;
    QPushButton* reset_button = nullptr;
};

// `hf_base` is the Hugging Face site the help text points at.
ConfigTab build_config_tab(QWidget* parent, const QString& hf_base);
