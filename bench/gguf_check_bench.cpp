// The GGUF check on a model the size of the installer's (2.49 GB, sparse) whose header is as
// large as a real Gemma-3 one: 262,144 vocabulary strings with their scores and types, and 444
// tensors. The check reads the header only, so its time is the header's, not the file's.
//   gguf_check_bench [runs (5)]
#include "installer/steps/gguf_check.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

class Writer {
public:
    template <typename T>
    void number(T value)
    {
        char bytes[sizeof(T)];
        qToLittleEndian(value, bytes);
        out.append(bytes, sizeof(T));
    }
    void string(const QByteArray& text)
    {
        number<quint64>(quint64(text.size()));
        out += text;
    }
    QByteArray out;
};

constexpr quint64 vocabulary = 262144;
constexpr int tensors = 444;
constexpr qint64 model_size = 2490000000;

// Returns the error, empty when the file is written.
QString write_model(const QString& path)
{
    Writer w;
    w.out = "GGUF";
    w.number<quint32>(3);
    w.number<quint64>(tensors);
    w.number<quint64>(4);
    w.string("general.architecture");
    w.number<quint32>(8);
    w.string("gemma3");
    w.string("tokenizer.ggml.tokens");
    w.number<quint32>(9);
    w.number<quint32>(8);
    w.number<quint64>(vocabulary);
    for (quint64 i = 0; i < vocabulary; ++i)
        w.string("tok" + QByteArray::number(i));
    w.string("tokenizer.ggml.scores");
    w.number<quint32>(9);
    w.number<quint32>(6);
    w.number<quint64>(vocabulary);
    w.out.append(QByteArray(qsizetype(vocabulary * 4), '\0'));
    w.string("tokenizer.ggml.token_type");
    w.number<quint32>(9);
    w.number<quint32>(5);
    w.number<quint64>(vocabulary);
    w.out.append(QByteArray(qsizetype(vocabulary * 4), '\0'));
    // Q4_K tensors of 2560×2048 values (2,949,120 bytes each) one after the other.
    const quint64 bytes = 2560 / 256 * 144 * 2048;
    for (int i = 0; i < tensors; ++i) {
        w.string("blk." + QByteArray::number(i) + ".weight");
        w.number<quint32>(2);
        w.number<quint64>(2560);
        w.number<quint64>(2048);
        w.number<quint32>(12);
        w.number<quint64>(quint64(i) * bytes);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(w.out) != w.out.size() || !file.resize(model_size))
        return file.errorString();
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "gguf_check_bench: no scratch folder: %s; no figures\n", qPrintable(dir.errorString()));
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("model.gguf"));
    if (const QString error = write_model(path); !error.isEmpty()) {
        std::fprintf(stderr, "gguf_check_bench: cannot write the model: %s; no figures\n", qPrintable(error));
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QString problem = gguf_file_problem(path);
        times.push_back(timer.nsecsElapsed() / 1e6);
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "gguf_check_bench: the model is refused (%s); no figures\n", qPrintable(problem));
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("GGUF check of a %.2f GB model, %llu vocabulary strings and %d tensors: median %.1f ms "
                "(best %.1f ms, %d runs)\n",
                model_size / 1e9, static_cast<unsigned long long>(vocabulary), tensors, times[times.size() / 2],
                times.front(), runs);
    return 0;
}
