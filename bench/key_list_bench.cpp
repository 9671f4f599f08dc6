// load_api_keys over 10,000 stored keys: decrypting every row and filling the list box.
#include "core/random_key.h"
#include "core/secure_storage.h"
#include "core/user_prompts.h"
#include "launcher/keys/key_manager.h"
#include "launcher/ui/key_list_view.h"
#include "launcher/settings/launcher_settings.h"
#include "launcher/velmora_launcher.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Answers at once without opening a dialog, so the bench cannot stop to wait for a user. Questions
// get false and file requests get an empty path.
struct QuietPrompts : UserPrompts {
    void show_info(const QString&, const QString&) override {}
    void show_warning(const QString&, const QString&) override {}
    void show_error(const QString&, const QString&) override {}
    bool ask_yes_no(const QString&, const QString&) override { return false; }
    std::optional<bool> ask_yes_no_cancel(const QString&, const QString&) override { return false; }
    bool ask_ok_cancel(const QString&, const QString&) override { return false; }
    QString ask_open_file(const FileDialogRequest&) override { return {}; }
    QString ask_save_file(const FileDialogRequest&) override { return {}; }
    QString ask_folder(const QString&, const QString&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv)
{
    const int keys = argc > 1 ? std::atoi(argv[1]) : 10000;
    QApplication app(argc, argv);
    QTemporaryDir home;
    // Both variables are set before the launcher is built, so paths it takes from them fall in the
    // scratch folder and not in the real home. The folder is declared ahead of the launcher and
    // therefore outlives it.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    QuietPrompts prompts;
    VelmoraLauncher launcher(prompts, [](const QString&) {});

    const SecureStorage storage(launcher.settings().db_path());
    {
        // Opened without the create flag, so this throws if the launcher's constructor has not
        // already made the database. The api_keys table must be there by now as well.
        SQLite::Database db(launcher.settings().db_path().toStdString(), SQLite::OPEN_READWRITE);
        // One transaction holds all the inserts; otherwise SQLite would commit each of the 10,000
        // rows separately, which is far slower. The enclosing block closes this connection before
        // the timing starts.
        SQLite::Transaction transaction(db);
        SQLite::Statement insert(db, "INSERT INTO api_keys (key_value_encrypted, name, total_credits, credits_used)"
                                     " VALUES (?, ?, 50, ?)");
        for (int i = 0; i < keys; ++i) {
            insert.bind(1, storage.encrypt(random_alphanumeric(32)).toStdString());
            // Keys 0, 3, 6 and so on get an empty name and the rest a name such as "Key 1", so the
            // list is filled from both kinds of row.
            insert.bind(2, i % 3 ? "Key " + std::to_string(i) : std::string());
            // Used credits run from 0 to 59 against a total of 50, so ten rows in every sixty have
            // reached or passed their total.
            insert.bind(3, i % 60);
            insert.exec();
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the next row depends on this.
            insert.reset();
        }
        transaction.commit();
    }

    std::vector<double> times;
    // Seven loads run on the same launcher, so the later ones refill a list that already holds the
    // keys. The median is the fourth fastest.
    for (int run = 0; run < 7; ++run) {
        const auto start = std::chrono::steady_clock::now();
        launcher.keys().load_api_keys();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // The line count comes from the list box itself and shows whether the loads really filled it.
    std::printf("load_api_keys with %d keys (list box filled): median %.1f ms, min %.1f ms (target < 200 ms); %lld lines\n",
                keys, times[times.size() / 2], times.front(),
                static_cast<long long>(launcher.key_list().list_box()->count()));
    return 0;
}
