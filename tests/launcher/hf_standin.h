/*
 * Starts a scripted local server for a test and reads back what it received. The constructor
 * blocks until the script prints its first line, takes the port from it and builds `base`, which a
 * test then hands to the launcher. The script gets the log's path as its last argument, and the
 * accessors re-read that file on each call, so they reflect the requests logged by then.
 */
#pragma once

#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The scripted Hugging Face stand-in (tests/fixtures/hf/hf_standin.py) on 127.0.0.1.
struct HfStandin {
    // Declared before `process` so that it is destroyed after it, keeping the log's folder in
    // place while the process object exists.
    QTemporaryDir dir;
    QProcess process;
    QString base;

    explicit HfStandin(const QByteArray& routes_json)
    {
        process.start(python_program(),
                      {QDir(source_dir()).filePath(QStringLiteral("tests/fixtures/hf/hf_standin.py")),
                       QString::fromUtf8(routes_json), log_path()});
        if (!process.waitForReadyRead(10000))
            qFatal("the Hugging Face stand-in did not start");
        // The port is what follows the first five characters of the line; trimming drops the line
        // end that would otherwise land in the URL.
        const QByteArray line = process.readLine().trimmed();
        base = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(line.mid(5));
    }
    ~HfStandin()
    {
        process.kill();
        process.waitForFinished(3000);
    }

    QString log_path() const { return dir.filePath(QStringLiteral("requests.log")); }

    // "METHOD /path" of every request so far, in order.
    QStringList requests() const { return field(QStringLiteral("method"), true); }
    QStringList authorizations() const { return field(QStringLiteral("authorization"), false); }

private:
    // A log that can't be opened gives an empty list, and an entry without the field gives an
    // empty string, so positions still match the requests.
    QStringList field(const QString& name, bool with_path) const
    {
        QFile f(log_path());
        QStringList out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            QString value = o.value(name).toString();
            if (with_path)
                value += u' ' + o.value(QStringLiteral("path")).toString();
            out << value;
        }
        return out;
    }
};
