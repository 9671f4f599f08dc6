// The key dialogs: generate, add, edit and show-key.
#include "core/errors.h"
#include "launcher/ui/add_key_dialog.h"
#include "launcher/ui/edit_key_dialog.h"
#include "launcher/ui/generate_key_dialog.h"
#include "launcher/ui/show_key_dialog.h"
#include "launcher/keys/key_manager.h"
#include "core/secure_storage.h"
#include "core/user_prompts.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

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

void KeyManager::generate_api_key_with_options()
{
    // Placed by the window manager.
    present(new GenerateKeyDialog(*this, dialog_parent_), false);
}

void KeyManager::add_custom_api_key()
{
    present(new AddKeyDialog(*this, dialog_parent_), true);
}

void KeyManager::edit_api_key()
{
    const QList<int> lines = selected_key_lines();
    if (lines.isEmpty()) {
        prompts_.show_warning(QStringLiteral("No Selection"), QStringLiteral("Please select an API key to edit"));
        return;
    }
    const int line = lines.first();
    try {
        // The row as it is now: the server may have counted credits since the list was drawn.
        const std::optional<ApiKeyRow> row = key_store_.read(api_key_row_ids_.value(line, -1));
        if (!row) {
            prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Invalid selection"));
            return;
        }
        const QString key = storage_.decrypt(row->key_value_encrypted);
        present(new EditKeyDialog(*this, *row, key, line, dialog_parent_), true);
    } catch (const std::exception& e) {
        log(QStringLiteral("Error editing API key: ") + message_of(e), LogLevel::Error);
        prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Could not edit API key: ") + message_of(e));
    }
}

void KeyManager::show_api_key_dialog(const QString& api_key, const QString& title)
{
    present(new ShowKeyDialog(*this, api_key, title, dialog_parent_), true);
}
