// The key dialogs: generate, add, edit and show-key.
#include "core/errors.h"
#include "launcher/ui/add_key_dialog.h"
#include "launcher/ui/edit_key_dialog.h"
#include "launcher/ui/generate_key_dialog.h"
#include "launcher/ui/show_key_dialog.h"
#include "launcher/velmora_launcher.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

QString error_text(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const VelmoraError*>(&e))
        return own->message();
    return QString::fromLocal8Bit(e.what());
}

// Every key dialog is a child window of the main window, kept above it, holding the input
// grab while open; opening returns at once and the dialog lives on through its buttons.
void present(QDialog* dialog, bool centred)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    if (centred) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->geometry();
            dialog->move(area.left() + area.width() / 2 - dialog->width() / 2,
                         area.top() + area.height() / 2 - dialog->height() / 2);
        }
    }
    dialog->show();
}

}  // namespace

void VelmoraLauncher::generate_api_key_with_options()
{
    // Placed by the window manager.
    present(new GenerateKeyDialog(*this, root_), false);
}

void VelmoraLauncher::add_custom_api_key()
{
    present(new AddKeyDialog(*this, root_), true);
}

void VelmoraLauncher::edit_api_key()
{
    const QList<int> lines = selected_key_lines();
    if (lines.isEmpty()) {
        prompts_.show_warning(QStringLiteral("No Selection"), QStringLiteral("Please select an API key to edit"));
        return;
    }
    const int line = lines.first();
    try {
        // The row as it is now: the server may have counted credits since the list was drawn.
        const std::optional<ApiKeyRow> row = key_store_->read(api_key_row_ids_.value(line, -1));
        if (!row) {
            prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Invalid selection"));
            return;
        }
        const QString key = secure_storage_->decrypt(row->key_value_encrypted);
        present(new EditKeyDialog(*this, *row, key, line, root_), true);
    } catch (const std::exception& e) {
        log(QStringLiteral("Error editing API key: ") + error_text(e), LogLevel::Error);
        prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Could not edit API key: ") + error_text(e));
    }
}

void VelmoraLauncher::show_api_key_dialog(const QString& api_key, const QString& title)
{
    present(new ShowKeyDialog(*this, api_key, title, root_), true);
}
