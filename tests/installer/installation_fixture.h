/*
 * Builds a whole installation in a temporary home, runs the uninstaller on it inside the test
 * process and tells which paths survive. The constructor writes the files and hands their paths to
 * a recorder, whose record is saved last. A test may then change the disk or the record, call
 * uninstall for the status and text, and pass the list of installed paths to standing to see what
 * is left.
 */
#pragma once

// An installation as the installer leaves it, made by hand in a temp home: the installation
// folder with its record, a plugin bundle in ~/.vst3 and the shortcut on ~/Desktop. The record
// is written by the same recorder the pipeline uses.
#include "installer/steps/bundle_fingerprint.h"
#include "installer/steps/install_recorder.h"
#include "installer/steps/installation_marker.h"
#include "installer/unattended.h"
#include "installer/uninstall/uninstaller.h"
#include "tests/installer/installer_host_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

// The paths that are still there, a dangling link included.
inline QStringList standing(const QStringList& paths)
{
    QStringList found;
    // QFileInfo::exists follows links and answers false for a dangling one, so the link itself is
    // tested too.
    for (const QString& p : paths)
        if (QFileInfo::exists(p) || QFileInfo(p).isSymLink())
            found << p;
    return found;
}

inline void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// The temporary home is the first member, so it is destroyed last and takes the whole tree with
// it.
struct FakeInstallation {
    QTemporaryDir home;
    QString folder;
    QString vst;
    QString desktop;
    QString bundle;
    QString shortcut;
    QString model;
    QStringList installed;  // every path the record makes the uninstall remove

    FakeInstallation()
    {
        folder = home.filePath(u"Velmora"_qs);
        vst = home.filePath(u".vst3"_qs);
        desktop = home.filePath(u"Desktop"_qs);
        bundle = vst + u"/Velmora.vst3"_qs;
        shortcut = desktop + u"/velmora-server.desktop"_qs;
        model = folder + u"/models/gemma-3-4b-it.gguf"_qs;
        QDir().mkpath(folder);
        write_installation_marker(folder);
        QDir().mkpath(desktop);

        InstallRecorder recorder;
        recorder.begin(folder, true);
        // A clone: its files and .git.
        for (const char* name : {"main.py", "server/app.py", "server/deep/more.py", "core/secure_storage.py",
                                 "vst/CMakeLists.txt", "bin/Velmora-Server-linux"})
            write_file(path(name), "source of " + QByteArray(name) + '\n');
        // This file is written but not recorded. The server folder is still expected to go as a
        // whole, so the uninstall has to cope with bytecode the record does not name.
        write_file(path("server/__pycache__/app.cpython-311.pyc"), "bytecode");
        write_file(path(".git/HEAD"), "ref: refs/heads/main\n");
        recorder.add_source({path(".git"), path("main.py"), path("server/app.py"), path("server/deep/more.py"),
                             path("core/secure_storage.py"), path("vst/CMakeLists.txt"),
                             path("bin/Velmora-Server-linux")});
        write_file(path("env/bin/python"), "#!/bin/sh\n");
        write_file(path("env/pyvenv.cfg"), "home = /usr/bin\n");
        recorder.set_environment(path("env"));
        recorder.set_models_folder(path("models"));
        write_file(model, "GGUF model bytes");
        // 16 is the length in bytes of the model text written just above; change both together.
        recorder.set_model({model, 16, u"00"_qs, 0, 0, {}});
        write_file(path("vst/JUCE/juce.h"), "juce");
        write_file(path("vst/build/out.o"), "object");
        recorder.add_other(path("vst/JUCE"));
        recorder.add_other(path("vst/build"));
        write_file(path("benchmark_results.json"), "{}");
        recorder.add_other(path("benchmark_results.json"));
        recorder.add_other(path(".velmora-installation"));
        write_file(path(".env"), "PORT=8000\n");
        recorder.set_env_file(path(".env"));
        write_file(path("logs/server.log"), "INFO: started\n");
        recorder.set_logs(path("logs"));
        write_file(bundle + u"/Contents/x86_64-linux/Velmora.so"_qs, "plugin");
        write_file(bundle + u"/Contents/moduleinfo.json"_qs, "{}");
        // The fingerprint gets just the path, so both bundle files must be on disk before it is
        // taken.
        recorder.set_plugin_bundle({bundle, true, bundle_fingerprint(bundle), vst});
        write_file(shortcut, "[Desktop Entry]\nExec=" + path("bin/Velmora-Server-linux").toUtf8() + "\nPath="
                                 + folder.toUtf8() + "\n");
        recorder.set_shortcut(shortcut);
        // A constructor cannot report a failed check to the test, so a record that cannot be
        // written aborts the program.
        if (auto error = recorder.write())
            qFatal("cannot write the record: %s", qPrintable(*error));

        // Folders stand for the files recorded inside them. The .vst3 and Desktop folders are left
        // out, since they belong to the user's home.
        installed = {path(".git"), path("main.py"), path("server"), path("core"), path("vst"), path("bin"),
                     path("env"), model, path("models"), path(".env"), path("logs"), path("benchmark_results.json"),
                     bundle, shortcut, folder};
    }

    QString path(const char* relative) const { return folder + u'/' + QString::fromUtf8(relative); }

    // Dereferences the loaded record unchecked, so call it while the record is still on disk.
    InstallationRecord record() const { return *load_installation_record(folder); }
    void save(const InstallationRecord& record) const { save_installation_record(folder, record); }

    // Both the home field and HOME point into the temporary home, which keeps lookups away from
    // the real one.
    InstallerHost host() const
    {
        InstallerHost h = test_host(Os::Linux, linux_facts(), home.path());
        h.environment.insert(u"HOME"_qs, home.path());
        return h;
    }

    struct Result {
        int status = -1;
        QString out;
        QString err;
    };

    // Passes the options through the real argument parser, so extra takes command line flags. Each
    // reported text ends in a newline in out or err.
    Result uninstall(const QStringList& extra = {}) const
    {
        const InstallerRequest request =
            parse_installer_arguments(QStringList{u"--uninstall"_qs, u"--install-path="_qs + folder} + extra);
        Result r;
        r.status = run_uninstall(request, host(), [&r](const QString& t) { r.out += t + u'\n'; },
                                          [&r](const QString& t) { r.err += t + u'\n'; });
        return r;
    }
};
