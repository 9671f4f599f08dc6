#include "core/nvidia_query.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

QList<NvidiaGpu> parse_nvidia_smi_csv(const QString& output)
{
    QList<NvidiaGpu> gpus;
    const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& raw : lines) {
        // The name may itself hold commas; memory and load are always the last two fields.
        QStringList fields = raw.trimmed().split(u',');
        if (fields.size() < 3)
            continue;
        const QString load_text = fields.takeLast().trimmed();
        const QString memory = fields.takeLast().trimmed();
        const QString name = fields.join(u',').trimmed();
        // Some data-centre and new cards report their memory as "[N/A]"; the card is there
        // all the same, with its memory unknown.
        bool memory_ok = false;
        memory.toDouble(&memory_ok);
        const bool tool_marker = memory.size() > 2 && memory.startsWith(u'[') && memory.endsWith(u']');
        if (name.isEmpty() || !(memory_ok || tool_marker))
            continue;
        bool load_ok = false;
        const double load = load_text.toDouble(&load_ok);
        gpus.append({name, memory, load_ok ? load / 100.0 : 0.0});
    }
    return gpus;
}

QList<NvidiaGpu> query_nvidia_gpus(int timeout_ms)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("nvidia-smi"));
    if (program.isEmpty())
        return {};
    QProcess process;
    process.start(program, {QStringLiteral("--query-gpu=name,memory.total,utilization.gpu"),
                            QStringLiteral("--format=csv,noheader,nounits")});
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return parse_nvidia_smi_csv(QString::fromUtf8(process.readAllStandardOutput()));
}
