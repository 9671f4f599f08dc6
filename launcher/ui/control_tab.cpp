/*
 * Builds the server control page and handles the server's address on it. show_server_url is the
 * one place that sets the address: it keeps the raw text in a property of the link label and shows
 * an escaped copy as the link. A click on the link and the browser button both end in
 * open_in_browser, which maps the address through browser_address and checks it before the desktop
 * gets it. The server buttons are only created here, for the caller to connect.
 */
#include "launcher/ui/control_tab.h"
#include "launcher/ui/readable_colour.h"

#include <QDesktopServices>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QPushButton* button(const QString& text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

}  // namespace

ControlTab build_control_tab(QWidget* parent)
{
    ControlTab tab;
    tab.page = new QWidget(parent);
    auto* page_layout = new QVBoxLayout(tab.page);
    page_layout->setContentsMargins(20, 20, 20, 20);
    page_layout->setSpacing(20);

    auto* status_frame = new QGroupBox(QStringLiteral("Server Status"), tab.page);
    auto* status_layout = new QVBoxLayout(status_frame);
    status_layout->setContentsMargins(15, 15, 15, 15);
    status_layout->setSpacing(15);
    auto* status_row = new QHBoxLayout();
    status_row->setSpacing(20);
    tab.status_label = new QLabel(status_frame);
    tab.status_label->setObjectName(QStringLiteral("status_label"));
    tab.status_label->setFont(QFont(QStringLiteral("Arial"), 14, QFont::Bold));
    tab.url_label = new QLabel(status_frame);
    tab.url_label->setObjectName(QStringLiteral("url_label"));
    tab.url_label->setFont(QFont(QStringLiteral("Arial"), 10));
    // The text is always read as HTML, without guessing from its content, so whatever is put in
    // must be escaped first, as show_server_url does.
    tab.url_label->setTextFormat(Qt::RichText);
    // A link to click and a text to select and copy.
    tab.url_label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // With this off, QLabel emits linkActivated instead of opening the link itself, so a click
    // passes through the checks in open_in_browser.
    tab.url_label->setOpenExternalLinks(false);
    set_named_text_colour(tab.url_label, Qt::blue);
    tab.open_browser_button = button(QStringLiteral("🌐 Open in browser"), "open_browser_button", status_frame);
    // Stays off until show_server_url gets an address that is not empty.
    tab.open_browser_button->setEnabled(false);
    status_row->addWidget(tab.status_label);
    status_row->addWidget(tab.url_label);
    status_row->addWidget(tab.open_browser_button);
    status_row->addStretch(1);
    status_layout->addLayout(status_row);

    auto* server_buttons = new QHBoxLayout();
    server_buttons->setSpacing(10);
    tab.start_button = button(QStringLiteral("🎵 Start Server"), "start_button", status_frame);
    tab.stop_button = button(QStringLiteral("⏹ Stop Server"), "stop_button", status_frame);
    tab.restart_button = button(QStringLiteral("🔄 Restart Server"), "restart_button", status_frame);
    // The page starts in the state of a stopped server: Start can be pressed, Stop and Restart
    // cannot.
    tab.stop_button->setEnabled(false);
    tab.restart_button->setEnabled(false);
    server_buttons->addWidget(tab.start_button);
    server_buttons->addWidget(tab.stop_button);
    server_buttons->addWidget(tab.restart_button);
    server_buttons->addStretch(1);
    status_layout->addLayout(server_buttons);
    tab.restart_after_crash_box = new QCheckBox(QStringLiteral("Restart the server after a crash"), status_frame);
    tab.restart_after_crash_box->setObjectName(QStringLiteral("restart_after_crash_box"));
    status_layout->addWidget(tab.restart_after_crash_box);
    auto* version_row = new QHBoxLayout();
    version_row->setSpacing(10);
    tab.version_label = new QLabel(QStringLiteral("Server version: …"), status_frame);
    tab.version_label->setObjectName(QStringLiteral("version_label"));
    tab.version_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tab.check_updates_button = button(QStringLiteral("Check for updates"), "check_updates_button", status_frame);
    version_row->addWidget(tab.version_label);
    version_row->addWidget(tab.check_updates_button);
    version_row->addStretch(1);
    status_layout->addLayout(version_row);
    page_layout->addWidget(status_frame);

    auto* actions_frame = new QGroupBox(QStringLiteral("Quick Actions"), tab.page);
    auto* actions_layout = new QHBoxLayout(actions_frame);
    actions_layout->setContentsMargins(15, 15, 15, 15);
    actions_layout->setSpacing(10);
    tab.open_folder_button =
        button(QStringLiteral("📁 Open Project Folder"), "open_folder_button", actions_frame);
    tab.system_info_button =
        button(QStringLiteral("📊 System Info"), "system_info_button", actions_frame);
    tab.tray_button = button(QStringLiteral("📍 Minimize to Tray"), "tray_button", actions_frame);
    // Equal stretches before and after the buttons keep them centred in the frame.
    actions_layout->addStretch(1);
    actions_layout->addWidget(tab.open_folder_button);
    actions_layout->addWidget(tab.system_info_button);
    actions_layout->addWidget(tab.tray_button);
    actions_layout->addStretch(1);
    page_layout->addWidget(actions_frame);
    page_layout->addStretch(1);

    QObject::connect(tab.url_label, &QLabel::linkActivated, tab.url_label, [](const QString& link) {
        open_in_browser(link);
    });
    // The address is read from the property at the moment of the click, so the button follows the
    // latest show_server_url call and no copy can go stale.
    QObject::connect(tab.open_browser_button, &QPushButton::clicked, tab.url_label,
                     [label = tab.url_label] { open_in_browser(label->property("server_url").toString()); });
    return tab;
}

void show_server_url(const ControlTab& tab, const QString& url)
{
    // The raw address is kept for the button, since the label's text holds markup and escapes: an
    // "&" in the address is "&amp;" there.
    tab.url_label->setProperty("server_url", url);
    // The host is the user's text: escaped, it can only ever read as text.
    const QString escaped = url.toHtmlEscaped();
    // An empty address clears the label instead of leaving an empty link behind.
    tab.url_label->setText(url.isEmpty() ? QString()
                                         : QStringLiteral("<a href=\"") + escaped + QStringLiteral("\">") + escaped
                                               + QStringLiteral("</a>"));
    tab.open_browser_button->setEnabled(!url.isEmpty());
}

QString browser_address(const QString& url)
{
    QUrl address(url);
    const QString host = address.host();
    if (host == u"0.0.0.0")
        address.setHost(QStringLiteral("127.0.0.1"));
    else if (host == u"::")
        address.setHost(QStringLiteral("::1"));
    return address.toString();
}

// The checks run on the mapped address, the same one that is opened, so nothing changes between
// test and use. The scheme must be exactly http: an https address is turned down as well.
bool open_in_browser(const QString& url)
{
    const QUrl address(browser_address(url));
    // Only the server's own web page: never a file or another scheme a typed host could make.
    if (url.isEmpty() || !address.isValid() || address.scheme() != u"http" || address.host().isEmpty())
        return false;
    // True means that the desktop accepted the request, not that the page has loaded.
    return QDesktopServices::openUrl(address);
}

void set_status_style_success(QLabel* label)
{
    set_named_text_colour(label, QColor(0x00, 0x64, 0x00));  // dark green
}

void set_status_style_error(QLabel* label)
{
    set_named_text_colour(label, Qt::red);
}
