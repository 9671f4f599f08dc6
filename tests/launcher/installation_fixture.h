#pragma once

#include "installation_tree.h"
#include "launcher_fixture.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>

// A launcher whose home holds a copy of the stand-in server as its installation, with an
// `env/bin/python` that is the test interpreter, and a model file to point the settings at.
struct InstallationFixture : LauncherFixture, InstallationTree {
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
};
