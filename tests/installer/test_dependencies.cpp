// The Python-dependency step: its rules, the back-end table through a recording interpreter,
// the interpreter search, and real pip in one real venv (under a non-ASCII folder) against the
// local world's package index, with its faults.
#include "core/log_line.h"
#include "installer/steps/dependencies.h"
#include "installer/steps/dependency_rules.h"
#include "tests/support/local_world.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

namespace {

// Collects what the step under test logs, one string per message. The mutex guards the list
// because the log sink appends to it on whatever thread the logging happens.
struct Recorded {
    std::mutex mutex;
    QStringList lines;
    // Returns a copy made under the lock, so a test can search and slice the result without
    // holding the mutex or seeing it change.
    QStringList snapshot()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// Builds the smallest context the step needs. The outside addresses are read from the environment
// during this call, so a test must finish its env.insert calls before making the context.
std::unique_ptr<InstallContext> context_for(Os os, const QProcessEnvironment& environment, const SystemFacts& info,
                                            const std::shared_ptr<Recorded>& r)
{
    auto context = std::make_unique<InstallContext>();
    context->os = os;
    context->environment = environment;
    context->addresses = OutsideAddresses::from_environment(environment);
    context->system_info = info;
    // The lambda holds its own shared_ptr to the recorder, so the recorder lives at least as long
    // as the sink. Each entry becomes the level name, a space and the message, as in "INFO
    // Installing PyTorch for CPU...", which is the form the expected lines below are written in.
    context->log_sink = [r](const QString& message, LogLevel level) {
        std::lock_guard lock(r->mutex);
        r->lines << log_level_name(level) + u' ' + message;
    };
    return context;
}

// Describes a machine by hand in place of real detection, so every back end can be tried on one
// host. With the default GPU type and three false flags it is a plain CPU machine.
SystemFacts record(bool cuda, bool mps, bool rocm, GpuType gpu_type = GpuType::Cpu)
{
    SystemFacts info;
    info.cuda_available = cuda;
    info.mps_available = mps;
    info.rocm_available = rocm;
    info.gpu_type = gpu_type;
    return info;
}

// Stands in for the environment's interpreter: records "pip install" arguments, answers the
// checks, and fails the installs that FAKE_FAIL names (a part of the arguments) or that are
// exactly FAKE_FAIL_EXACT.
const QByteArray recording_python = R"(#!/bin/sh
PATH="$PATH:/usr/bin:/bin"
if [ "$1" = "-c" ]; then
  echo "check" >> "$FAKE_PYTHON_LOG"
  printf 'PyTorch version: 0.0\n\nCUDA available: False\n'
  exit 0
fi
shift 3
printf '%s\n' "$*" >> "$FAKE_PYTHON_LOG"
if [ -n "$FAKE_FAIL" ]; then
  case "$*" in *"$FAKE_FAIL"*) echo "ERROR: no such thing: $*" >&2; exit 1 ;; esac
fi
if [ -n "$FAKE_FAIL_EXACT" ] && [ "$*" = "$FAKE_FAIL_EXACT" ]; then echo "ERROR: $*" >&2; exit 1; fi
exit 0
)";

// Creates the parent folders first, so callers can name a file deep inside an empty temporary
// folder. A failing QVERIFY here returns from this helper alone: the test is marked as failed, but
// the caller runs on.
void write_file(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    if (executable)
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
}

// A file that cannot be opened gives an empty list, so a step that never ran the interpreter shows
// up as a difference in the comparison. Skipping empty parts drops the piece after the final
// newline.
QStringList read_lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The report block as logged, from its first rule line to the closing line.
QStringList report_of(const QStringList& lines)
{
    // The rule line occurs three times in a report, and indexOf finds the topmost one. When either
    // end is missing the result is an empty list: last is then -1, which is below any valid first.
    // With first at 20 and last at 32, mid takes 32 - 20 + 1 = 13 lines, both ends included.
    const qsizetype first = lines.indexOf(u"INFO "_qs + QString(50, u'='));
    const qsizetype last = lines.indexOf(u"INFO All Python dependencies installation completed"_qs);
    return first < 0 || last < first ? QStringList() : lines.mid(first, last - first + 1);
}

// Processes still running a program from below `folder` (pip left behind by a time-out).
QStringList processes_under(const QString& folder)
{
    // Walks /proc, so it can find something on Linux only. The folder is compared as UTF-8 bytes,
    // because cmdline holds the raw arguments and the test folder has non-ASCII letters in its
    // name.
    QStringList found;
    const QByteArray needle = folder.toUtf8();
    for (const QString& pid : QDir(u"/proc"_qs).entryList(QDir::Dirs)) {
        // Names such as "self" or "sys" convert to 0 and are passed over, which leaves the numeric
        // process folders.
        if (pid.toLongLong() <= 0)
            continue;
        QFile cmdline(u"/proc/"_qs + pid + u"/cmdline"_qs);
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(needle)) {
            QFile stat(u"/proc/"_qs + pid + u"/stat"_qs);
            if (stat.open(QIODevice::ReadOnly)) {
                // The state letter follows the program name, which stands in parentheses and may
                // itself hold spaces or parentheses, so the search starts from the last one. In
                // "812 (python3) S 1" the closing parenthesis plus two is "S". A "Z" is a process
                // that has ended and merely waits to be collected, so it is not counted as left
                // behind.
                const QByteArray text = stat.readAll();
                if (text.mid(text.lastIndexOf(')') + 2, 1) != "Z")
                    found << pid;
            }
        }
    }
    return found;
}

}  // namespace

// These let the three types be used as test data columns and in QFETCH. They stand outside the
// unnamed namespace because the macro specialises a Qt template, which has to happen at global
// scope.
Q_DECLARE_METATYPE(SystemFacts)
Q_DECLARE_METATYPE(GpuType)
Q_DECLARE_METATYPE(Os)

class TestDependencies : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this before the other slots and skips them if it fails. It starts the local
    // world and makes the one real venv that the pip tests share. The folder name has a space as
    // well as non-ASCII letters, so quoting and encoding mistakes in paths come to light.
    void initTestCase()
    {
        world_ = std::make_unique<LocalWorld>();
        QVERIFY2(world_->is_ready(), qPrintable(world_->error()));
        install_dir_ = root_.filePath(u"Velmora Müsik ñ/install"_qs);
        QVERIFY(QDir().mkpath(install_dir_));
        QProcess venv;
        venv.setProcessEnvironment(world_->environment());
        // The venv is named "env" because that is the folder the step looks in when no other one
        // has been set on the context.
        venv.start(u"python3"_qs, {u"-m"_qs, u"venv"_qs, QDir(install_dir_).filePath(u"env"_qs)});
        QVERIFY(venv.waitForFinished(120000));
        QVERIFY2(venv.exitCode() == 0, venv.readAllStandardError().constData());
    }

    // The rows fix the order of precedence: CUDA wins over MPS, and MPS wins over ROCm, which is
    // also true in the second row. The GPU type matters once all three flags are false: AMD gets
    // its own case and Intel Arc ends up as CPU. The back end travels as an int, so TorchBackend
    // needs no metatype declaration.
    void backend_choice_data()
    {
        QTest::addColumn<bool>("cuda");
        QTest::addColumn<bool>("mps");
        QTest::addColumn<bool>("rocm");
        QTest::addColumn<GpuType>("gpu_type");
        QTest::addColumn<int>("backend");
        QTest::newRow("CUDA and MPS: CUDA") << true << true << false << GpuType::Nvidia << int(TorchBackend::Cuda);
        QTest::newRow("MPS") << false << true << true << GpuType::AppleMetal << int(TorchBackend::Mps);
        QTest::newRow("ROCm") << false << false << true << GpuType::Amd << int(TorchBackend::Rocm);
        QTest::newRow("AMD without ROCm") << false << false << false << GpuType::Amd << int(TorchBackend::AmdWithoutRocm);
        QTest::newRow("CPU") << false << false << false << GpuType::IntelArc << int(TorchBackend::Cpu);
    }

    void backend_choice()
    {
        QFETCH(bool, cuda);
        QFETCH(bool, mps);
        QFETCH(bool, rocm);
        QFETCH(GpuType, gpu_type);
        QFETCH(int, backend);
        QCOMPARE(int(choose_backend(record(cuda, mps, rocm, gpu_type))), backend);
        // A machine nothing was detected on is a CPU machine.
        QCOMPARE(int(choose_backend(SystemFacts{})), int(TorchBackend::Cpu));
    }

    // Checks the pure functions, with no process and no files. The texts are compared in full
    // because other tests in this class look for the same lines in the log.
    void report_and_texts()
    {
        const QStringList all = additional_libraries(Os::Linux);
        QCOMPARE(all.size(), 15);
        QCOMPARE(all.last(), u"PyQt5"_qs);
        QCOMPARE(additional_libraries(Os::Windows).last(), u"pywin32"_qs);
        QCOMPARE(additional_libraries(Os::MacOs).size(), 14);
        QCOMPARE(additional_libraries(Os::Other).size(), 12);

        const QString rule(50, u'=');
        // The report names at most five installed packages and counts the rest: 15 packages give
        // five names and "... and 10 more". With an empty failure list the closing remark is the
        // celebration instead of the hint about optional packages.
        QCOMPARE(dependency_report(TorchBackend::AmdWithoutRocm, all, {}),
                 (QStringList{rule, u"📦 PYTHON DEPENDENCIES INSTALLATION REPORT"_qs, rule,
                              u"💻 PyTorch: CPU-only mode"_qs, u"✅ Successfully installed: 15 packages"_qs,
                              u"   • stable-audio-tools"_qs, u"   • librosa"_qs, u"   • soundfile"_qs,
                              u"   • fastapi"_qs, u"   • uvicorn"_qs, u"   • ... and 10 more"_qs,
                              u"🎉 All packages installed successfully!"_qs, rule,
                              u"All Python dependencies installation completed"_qs}));
        // mid(3) leaves out the heading, which is rule, title, rule. One installed package is
        // below the limit of five, so no "more" line appears, and both failed packages are named.
        QCOMPARE(dependency_report(TorchBackend::Rocm, {u"a"_qs}, {u"b"_qs, u"c"_qs}).mid(3),
                 (QStringList{u"🔴 PyTorch: ROCm acceleration enabled"_qs, u"✅ Successfully installed: 1 packages"_qs,
                              u"   • a"_qs, u"⚠️ Failed to install: 2 packages"_qs, u"   • b"_qs, u"   • c"_qs,
                              u"💡 These packages are optional and shouldn't affect core functionality"_qs, rule,
                              u"All Python dependencies installation completed"_qs}));

        // The order matters, since the step takes the first candidate as the expected interpreter
        // and tries the others in turn when that one is missing. Paths use forward slashes for
        // Windows too.
        QCOMPARE(venv_python_candidates(Os::Windows, u"E"_qs),
                 (QStringList{u"E/Scripts/python.exe"_qs, u"E/Scripts/python3.exe"_qs, u"E/python.exe"_qs}));
        QCOMPARE(venv_python_candidates(Os::MacOs, u"E"_qs), (QStringList{u"E/bin/python"_qs, u"E/bin/python3"_qs}));
        QCOMPARE(quoted_list({u"/a"_qs, u"/b c"_qs}), u"['/a', '/b c']"_qs);

        // The limit applies to each line separately. The short line comes through untouched, while
        // the one with 5000 characters keeps its first 2000 and states the 5000 - 2000 = 3000 that
        // were dropped.
        const QString long_line(5000, u'x');
        const QString cut = cut_long_lines(u"short\n"_qs + long_line);
        QCOMPARE(cut.split(u'\n').at(0), u"short"_qs);
        QCOMPARE(cut.split(u'\n').at(1), QString(2000, u'x') + u" … (3000 more characters)"_qs);
    }

    // The whole table of back ends and fallbacks, with an interpreter that records what it is
    // asked and fails what a row says.
    void backend_commands_data()
    {
        // Each row gives the machine, the failures to provoke, the complete list of interpreter
        // calls, and a selection of log lines. A command that fails is listed too, because the
        // script writes its arguments to the log before it decides whether to fail.
        QTest::addColumn<SystemFacts>("info");
        QTest::addColumn<QString>("fail");
        QTest::addColumn<QString>("fail_exact");
        QTest::addColumn<QStringList>("commands");  // pip install arguments; {torch}/{llama} for the indexes
        QTest::addColumn<QStringList>("lines");     // in this order among the step's lines

        const QString libraries = u"<libraries>"_qs;
        // Both flags are set, yet all the commands and messages are the CUDA ones. The usual order
        // of work is visible here: torch, llama, the libraries, and a final check of torch.
        QTest::newRow("CUDA and MPS take CUDA")
            << record(true, true, false) << QString() << QString()
            << QStringList{u"torch torchvision torchaudio --index-url {torch}/whl/cu118"_qs,
                           u"llama-cpp-python==0.3.9 --prefer-binary --extra-index-url={llama}"_qs, libraries,
                           u"check"_qs}
            << QStringList{u"INFO Installing PyTorch with CUDA support..."_qs,
                           u"INFO PyTorch with CUDA installed successfully"_qs,
                           u"INFO Installing Llama CPP Python with CUDA support..."_qs,
                           u"INFO Llama CPP Python with CUDA installed successfully"_qs,
                           u"INFO 🟢 PyTorch: CUDA acceleration enabled"_qs,
                           u"INFO ✅ PyTorch verification successful!"_qs, u"INFO    PyTorch version: 0.0"_qs,
                           u"INFO    CUDA available: False"_qs};
        // The text "--prefer-binary" occurs in the first llama command but not in its retry, so
        // the first fails and the second succeeds. There are two checks in this row: the one right
        // after torch tests MPS, and the last is the general check that each back end gets.
        QTest::newRow("MPS, llama falls back to plain")
            << record(false, true, false) << u"--prefer-binary"_qs << QString()
            << QStringList{u"torch torchvision torchaudio"_qs, u"check"_qs,
                           u"llama-cpp-python==0.3.9 --prefer-binary"_qs, u"llama-cpp-python==0.3.9"_qs, libraries,
                           u"check"_qs}
            << QStringList{u"INFO Installing PyTorch with Metal Performance Shaders (MPS) support..."_qs,
                           u"INFO PyTorch with MPS support installed successfully"_qs,
                           u"SUCCESS ✅ MPS verification successful!"_qs,
                           u"INFO Installing Llama CPP Python with potential Metal support..."_qs,
                           u"WARNING Llama CPP Python installation error: ERROR: no such thing: llama-cpp-python==0.3.9 --prefer-binary"_qs,
                           u"INFO Llama CPP Python installed successfully (CPU fallback)"_qs,
                           u"INFO 🍎 PyTorch: Metal Performance Shaders (MPS) enabled"_qs};
        QTest::newRow("ROCm")
            << record(false, false, true) << QString() << QString()
            << QStringList{u"torch torchvision torchaudio --index-url {torch}/whl/rocm5.6"_qs,
                           u"llama-cpp-python==0.3.9"_qs, libraries, u"check"_qs}
            << QStringList{u"INFO Installing PyTorch with ROCm support..."_qs,
                           u"INFO PyTorch with ROCm installed successfully"_qs,
                           u"INFO Installing Llama CPP Python for ROCm..."_qs,
                           u"INFO Llama CPP Python for ROCm installed successfully"_qs,
                           u"INFO 🔴 PyTorch: ROCm acceleration enabled"_qs};
        // "rocm5.6" is part of the index address alone, so the retry without an index goes
        // through. The report is made from the back end chosen at the start, not from the build
        // that was installed in the end.
        QTest::newRow("ROCm falls back to the default build, the report still says ROCm")
            << record(false, false, true) << u"rocm5.6"_qs << QString()
            << QStringList{u"torch torchvision torchaudio --index-url {torch}/whl/rocm5.6"_qs,
                           u"torch torchvision torchaudio"_qs, u"llama-cpp-python==0.3.9"_qs, libraries, u"check"_qs}
            << QStringList{u"INFO Installing PyTorch with ROCm support..."_qs,
                           u"WARNING Falling back to CPU-only PyTorch..."_qs,
                           u"INFO PyTorch CPU fallback installed successfully"_qs,
                           u"INFO 🔴 PyTorch: ROCm acceleration enabled"_qs};
        // The commands are the same as for a CPU machine; what sets this back end apart is the
        // wording of the log.
        QTest::newRow("AMD without ROCm")
            << record(false, false, false, GpuType::Amd) << QString() << QString()
            << QStringList{u"torch torchvision torchaudio"_qs, u"llama-cpp-python==0.3.9"_qs, libraries, u"check"_qs}
            << QStringList{u"INFO Installing PyTorch for CPU (AMD GPU without ROCm)..."_qs,
                           u"INFO PyTorch for CPU installed successfully"_qs,
                           u"INFO Installing Llama CPP Python for CPU..."_qs,
                           u"INFO Llama CPP Python for CPU installed successfully"_qs,
                           u"INFO 💻 PyTorch: CPU-only mode"_qs};
        // PyQt5 has to fail by exact match: as a part of the arguments it would also hit "PyQt5
        // --no-deps", and the retry could not succeed. A package saved by its retry counts as
        // installed, so 15 libraries less demucs make 14.
        QTest::newRow("CPU; PyQt5 in by its retry, a failed library is optional")
            << record(false, false, false) << u"demucs"_qs << u"PyQt5"_qs
            << QStringList{u"torch torchvision torchaudio"_qs, u"llama-cpp-python==0.3.9"_qs, libraries,
                           u"PyQt5 --no-deps"_qs, u"check"_qs}
            << QStringList{u"INFO Installing PyTorch for CPU..."_qs,
                           u"WARNING Installation error for demucs: ERROR: no such thing: demucs"_qs,
                           u"WARNING Installation error for PyQt5: ERROR: PyQt5"_qs,
                           u"INFO Trying PyQt5 alternative installation..."_qs,
                           u"INFO PyQt5 installed with alternative method"_qs,
                           u"INFO ✅ Successfully installed: 14 packages"_qs,
                           u"INFO ⚠️ Failed to install: 1 packages"_qs, u"INFO    • demucs"_qs,
                           u"INFO 💡 These packages are optional and shouldn't affect core functionality"_qs};
    }

    // Runs the step against the recording interpreter, then compares the calls that interpreter
    // wrote down and the lines the step logged.
    void backend_commands()
    {
        QFETCH(SystemFacts, info);
        QFETCH(QString, fail);
        QFETCH(QString, fail_exact);
        QFETCH(QStringList, commands);
        QFETCH(QStringList, lines);

        QTemporaryDir tmp;
        const QString env_folder = tmp.filePath(u"install/env"_qs);
        write_file(env_folder + u"/bin/python"_qs, recording_python, true);
        // The empty pip file is there to be found. Installs go through "python -m pip", which is
        // why the script drops three arguments before recording the rest.
        write_file(env_folder + u"/bin/pip"_qs, "", true);
        const QString log = tmp.filePath(u"python.log"_qs);
        QProcessEnvironment env = world_->environment();
        // The script reads these from its own environment, so the test also depends on the step
        // starting its processes with the context's environment. The two failure variables may be
        // empty: the script checks for that first, as an empty FAKE_FAIL would otherwise give a
        // pattern that matches every command.
        env.insert(u"FAKE_PYTHON_LOG"_qs, log);
        env.insert(u"FAKE_FAIL"_qs, fail);
        env.insert(u"FAKE_FAIL_EXACT"_qs, fail_exact);
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(Os::Linux, env, info, recorded);
        install_python_deps(*context, tmp.filePath(u"install"_qs));

        // "<libraries>" expands to one expected call per library, since each library gets a pip
        // run of its own and one failure then leaves the others alone. The placeholders are filled
        // in here because the index addresses are known once the local world is running.
        QStringList expected;
        for (QString command : commands) {
            if (command == u"<libraries>"_qs) {
                expected << additional_libraries(Os::Linux);
                continue;
            }
            command.replace(u"{torch}"_qs, world_->pytorch_index());
            command.replace(u"{llama}"_qs, world_->llama_cuda_index());
            expected << command;
        }
        // The whole list is compared, so an additional call, a missing one or a changed order
        // fails the row.
        QCOMPARE(read_lines(log), expected);
        const QStringList logged = recorded->snapshot();
        // Looks for the expected lines in order while allowing others between them. After a match
        // at index 4 the next search starts at 5, so one logged line cannot satisfy two
        // expectations.
        qsizetype at = 0;
        for (const QString& line : lines) {
            const qsizetype found = logged.indexOf(line, at);
            QVERIFY2(found >= 0, qPrintable(line + u"\n--- log:\n"_qs + logged.join(u'\n')));
            at = found + 1;
        }
    }

    void interpreter_search_data()
    {
        QTest::addColumn<Os>("os");
        QTest::addColumn<QStringList>("files");  // below the installation folder; "->" makes a dangling link
        QTest::addColumn<QStringList>("lines");  // {env} for the environment folder
        QTest::addColumn<QString>("failure");

        // The common beginning of the Linux rows in which env/bin/python cannot be used: the step
        // names the expected place, reports it missing, and starts its search.
        const QStringList search{u"INFO Installing dependencies in: {dir}"_qs, u"INFO Looking for Python at: {env}/bin/python"_qs,
                                 u"ERROR Python executable not found at: {env}/bin/python"_qs,
                                 u"INFO Searching for Python in virtual environment..."_qs,
                                 u"INFO Checking virtual environment directory: {env}"_qs};
        QTest::newRow("no environment")
            << Os::Linux << QStringList{}
            << search + QStringList{u"ERROR Virtual environment directory does not exist: {env}"_qs}
            << u"Virtual environment not found at: {env}"_qs;
        // The link to a missing target shows two things at once: it does not count as an
        // interpreter, yet the listing of the bin folder still names it, which tells a user what
        // went wrong. The listings are in sorted order, with pip ahead of python although the row
        // creates them the other way round.
        QTest::newRow("interpreter removed")
            << Os::Linux << QStringList{u"env/bin/python->/nonexistent/python3.11"_qs, u"env/bin/pip"_qs, u"env/pyvenv.cfg"_qs}
            << search + QStringList{u"INFO Checking: {env}/bin/python"_qs, u"INFO Checking: {env}/bin/python3"_qs,
                                    u"INFO Virtual environment contents: ['{env}/bin', '{env}/pyvenv.cfg']"_qs,
                                    u"INFO Bin directory contents: ['{env}/bin/pip', '{env}/bin/python']"_qs}
            << u"No Python executable found in virtual environment: {env}"_qs;
        // The layout follows the operating system in the context, not the host, so this row works
        // on Linux. All three Windows candidates are tried before the step gives up, and the
        // listing is of Scripts instead of bin.
        QTest::newRow("windows layout, nothing runnable")
            << Os::Windows << QStringList{u"env/Scripts/activate.bat"_qs}
            << QStringList{u"INFO Installing dependencies in: {dir}"_qs,
                           u"INFO Looking for Python at: {env}/Scripts/python.exe"_qs,
                           u"ERROR Python executable not found at: {env}/Scripts/python.exe"_qs,
                           u"INFO Searching for Python in virtual environment..."_qs,
                           u"INFO Checking virtual environment directory: {env}"_qs,
                           u"INFO Checking: {env}/Scripts/python.exe"_qs, u"INFO Checking: {env}/Scripts/python3.exe"_qs,
                           u"INFO Checking: {env}/python.exe"_qs,
                           u"INFO Virtual environment contents: ['{env}/Scripts']"_qs,
                           u"INFO Scripts directory contents: ['{env}/Scripts/activate.bat']"_qs}
            << u"No Python executable found in virtual environment: {env}"_qs;
        // An interpreter found by the search is good enough to go on with, and a missing pip is
        // just a warning. The null failure text means that the step must finish without an
        // exception.
        QTest::newRow("python3 found, pip missing")
            << Os::Linux << QStringList{u"env/bin/python3"_qs}
            << search + QStringList{u"INFO Checking: {env}/bin/python"_qs, u"INFO Checking: {env}/bin/python3"_qs,
                                    u"INFO Found Python at: {env}/bin/python3"_qs,
                                    u"WARNING Pip executable not found at: {env}/bin/pip"_qs,
                                    u"INFO Will use python -m pip instead"_qs, u"INFO Installing PyTorch for CPU..."_qs}
            << QString();
    }

    void interpreter_search()
    {
        QFETCH(Os, os);
        QFETCH(QStringList, files);
        QFETCH(QStringList, lines);
        QFETCH(QString, failure);

        QTemporaryDir tmp;
        const QString dir = tmp.filePath(u"install"_qs);
        QDir().mkpath(dir);
        // "a->b" makes a link at a that points to b; a plain name becomes an executable copy of
        // the recording script. For files such as pyvenv.cfg the content plays no part, only that
        // they exist.
        for (const QString& file : files) {
            const QStringList parts = file.split(u"->"_qs);
            const QString path = QDir(dir).filePath(parts.first());
            if (parts.size() == 2) {
                QDir().mkpath(QFileInfo(path).path());
                QVERIFY(QFile::link(parts.last(), path));
            } else {
                write_file(path, recording_python, true);
            }
        }
        QProcessEnvironment env = world_->environment();
        env.insert(u"FAKE_PYTHON_LOG"_qs, tmp.filePath(u"python.log"_qs));
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(os, env, record(false, false, false), recorded);
        const QString env_folder = QDir(dir).filePath(u"env"_qs);
        // QFETCH made copies of the row's values, so the placeholders can be replaced in place.
        // The temporary folder differs from run to run and is not known when the rows are built.
        for (QString& line : lines)
            line.replace(u"{env}"_qs, env_folder).replace(u"{dir}"_qs, dir);
        failure.replace(u"{env}"_qs, env_folder);
        // A row with a failure text must throw exactly that message. If the step returns normally,
        // the text has to be empty, and otherwise it is printed as the reason.
        try {
            install_python_deps(*context, dir);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        } catch (const VelmoraError& error) {
            QCOMPARE(error.message(), failure);
        }
        // The log must begin with exactly these lines and nothing between them. Whatever follows,
        // such as the installs after a successful search, is left out of the comparison.
        QCOMPARE(recorded->snapshot().mid(0, lines.size()), lines);
    }

    // The folder set on the context takes the place of "env" below the installation folder, which
    // does not exist here at all. Index 1 is used because the first log line names the
    // installation folder.
    void the_environment_step_may_choose_another_folder()
    {
        QTemporaryDir tmp;
        const QString other = tmp.filePath(u"install/env_1700000000"_qs);
        write_file(other + u"/bin/python"_qs, recording_python, true);
        QProcessEnvironment env = world_->environment();
        env.insert(u"FAKE_PYTHON_LOG"_qs, tmp.filePath(u"python.log"_qs));
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(Os::Linux, env, record(false, false, false), recorded);
        context->set_venv_folder(other);
        install_python_deps(*context, tmp.filePath(u"install"_qs));
        QCOMPARE(recorded->snapshot().at(1), u"INFO Looking for Python at: "_qs + other + u"/bin/python"_qs);
    }

    // Real pip from here on, in the one venv, in an order that keeps each case meaningful:
    // the faults before anything is installed, then a first install with a library missing,
    // then the full one.
    void index_that_hangs_times_out()
    {
        world_->set_switches(QJsonObject{{u"index_fault"_qs, QJsonArray{u"hang"_qs}}});
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(Os::Linux, world_->environment(), record(false, false, false), recorded);
        // Shortens the limit for PyTorch alone, so the hanging index is noticed quickly. The other
        // limits keep their defaults and are not reached, because the step stops at the first
        // install.
        DependencyTimeouts timeouts;
        timeouts.pytorch = 3;
        try {
            install_python_deps(*context, install_dir_, timeouts);
            QFAIL(qPrintable(recorded->snapshot().join(u'\n')));
        } catch (const VelmoraError& error) {
            QCOMPARE(error.message(), u"PyTorch installation timed out"_qs);
        }
        // The world is shared with the tests that follow, so the fault is withdrawn before the
        // remaining checks, each of which leaves the slot when it fails.
        world_->set_switches({});
        QCOMPARE(recorded->snapshot().last(), u"ERROR PyTorch installation timed out"_qs);
        // Pip runs from the venv, so its command line contains the installation folder. Finding
        // none right after the exception shows that the step ended its child process before it
        // threw, not some time later.
        QCOMPARE(processes_under(install_dir_), QStringList());
    }

    void index_that_refuses_fails_with_pips_words()
    {
        world_->set_switches(QJsonObject{{u"index_fault"_qs, QJsonArray{u"500"_qs}}});
        QProcessEnvironment env = world_->environment();
        // Pip takes its options from PIP_ variables as well. Without this it would repeat the
        // request after a server error, with pauses in between, and slow the test down.
        env.insert(u"PIP_RETRIES"_qs, u"0"_qs);
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(Os::Linux, env, record(false, false, false), recorded);
        try {
            install_python_deps(*context, install_dir_);
            QFAIL("an index answering 500 must fail the step");
        } catch (const CommandFailedError& error) {
            // The interpreter's path stands between the two compared parts. The exception carries
            // the command, while pip's own explanation goes to the log, which is checked further
            // down.
            QVERIFY2(error.message().startsWith(u"Command failed with exit status 1: "_qs), qPrintable(error.message()));
            QVERIFY(error.message().endsWith(u" -m pip install torch torchvision torchaudio"_qs));
        }
        world_->set_switches({});
        const QString last = recorded->snapshot().last();
        QVERIFY2(last.startsWith(u"ERROR PyTorch installation failed: "_qs) && last.contains(u"torch"_qs), qPrintable(last));
    }

    // Unlike ROCm, CUDA has no fallback to the default torch build: a wheel that cannot be
    // installed ends the step. The machine is recorded as CUDA so that the cu118 index is the one
    // asked.
    void torch_wheel_that_cannot_be_installed_fails_the_step()
    {
        world_->set_switches(QJsonObject{{u"broken"_qs, QJsonArray{u"cu118:torch"_qs}}});
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(Os::Linux, world_->environment(), record(true, false, false), recorded);
        try {
            install_python_deps(*context, install_dir_);
            QFAIL("a broken torch wheel must fail the step");
        } catch (const CommandFailedError& error) {
            QVERIFY2(error.message().contains(u"--index-url "_qs + world_->pytorch_index() + u"/whl/cu118"_qs),
                     qPrintable(error.message()));
        }
        world_->set_switches({});
        const QString last = recorded->snapshot().last();
        // The fixed beginning is 40 characters long, so a size above 45 proves that some reason
        // from pip follows it.
        QVERIFY2(last.startsWith(u"ERROR PyTorch CUDA installation failed: "_qs) && last.size() > 45, qPrintable(last));
        // Python exits with 1 when an import fails. This holds because no earlier test has
        // installed torch into the shared venv, so tests that install it must stay below this one.
        QCOMPARE(python({u"-c"_qs, u"import torch"_qs}), 1);  // nothing half-installed
    }

    void missing_library_is_reported_as_optional()
    {
        // Two different faults: demucs cannot be had at all, while PyQt5 fails in its normal
        // install and succeeds when its dependencies are left out. The first ends up in the list
        // of failures, the second among the installed.
        world_->set_switches(QJsonObject{{u"missing"_qs, QJsonArray{u"demucs"_qs}},
                                         {u"broken"_qs, QJsonArray{u"PyQt5=deps"_qs}}});
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(Os::Linux, world_->environment(), record(true, true, false), recorded);
        install_python_deps(*context, install_dir_);
        world_->set_switches({});

        const QStringList lines = recorded->snapshot();
        QVERIFY(lines.contains(u"INFO Trying PyQt5 alternative installation..."_qs));
        QVERIFY(lines.contains(u"INFO PyQt5 installed with alternative method"_qs));
        const QStringList report = report_of(lines);
        // Skips the three heading lines and takes nine: the back end, the count, five names, the
        // remainder and the number of failures. Here 14 installed packages less the five named
        // leave 9 more.
        QCOMPARE(report.mid(3, 9),
                 (QStringList{u"INFO 🟢 PyTorch: CUDA acceleration enabled"_qs, u"INFO ✅ Successfully installed: 14 packages"_qs,
                              u"INFO    • stable-audio-tools"_qs, u"INFO    • librosa"_qs, u"INFO    • soundfile"_qs,
                              u"INFO    • fastapi"_qs, u"INFO    • uvicorn"_qs, u"INFO    • ... and 9 more"_qs,
                              u"INFO ⚠️ Failed to install: 1 packages"_qs}));
        QVERIFY(report.contains(u"INFO    • demucs"_qs));
        // The check after the report, with the MPS line because the record says MPS.
        QCOMPARE(lines.mid(lines.indexOf(u"INFO ✅ PyTorch verification successful!"_qs)),
                 (QStringList{u"INFO ✅ PyTorch verification successful!"_qs, u"INFO    PyTorch version: 2.1.0+cu118"_qs,
                              u"INFO    CUDA available: False"_qs, u"INFO    MPS available: False"_qs,
                              u"INFO    ✅ PyTorch import successful"_qs}));
        // The CUDA indexes were asked.
        QStringList paths;
        // Pip asks an index for a page per project, so the index address ending in /whl/cu118
        // leads to a request for /whl/cu118/torch/. The requested paths show which index was used,
        // which the step's log alone would not prove.
        for (const QJsonObject& request : world_->requests(u"index"_qs))
            paths << request.value(u"path"_qs).toString();
        QVERIFY2(paths.contains(u"/pytorch/whl/cu118/torch/"_qs), qPrintable(paths.join(u' ')));
        QVERIFY2(paths.filter(u"/llama-cpp-python-cuBLAS-wheels/AVX2/cu118/llama-cpp-python"_qs).size() > 0,
                 qPrintable(paths.join(u' ')));
    }

    // Runs on the venv that the previous test left, where pip accepts packages that are already
    // present. The demucs that was missing there can be installed now that the switches are
    // cleared, which brings the count to 15 and removes the failure section from the report.
    void all_fifteen_libraries_succeed()
    {
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(Os::Linux, world_->environment(), record(false, false, false), recorded);
        install_python_deps(*context, install_dir_);
        const QString rule = u"INFO "_qs + QString(50, u'=');
        QCOMPARE(report_of(recorded->snapshot()),
                 (QStringList{rule, u"INFO 📦 PYTHON DEPENDENCIES INSTALLATION REPORT"_qs, rule,
                              u"INFO 💻 PyTorch: CPU-only mode"_qs, u"INFO ✅ Successfully installed: 15 packages"_qs,
                              u"INFO    • stable-audio-tools"_qs, u"INFO    • librosa"_qs, u"INFO    • soundfile"_qs,
                              u"INFO    • fastapi"_qs, u"INFO    • uvicorn"_qs, u"INFO    • ... and 10 more"_qs,
                              u"INFO 🎉 All packages installed successfully!"_qs, rule,
                              u"INFO All Python dependencies installation completed"_qs}));
        // Imports the modules in the real interpreter, so success does not rest on the report
        // alone. The package llama-cpp-python is imported as llama_cpp.
        QCOMPARE(python({u"-c"_qs, u"import torch, llama_cpp, demucs, PyQt5"_qs}), 0);
    }

    // Calls the MPS check directly, using the torch that earlier tests installed. Neither a
    // missing device nor a missing interpreter throws; both end in warnings, so this check cannot
    // stop an installation.
    void mps_test_reports_a_missing_device()
    {
        auto recorded = std::make_shared<Recorded>();
        auto context = context_for(Os::MacOs, world_->environment(), record(false, true, false), recorded);
        verify_mps_installation(*context, QDir(install_dir_).filePath(u"env/bin/python"_qs));
        // The error text is empty because the check ran properly and wrote nothing to its error
        // output; it merely found no device.
        QCOMPARE(recorded->snapshot(), (QStringList{u"WARNING ⚠️ MPS verification failed"_qs, u"WARNING Error: "_qs}));
        // Emptied between the two calls, so that entry 0 below belongs to the second one. value(0)
        // gives an empty string if nothing was logged, and the check then fails instead of reading
        // past the end.
        recorded->lines.clear();
        verify_mps_installation(*context, QDir(install_dir_).filePath(u"env/bin/nothing"_qs));
        QVERIFY(recorded->snapshot().value(0).startsWith(u"WARNING Could not verify MPS: Command not found"_qs));
    }

private:
    // Runs the shared venv's interpreter and returns its exit code. A crash gives -1, which keeps
    // it apart from the 1 that Python returns for an uncaught exception such as a failed import.
    int python(const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(world_->environment());
        process.start(QDir(install_dir_).filePath(u"env/bin/python"_qs), arguments);
        process.waitForFinished(60000);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Made in initTestCase rather than in the constructor, so that a world that fails to start is
    // reported as a test failure with its own error text.
    std::unique_ptr<LocalWorld> world_;
    // Removes the folder and the venv in it when the test object is destroyed. Members go in
    // reverse order, so this happens before the local world is taken down.
    QTemporaryDir root_;
    QString install_dir_;
};

// Provides a main with a QCoreApplication, so the tests run without a display. The include after
// it is needed because a class with Q_OBJECT is defined in a source file, and its generated code
// has to be compiled along with it.
QTEST_GUILESS_MAIN(TestDependencies)
#include "test_dependencies.moc"
