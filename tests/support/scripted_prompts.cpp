/*
 * Each prompt is appended to shown before an answer is taken, so the record holds even a prompt
 * that finds the queue empty. The asking methods all draw on one queue through next_answer() and
 * convert the QVariant to their own return type; the show_ methods leave the queue alone. A test
 * therefore has to queue its answers in the order the prompts will come, whatever their kind.
 */
#include "tests/support/scripted_prompts.h"

QVariant ScriptedPrompts::next_answer()
{
    if (answers_.isEmpty()) {
        ++unanswered;
        // An invalid QVariant converts to false or an empty QString, so most callers need no check
        // of their own.
        return {};
    }
    return answers_.takeFirst();
}

void ScriptedPrompts::show_info(const QString& title, const QString& text)
{
    shown.append({QStringLiteral("info"), title, text, {}});
}

void ScriptedPrompts::show_warning(const QString& title, const QString& text)
{
    shown.append({QStringLiteral("warning"), title, text, {}});
}

void ScriptedPrompts::show_error(const QString& title, const QString& text)
{
    shown.append({QStringLiteral("error"), title, text, {}});
}

bool ScriptedPrompts::ask_yes_no(const QString& title, const QString& text)
{
    shown.append({QStringLiteral("yes_no"), title, text, {}});
    return next_answer().toBool();
}

std::optional<bool> ScriptedPrompts::ask_yes_no_cancel(const QString& title, const QString& text)
{
    shown.append({QStringLiteral("yes_no_cancel"), title, text, {}});
    const QVariant answer = next_answer();
    // A queued QVariant() and an empty queue both end here as Cancel; only the empty queue raises
    // unanswered.
    if (!answer.isValid())
        return std::nullopt;
    return answer.toBool();
}

bool ScriptedPrompts::ask_ok_cancel(const QString& title, const QString& text)
{
    shown.append({QStringLiteral("ok_cancel"), title, text, {}});
    return next_answer().toBool();
}

QString ScriptedPrompts::ask_open_file(const FileDialogRequest& request)
{
    shown.append({QStringLiteral("open_file"), request.title, {}, request});
    return next_answer().toString();
}

QString ScriptedPrompts::ask_save_file(const FileDialogRequest& request)
{
    shown.append({QStringLiteral("save_file"), request.title, {}, request});
    return next_answer().toString();
}

QString ScriptedPrompts::ask_folder(const QString& title, const QString& initial_dir)
{
    FileDialogRequest request;
    request.title = title;
    request.initial_dir = initial_dir;
    shown.append({QStringLiteral("folder"), title, {}, request});
    return next_answer().toString();
}
