#pragma once

#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// A bin folder holding only the named tools, each a link to tests/fixtures/bin/fake-tool,
// made the whole PATH while the object lives. The tools replay files from a data folder
// (a copy of tests/fixtures/tools/<machine>, plus whatever a test writes) and log each call.
class FakeTools {
public:
    explicit FakeTools(const QStringList& tools, const QString& machine = {})
        : saved_path_(qgetenv("PATH")), saved_dir_(qgetenv("FAKE_TOOL_DIR"))
    {
        QDir(root_.path()).mkpath(QStringLiteral("bin"));
        QDir(root_.path()).mkpath(QStringLiteral("data"));
        const QString script = QDir(source_dir()).filePath(QStringLiteral("tests/fixtures/bin/fake-tool"));
        for (const QString& tool : tools)
            QFile::link(script, bin() + u'/' + tool);
        if (!machine.isEmpty()) {
            const QDir fixture(QDir(source_dir()).filePath(QStringLiteral("tests/fixtures/tools/") + machine));
            for (const QString& file : fixture.entryList(QDir::Files))
                QFile::copy(fixture.filePath(file), data() + u'/' + file);
        }
        qputenv("PATH", bin().toUtf8());
        qputenv("FAKE_TOOL_DIR", data().toUtf8());
    }
    ~FakeTools()
    {
        qputenv("PATH", saved_path_);
        qputenv("FAKE_TOOL_DIR", saved_dir_);
    }

    QString bin() const { return root_.path() + QStringLiteral("/bin"); }
    QString data() const { return root_.path() + QStringLiteral("/data"); }

    void write(const QString& file, const QByteArray& content) const
    {
        QFile f(data() + u'/' + file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    void set_output(const QString& key, const QByteArray& out) const { write(key + u".out"_qs, out); }
    void set_status(const QString& key, int status) const
    {
        write(key + u".status"_qs, QByteArray::number(status) + '\n');
    }
    void set_hang(const QString& key) const { write(key + u".hang"_qs, {}); }
    // The tool answers only after `seconds`.
    void set_delay(const QString& key, double seconds) const
    {
        write(key + u".delay"_qs, QByteArray::number(seconds) + '\n');
    }

    // "tool arg arg" per call, in call order.
    QStringList calls() const
    {
        QFile log(data() + QStringLiteral("/calls.log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir root_;
    QByteArray saved_path_;
    QByteArray saved_dir_;
};
