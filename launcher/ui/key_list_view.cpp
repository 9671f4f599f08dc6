// The key list box, the key buttons' questions and the key dialogs.
#include "launcher/ui/key_list_view.h"

#include "core/errors.h"
#include "core/user_prompts.h"
#include "launcher/keys/key_manager.h"
#include "launcher/text_rules.h"
#include "launcher/ui/add_key_dialog.h"
#include "launcher/ui/edit_key_dialog.h"
#include "launcher/ui/generate_key_dialog.h"
#include "launcher/ui/show_key_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>
#include "launcher/ui/window_placement.h"

#include <algorithm>

namespace {

// Every key dialog is a child window of the main window, kept above it, holding the input
// grab while open; opening returns at once and the dialog lives on through its buttons.
void present(QDialog* dialog, bool centred)
{
    // Callers create the dialog with new and keep no pointer, so closing it has to free it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Has to be set before show(), because a change of modality does not take effect on a visible
    // window.
    dialog->setWindowModality(Qt::ApplicationModal);
    // The dialog's own size when the screen has room for it, so its buttons stay reachable.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The available area leaves out space the desktop reserves, such as a taskbar. Without a
        // primary screen the dialog keeps its own size and place.
        const QRect available = screen->availableGeometry();
        const QSize size = fitted_size(dialog->size(), available);
        if (centred)
            dialog->setGeometry(centred_in(size, available));
        else
            dialog->resize(size);
    }
    dialog->show();
}

}  // namespace

// `keys` and `prompts` are held by reference and must outlive the view. The dialog parent and the
// list box are guarded pointers that turn null when their widget is destroyed.
KeyListView::KeyListView(KeyManager& keys, UserPrompts& prompts, LogSink log, QWidget* dialog_parent,
                         QObject* parent)
    : QObject(parent), keys_(keys), prompts_(prompts), log_(std::move(log)), dialog_parent_(dialog_parent)
{
    // Lines are matched to rows by position, so the old lines go before the rows do; otherwise a
    // line could briefly stand for a different key.
    connect(&keys_, &KeyManager::rows_about_to_reset, this, [this] {
        if (list_box_)
            list_box_->clear();
    });
    connect(&keys_, &KeyManager::rows_changed, this, &KeyListView::draw_rows);
}

void KeyListView::set_list_box(QListWidget* list_box)
{
    // Draws at once, since the rows may have been loaded before the window had a list box, and
    // their signal would then have drawn nothing.
    list_box_ = list_box;
    draw_rows();
}

void KeyListView::draw_rows()
{
    if (!list_box_)
        return;
    // Clearing also drops the selection, so after a redraw the user has to select again. Line n
    // then shows keys_.rows()[n], which row_id depends on.
    list_box_->clear();
    QStringList lines;
    lines.reserve(keys_.rows().size());
    for (const KeyRow& row : keys_.rows())
        lines.append(row.line);
    list_box_->addItems(lines);
}

qint64 KeyListView::row_id(int line) const
{
    return line >= 0 && line < keys_.rows().size() ? keys_.rows()[line].id : -1;
}

QList<int> KeyListView::selected_key_lines() const
{
    QList<int> lines;
    if (!list_box_)
        return lines;
    for (const QModelIndex& index : list_box_->selectionModel()->selectedRows())
        lines.append(index.row());
    // Qt does not promise the selected rows in any order. Sorting makes first() the topmost line,
    // which the commands for a single key act on.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Entry point for removal: no selection gives a warning, one line goes to remove_api_key with its
// own question, and several are confirmed together and removed in one call.
void KeyListView::remove_api_keys()
{
    const QList<int> lines = selected_key_lines();
    if (lines.isEmpty()) {
        prompts_.show_warning(QStringLiteral("No Selection"),
                              QStringLiteral("Please select one or more API keys to remove"));
        return;
    }
    if (lines.size() == 1) {
        remove_api_key();
        return;
    }
    try {
        QList<qint64> ids;
        QStringList entries;
        for (int line : lines) {
            // Looks each row up again instead of using the drawn line; a row that no longer exists
            // is skipped and the others stay in the list.
            const std::optional<KeyRow> row = keys_.current_row(row_id(line));
            if (!row)
                continue;
            ids.append(row->id);
            entries.append(QStringLiteral("• ") + key_display_name(row->name, QStringLiteral("Key "), line)
                           + QStringLiteral(" (") + row->masked_key + u')');
        }
        // Reached when none of the selected rows could be found, so there is nothing to ask about.
        if (ids.isEmpty()) {
            prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Invalid selection"));
            return;
        }
        if (!prompts_.ask_yes_no(QStringLiteral("Confirm Multiple Deletion"),
                                 QStringLiteral("Are you sure you want to delete %1 API keys?\n\n").arg(lines.size())
                                     + entries.join(u'\n')))
            return;
        // Works with ids collected before the question, so it does not matter if lines move while
        // the question is open. A result of 0 counts as failure.
        const int removed = keys_.remove_keys(ids);
        if (removed > 0)
            log(QStringLiteral("%1 API key(s) removed successfully").arg(removed), LogLevel::Success);
        else
            prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Could not remove API keys from database"));
    } catch (const std::exception& e) {
        log(QStringLiteral("Error removing API keys: ") + message_of(e), LogLevel::Error);
        prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Could not remove API keys: ") + message_of(e));
    }
}

// Returns silently without a selection, because remove_api_keys has already warned by then. Called
// directly with several lines selected, it handles only the topmost.
void KeyListView::remove_api_key()
{
    const QList<int> lines = selected_key_lines();
    if (lines.isEmpty())
        return;
    const int line = lines.first();
    try {
        const std::optional<KeyRow> row = keys_.current_row(row_id(line));
        if (!row) {
            prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Invalid selection"));
            return;
        }
        const QString name = key_display_name(row->name, QStringLiteral("Key "), line);
        if (!prompts_.ask_yes_no(QStringLiteral("Confirm Deletion"),
                                 QStringLiteral("Are you sure you want to delete:\n'") + name + QStringLiteral("'\n")
                                     + row->masked_key + u'?'))
            return;
        // The id comes from the row just named in the question, so the key removed is the one the
        // user confirmed.
        if (keys_.remove_keys({row->id}) > 0)
            log(QStringLiteral("API key '") + name + QStringLiteral("' removed successfully"), LogLevel::Success);
        else
            prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Could not remove API key from database"));
    } catch (const std::exception& e) {
        log(QStringLiteral("Error removing API key: ") + message_of(e), LogLevel::Error);
        prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Could not remove API key: ") + message_of(e));
    }
}

void KeyListView::copy_api_key()
{
    const QList<int> lines = selected_key_lines();
    if (lines.isEmpty()) {
        prompts_.show_warning(QStringLiteral("No Selection"), QStringLiteral("Please select an API key to copy"));
        return;
    }
    // Indexed by line, so api_keys_list() has to keep the same order as rows().
    const QString key = keys_.api_keys_list().value(lines.first());
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(key);
    // The full key goes only to the clipboard; the log gets a prefix and the message box the first
    // 16 characters.
    log(QStringLiteral("API key copied to clipboard: ") + key_log_prefix(key) + QStringLiteral("..."), LogLevel::Success);
    prompts_.show_info(QStringLiteral("Copied"), QStringLiteral("API key copied to clipboard:\n") + first_characters(key, 16)
                                                     + QStringLiteral("..."));
}

void KeyListView::generate_api_key_with_options()
{
    // Placed by the window manager.
    present(new GenerateKeyDialog(*this, dialog_parent_), false);
}

void KeyListView::add_custom_api_key()
{
    // Unlike the generate dialog, this one is centred in the available screen area.
    present(new AddKeyDialog(*this, dialog_parent_), true);
}

// With several lines selected, the topmost is edited. Its row is looked up again, so the form
// starts from the current values and not from what the list last drew.
void KeyListView::edit_api_key()
{
    const QList<int> lines = selected_key_lines();
    if (lines.isEmpty()) {
        prompts_.show_warning(QStringLiteral("No Selection"), QStringLiteral("Please select an API key to edit"));
        return;
    }
    const int line = lines.first();
    try {
        const std::optional<KeyRow> row = keys_.current_row(row_id(line));
        if (!row) {
            prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Invalid selection"));
            return;
        }
        // The dialog keeps its own copy of the row; it needs one, since present() returns at once
        // and the local row is gone while the form is still open.
        present(new EditKeyDialog(*this, *row, line, dialog_parent_), true);
    } catch (const std::exception& e) {
        log(QStringLiteral("Error editing API key: ") + message_of(e), LogLevel::Error);
        prompts_.show_error(QStringLiteral("Error"), QStringLiteral("Could not edit API key: ") + message_of(e));
    }
}

// Also called by GenerateKeyDialog after saving, with a title that names the new key.
void KeyListView::show_api_key_dialog(const QString& api_key, const QString& title)
{
    present(new ShowKeyDialog(*this, api_key, title, dialog_parent_), true);
}
