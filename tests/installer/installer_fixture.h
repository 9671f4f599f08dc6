#pragma once

#include "fake_tools.h"
#include "installer_host_fixture.h"
#include "installer/installer_window_link.h"
#include "installer/velmora_installer.h"
#include "tests/support/scripted_prompts.h"

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

// An installer on a machine the test describes: fake tools on PATH (Python, CMake and Git
// present unless a test says otherwise), a temp home, scripted prompts, a captured console.
struct InstallerFixture {
    std::unique_ptr<FakeTools> tools;
    QTemporaryDir home;
    ScriptedPrompts prompts;
    InstallerHost host;
    std::shared_ptr<std::mutex> console_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<QStringList> console = std::make_shared<QStringList>();
    QList<QPair<QString, QStringList>> elevations;
    ElevationOutcome elevation_outcome;
    std::unique_ptr<VelmoraInstaller> installer;
    std::unique_ptr<InstallerWindow> window;  // after the installer: it goes first

    explicit InstallerFixture(Os os = Os::Linux, bool admin = false, const QString& machine = u"cpu_only"_qs,
                              QStringList tool_names = {u"python3"_qs, u"cmake"_qs, u"git"_qs, u"lspci"_qs},
                              const OsFacts& facts = linux_facts())
    {
        tools = std::make_unique<FakeTools>(tool_names, machine);
        host = test_host(os, facts, home.path());
        host.check_admin = [admin] { return admin; };
        host.arguments = {u"--from-test"_qs};
        host.request_elevation = [this](const QString& program, const QStringList& arguments) {
            elevations.append({program, arguments});
            return elevation_outcome;
        };
        QDir(home.path()).mkpath(u"program"_qs);
    }

    // The installer and its window, as the program opens them; the tool rows may still be asked.
    VelmoraInstaller& start()
    {
        installer = std::make_unique<VelmoraInstaller>(prompts, host, writer());
        window = open_installer_window(*installer);
        return *installer;
    }

    VelmoraInstaller& build()
    {
        start();
        // The tool rows answer in the background; the tests look at the finished window.
        if (!installer->prerequisites_known()) {
            QSignalSpy detected(installer.get(), &VelmoraInstaller::prerequisites_detected);
            detected.wait(30000);
        }
        return *installer;
    }

    TextSink writer()
    {
        auto mutex = console_mutex;
        auto lines = console;
        return [mutex, lines](const QString& line) {
            std::lock_guard lock(*mutex);
            lines->append(line);
        };
    }

    QStringList console_lines() const
    {
        std::lock_guard lock(*console_mutex);
        return *console;
    }

    // The log box's lines without their time stamps ("[HH:MM:SS] " is 11 characters).
    QStringList log_lines() const
    {
        QStringList out;
        for (const QString& line : window->log_text()->toPlainText().split(u'\n', Qt::SkipEmptyParts))
            out << line.mid(11);
        return out;
    }

    template <typename T>
    T* find(const QString& name) const
    {
        return window->findChild<T*>(name);
    }
};
