#pragma once

#include "launcher_fixture.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>

// A launcher whose home holds a copy of the stand-in server as its installation, with an
// `env/bin/python` that is the test interpreter, and a model file to point the settings at.
struct InstallationFixture : LauncherFixture {
    QString installation;
    QString model;
    QString saved_cwd = QDir::currentPath();

    explicit InstallationFixture(bool with_interpreter = true) : LauncherFixture(false)
    {
        installation = home.filePath(QStringLiteral("Velmora"));
        copy_tree(QDir(source_dir()).filePath(QStringLiteral("tests/fixtures/server")), installation);
        if (with_interpreter) {
            QDir().mkpath(installation + QStringLiteral("/env/bin"));
            QFile::link(python_path(), installation + QStringLiteral("/env/bin/python"));
        }
        model = home.filePath(QStringLiteral("model.gguf"));
        QFile f(model);
        f.open(QIODevice::WriteOnly);
        f.write("GGUF");
        f.close();
        start();
        launcher->settings().model_path().set(model);
        launcher->settings().port().set(QString::number(free_port()));
    }

    ~InstallationFixture()
    {
        launcher.reset();
        QDir::setCurrent(saved_cwd);
    }

    static QString python_path()
    {
        const QString configured = python_program();
        return configured.startsWith(u'/') ? configured : QStandardPaths::findExecutable(configured);
    }

    static int free_port()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        return server.serverPort();
    }

    static void copy_tree(const QString& from, const QString& to)
    {
        QDir().mkpath(to);
        QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QStringLiteral("__pycache__")))
                continue;
            const QString target = to + path.mid(from.size());
            if (it.fileInfo().isDir())
                QDir().mkpath(target);
            else
                QFile::copy(path, target);
        }
    }
};
