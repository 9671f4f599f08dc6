#pragma once

#include "tests/support/test_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>

// What an installation made from the stand-in server needs, without a launcher: a copy of its
// tree, the test interpreter's path and a free local port.
struct InstallationTree {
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
