/*
 * Creates the widgets of the configuration page and returns pointers to those the caller has to
 * reach later. Small helpers make the buttons, entries, notes and titled boxes; build_config_tab
 * stacks the boxes in one column inside a scroll area. Labels and choices of the settings come
 * from the setting table, so their wording is not repeated here. No signal is connected and no
 * stored value is loaded in this code: the page is inert until the returned pointers are wired.
 */
#include "launcher/ui/config_tab.h"

#include "launcher/settings/setting_table.h"
#include "launcher/ui/readable_colour.h"
#include "launcher/ui/widget_parts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The object name is what findChild and style sheet selectors match, so renaming one can break a
// lookup elsewhere. It is converted as Latin-1; the visible text may hold any Unicode.
QPushButton* button(const QString& text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// The width is given in digits of the entry's own font: with a digit 8 pixels wide, width_chars 50
// makes a minimum of 400 pixels. It is a lower bound, so a layout may still stretch the entry.
QLineEdit* entry(const char* name, int width_chars, QWidget* parent, const QFont& font = {})
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    // A default-constructed font means "keep the widget's font". This has to happen before the
    // measurement below, or the width would be worked out from the wrong font.
    if (font != QFont())
        e->setFont(font);
    e->setMinimumWidth(QFontMetrics(e->font()).horizontalAdvance(u'0') * width_chars);
    return e;
}

QLabel* grey_note(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(QFont(QStringLiteral("Arial"), 9));
    set_named_text_colour(label, QColor(0x80, 0x80, 0x80));
    return label;
}

// The box always gets a QVBoxLayout. build_config_tab casts box->layout() back to that type
// without a check, so another layout type here would make those casts invalid.
QGroupBox* block(const QString& title, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(15, 15, 15, 15);
    return box;
}

}  // namespace

// The struct is a plain set of pointers and owns nothing. The widgets belong to the page through
// Qt's parent chain and the page to `parent`, so the pointers go stale once the page is destroyed.
ConfigTab build_config_tab(QWidget* parent, const QString& hf_base)
{
    ConfigTab tab;
    tab.page = new QWidget(parent);
    auto* page_layout = new QVBoxLayout(tab.page);
    page_layout->setContentsMargins(20, 20, 20, 20);

    // The blocks sit in a scrolled area whose content always takes the view's width.
    tab.canvas = new QScrollArea(tab.page);
    tab.canvas->setObjectName(QStringLiteral("config_canvas"));
    tab.canvas->setFrameShape(QFrame::NoFrame);
    // The area itself stays out of the tab order; the keyboard focus goes to the widgets within
    // it.
    tab.canvas->setFocusPolicy(Qt::NoFocus);
    tab.canvas->setWidgetResizable(true);
    tab.canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the view's width the same whether or not the blocks fit its
    // height, so the content does not shift sideways.
    tab.canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    page_layout->addWidget(tab.canvas);
    // Created without a parent; setWidget at the end of this function hands it to the scroll area,
    // which then owns it.
    auto* inner = new QWidget();
    inner->setObjectName(QStringLiteral("config_inner"));
    auto* blocks = new QVBoxLayout(inner);
    blocks->setContentsMargins(10, 0, 10, 0);
    blocks->setSpacing(15);

    // API keys.
    QGroupBox* keys = block(QStringLiteral("API Keys Management"), inner);
    auto* keys_layout = static_cast<QVBoxLayout*>(keys->layout());
    keys_layout->addWidget(new QLabel(QStringLiteral("API Keys:"), keys));
    keys_layout->addSpacing(5);
    tab.api_keys_listbox = new QListWidget(keys);
    tab.api_keys_listbox->setObjectName(QStringLiteral("api_keys_listbox"));
    QFont mono(QStringLiteral("Consolas"), 9);
    mono.setStyleHint(QFont::Monospace);
    tab.api_keys_listbox->setFont(mono);
    // Several rows can be selected with Shift and Ctrl, so a handler behind the key buttons has to
    // expect none, one or many.
    tab.api_keys_listbox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tab.api_keys_listbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tab.api_keys_listbox->setUniformItemSizes(true);
    // The list is fixed at 16 rows, each the font's height plus 2 pixels, with the frame added at
    // top and bottom. A font height of 14 and a frame of 1 give 16 * 16 + 2 = 258 pixels.
    const int row_height = QFontMetrics(mono).height() + 2;
    tab.api_keys_listbox->setFixedHeight(row_height * 16 + 2 * tab.api_keys_listbox->frameWidth());
    keys_layout->addWidget(tab.api_keys_listbox);
    keys_layout->addSpacing(10);
    auto* key_buttons = new QHBoxLayout();
    key_buttons->setSpacing(5);
    tab.generate_key_button = button(QStringLiteral("🔑 Generate New Key"), "generate_key_button", keys);
    tab.add_key_button = button(QStringLiteral("📋 Add Custom Key"), "add_key_button", keys);
    tab.edit_key_button = button(QStringLiteral("✏️ Edit Selected"), "edit_key_button", keys);
    tab.remove_keys_button = button(QStringLiteral("🗑 Remove Selected"), "remove_keys_button", keys);
    tab.copy_key_button = button(QStringLiteral("📋 Copy Selected"), "copy_key_button", keys);
    // The order in this list is the order from left to right; the stretch after it keeps the
    // buttons at the left edge.
    for (QPushButton* b : {tab.generate_key_button, tab.add_key_button, tab.edit_key_button,
                           tab.remove_keys_button, tab.copy_key_button})
        key_buttons->addWidget(b);
    key_buttons->addStretch(1);
    keys_layout->addLayout(key_buttons);
    blocks->addWidget(keys);

    // Hugging Face token.
    QGroupBox* hf = block(QStringLiteral("Hugging Face Configuration"), inner);
    auto* hf_layout = static_cast<QVBoxLayout*>(hf->layout());
    hf_layout->addWidget(new QLabel(setting_row(SettingId::HfToken).label, hf));
    auto* token_row = new QHBoxLayout();
    token_row->setSpacing(5);
    QFont token_font(QStringLiteral("Consolas"), 10);
    token_font.setStyleHint(QFont::Monospace);
    tab.hf_token_entry = entry("hf_token_entry", 50, hf, token_font);
    tab.hf_token_entry->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    tab.hf_show_button = button(QStringLiteral("👁 Show"), "hf_show_button", hf);
    tab.hf_show_button->setMinimumWidth(QFontMetrics(tab.hf_show_button->font()).horizontalAdvance(u'0') * 8);
    tab.hf_verify_button = button(QStringLiteral("🔍 Verify"), "hf_verify_button", hf);
    // Starts with the token hidden. Later changes need the same call with the entry and its button
    // together, as the key dialog does, so that both keep telling the same state.
    show_masked_text(tab.hf_token_entry, tab.hf_show_button, false);
    token_row->addWidget(tab.hf_token_entry, 1);
    token_row->addWidget(tab.hf_show_button);
    token_row->addWidget(tab.hf_verify_button);
    hf_layout->addLayout(token_row);
    hf_layout->addSpacing(5);
    // The paths are appended as they are and begin with a slash, so `hf_base` has to come without
    // one at its end, or the addresses would show a double slash.
    QLabel* help = grey_note(QStringLiteral("Get your token at: ") + hf_base
                                 + QStringLiteral("/settings/tokens\nRequest access to: ") + hf_base
                                 + QStringLiteral("/stabilityai/stable-audio-open-1.0"),
                             hf);
    help->setObjectName(QStringLiteral("hf_help_label"));
    help->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hf_layout->addWidget(help);
    blocks->addWidget(hf);

    // Models.
    QGroupBox* model = block(QStringLiteral("Model Configuration"), inner);
    auto* model_layout = static_cast<QVBoxLayout*>(model->layout());
    model_layout->addWidget(new QLabel(setting_row(SettingId::ModelPath).label, model));
    auto* path_row = new QHBoxLayout();
    tab.model_path_entry = entry("model_path_entry", 50, model);
    tab.browse_button = button(QStringLiteral("Browse"), "browse_button", model);
    path_row->addWidget(tab.model_path_entry, 1);
    path_row->addWidget(tab.browse_button);
    model_layout->addLayout(path_row);
    model_layout->addWidget(new QLabel(setting_row(SettingId::AudioModel).label, model));
    model_layout->addWidget(grey_note(QStringLiteral("(Only these two models are currently supported)"), model));
    tab.audio_model_combo = new QComboBox(model);
    tab.audio_model_combo->setObjectName(QStringLiteral("audio_model_combo"));
    // Editable, so a model name outside the listed choices can be typed. NoInsert keeps such a
    // text from being added to the list when Enter is pressed.
    tab.audio_model_combo->setEditable(true);
    tab.audio_model_combo->setInsertPolicy(QComboBox::NoInsert);
    tab.audio_model_combo->addItems(setting_row(SettingId::AudioModel).choices);
    model_layout->addWidget(tab.audio_model_combo);
    blocks->addWidget(model);

    // Server.
    QGroupBox* server = block(QStringLiteral("Server Configuration"), inner);
    auto* server_layout = static_cast<QVBoxLayout*>(server->layout());
    auto* address_row = new QHBoxLayout();
    address_row->addWidget(new QLabel(setting_row(SettingId::Host).label, server));
    tab.host_entry = entry("host_entry", 15, server);
    // The maximum is 20 pixels above the minimum, so the entry stays near 15 digits wide and the
    // stretch at the row's end takes the spare room. The port entry below is held the same way.
    tab.host_entry->setMaximumWidth(tab.host_entry->minimumWidth() + 20);
    address_row->addWidget(tab.host_entry);
    address_row->addSpacing(20);
    address_row->addWidget(new QLabel(setting_row(SettingId::Port).label, server));
    tab.port_entry = entry("port_entry", 10, server);
    tab.port_entry->setMaximumWidth(tab.port_entry->minimumWidth() + 20);
    address_row->addWidget(tab.port_entry);
    address_row->addStretch(1);
    server_layout->addLayout(address_row);
    // Hidden while the port is in order; a hidden widget takes no room in the layout, so the row
    // below moves down only while there is a message. Text and visibility are set from
    // wire_config_tab.
    tab.port_problem_label = new QLabel(server);
    tab.port_problem_label->setObjectName(QStringLiteral("port_problem_label"));
    set_named_text_colour(tab.port_problem_label, Qt::red);
    tab.port_problem_label->hide();
    server_layout->addWidget(tab.port_problem_label);
    server_layout->addWidget(new QLabel(setting_row(SettingId::Environment).label, server));
    // Left non-editable, unlike the model box: the user can pick only from the table's choices.
    tab.environment_combo = new QComboBox(server);
    tab.environment_combo->setObjectName(QStringLiteral("environment_combo"));
    tab.environment_combo->addItems(setting_row(SettingId::Environment).choices);
    server_layout->addWidget(tab.environment_combo);
    blocks->addWidget(server);

    // Start-up.
    QGroupBox* startup = block(QStringLiteral("Start-up"), inner);
    tab.start_at_login_box = new QCheckBox(QStringLiteral("Start the launcher when I log in"), startup);
    tab.start_at_login_box->setObjectName(QStringLiteral("start_at_login_box"));
    tab.start_server_box = new QCheckBox(QStringLiteral("Start the server when the launcher starts"), startup);
    tab.start_server_box->setObjectName(QStringLiteral("start_server_box"));
    // addWidget exists on QLayout itself, so this block needs no cast to the box layout.
    startup->layout()->addWidget(tab.start_at_login_box);
    startup->layout()->addWidget(tab.start_server_box);
    blocks->addWidget(startup);

    // Maintenance.
    auto* maintenance = new QHBoxLayout();
    maintenance->setSpacing(10);
    maintenance->setContentsMargins(0, 0, 0, 15);
    // These buttons have no titled box, so their parent is `inner` directly.
    tab.save_button = button(QStringLiteral("💾 Save Configuration"), "save_config_button", inner);
    tab.reload_button = button(QStringLiteral("🔄 Reload Configuration"), "reload_config_button", inner);
    tab.clear_button = button(QStringLiteral("🗑 Clear All Data"), "clear_data_button", inner);
    tab.reset_button = button(QStringLiteral("🔧 Reset to Defaults"), "reset_defaults_button", inner);
    for (QPushButton* b : {tab.save_button, tab.reload_button, tab.clear_button, tab.reset_button})
        maintenance->addWidget(b);
    maintenance->addStretch(1);
    blocks->addLayout(maintenance);
    // Takes up the spare height, so that on a tall window the blocks stay together at the top
    // instead of spreading out.
    blocks->addStretch(1);

    // Comes last on purpose: QScrollArea wants the widget's layout in place before setWidget,
    // since a layout added later can leave the content invisible.
    tab.canvas->setWidget(inner);
    return tab;
}
