#pragma once

#include "launcher/keys/key_manager.h"
#include "launcher/ui/key_list_view.h"
#include "launcher/ui/log_view.h"
#include "launcher/onboarding/onboarding.h"
#include "launcher/server/server_supervisor.h"
#include "launcher/settings/launcher_settings.h"
#include "launcher/ui/settings_dialogs.h"
#include "launcher/velmora_launcher.h"
#include "tests/support/scripted_prompts.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

// A launcher built in a temp home with scripted prompts and a captured standard-output echo.
struct LauncherFixture {
    QTemporaryDir home;
    ScriptedPrompts prompts;
    std::shared_ptr<std::mutex> echo_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<QStringList> echoed = std::make_shared<QStringList>();
    std::unique_ptr<VelmoraLauncher> launcher;

    // `start` false: the test prepares config.db (db_path()) first, then calls start().
    explicit LauncherFixture(bool start_now = true)
    {
        if (start_now)
            start();
    }

    QString db_path() const { return home.path() + u"/.config/velmora/config.db"_qs; }

    void start()
    {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + u"/.config"_qs).toUtf8());
        auto mutex = echo_mutex;
        auto lines = echoed;
        launcher = std::make_unique<VelmoraLauncher>(prompts, [mutex, lines](const QString& line) {
            std::lock_guard lock(*mutex);
            lines->append(line);
        });
    }

    QStringList echo_lines() const
    {
        std::lock_guard lock(*echo_mutex);
        return *echoed;
    }

    // Echoed lines without their time stamps.
    QStringList echo_messages() const
    {
        QStringList out;
        for (const QString& l : echo_lines())
            out << l.mid(11);
        return out;
    }

    // The console's lines without their time stamps ("[HH:MM:SS] " is 11 characters).
    QStringList console_lines() const
    {
        QStringList out;
        const QStringList lines =
            launcher->console().log_text()->toPlainText().split(u'\n', Qt::SkipEmptyParts);
        for (const QString& l : lines)
            out << l.mid(11);
        return out;
    }
};
