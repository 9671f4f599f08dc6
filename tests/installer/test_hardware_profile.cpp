/*
 * Runs the hardware detection on machines made up for the test and compares what it concludes.
 * FakeTools answers in place of the command-line tools and records the calls, test_host() supplies
 * the system, its facts and the folders, and Notices collects the messages. get_system_facts()
 * turns these into a SystemFacts, which is then read directly or through the JSON record, the
 * summary lines and the system box. Several tests also compare the recorded calls, so the order of
 * the detection stages is part of what they fix. The fake tools have to be set up before
 * get_system_facts() is called.
 */
#include "fake_tools.h"
#include "installer_host_fixture.h"
#include "installer/detection/hardware_profile.h"
#include "installer/platform/process_runner.h"
#include "installer/detection/system_summary.h"
#include "installer/steps/benchmark_report.h"
#include "installer/steps/install_context.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

// The data tables carry these two types in a column, which needs them known to the meta-type
// system. The macro belongs at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(SystemFacts)
Q_DECLARE_METATYPE(OsFacts)

namespace {

using json = nlohmann::ordered_json;

// Keeps the detection's messages as finished lines, symbol included, so that a test can compare
// them in order; an empty list means that nothing was reported.
struct Notices {
    QStringList lines;
    LogSink sink()
    {
        // The sink holds a pointer to this object, so a Notices has to outlive the call that its
        // sink is passed to.
        return [this](const QString& message, LogLevel level) {
            lines << log_symbol(level, LogForm::Installer) + u' ' + message;
        };
    }
};

QString dumped(const json& value)
{
    // The JSON type keeps its keys in the order of insertion, so comparing this text also checks
    // the order of the fields. The dump has no blanks between tokens and leaves non-ASCII letters
    // unescaped.
    return QString::fromStdString(value.dump());
}

QString flag(bool value)
{
    return value ? u"1"_qs : u"0"_qs;
}

// A machine as the summary and the system box read it.
SystemFacts described(GpuType type, bool cuda = false, bool rocm = false, bool mps = false)
{
    // The type and the three flags are set independently, which allows an AMD card without ROCm.
    // The values of os, ram_gb and gpu reappear literally in the expected summary lines.
    SystemFacts info;
    info.os = u"Linux 6.1"_qs;
    info.ram_gb = 31.3;
    info.gpu = u"G"_qs;
    info.gpu_type = type;
    info.cuda_available = cuda;
    info.rocm_available = rocm;
    info.mps_available = mps;
    return info;
}

// Compared word for word with the recorded calls: a change to the detection's arguments has to be
// made here too.
const QString nvidia_query =
    u"nvidia-smi --query-gpu=name,memory.total,utilization.gpu --format=csv,noheader,nounits"_qs;
const QString wmic_amd = u"wmic path win32_VideoController get name,AdapterRAM /format:csv"_qs;
const QString wmic_name = u"wmic path win32_VideoController get name"_qs;

}  // namespace

class TestHardwareProfile : public QObject {
    Q_OBJECT
private slots:
    // Each captured machine, replayed by fake tools: what the record says, and which tools
    // were asked (a stage that is not needed runs nothing).
    void machines_data()
    {
        QTest::addColumn<QString>("machine");
        // The system travels through the table as an int and is cast back to Os in the test.
        QTest::addColumn<int>("os");
        QTest::addColumn<QString>("mac_version");
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<QString>("summary");  // gpu|gpu_type|recommended|cuda,rocm,mps,cuda_installed
        QTest::addColumn<QString>("gpu_list");
        QTest::addColumn<QStringList>("calls");
        const int on_mac = int(Os::MacOs), on_linux = int(Os::Linux), on_windows = int(Os::Windows);
        // Three more tools are on offer than the one that is called: once Metal is found, the
        // stages for other makers do not run.
        QTest::newRow("Apple M2")
            << u"apple_m2"_qs << on_mac << u"14.1"_qs
            << QStringList{u"system_profiler"_qs, u"nvidia-smi"_qs, u"lspci"_qs, u"rocm-smi"_qs}
            << u"Apple M2|apple_metal|mps|0,0,1,0"_qs
            << uR"j([{"name":"Apple M2","memory_mb":12288,"type":"apple_metal","unified_memory":true}])j"_qs
            << QStringList{u"system_profiler SPDisplaysDataType"_qs};
        // The two texts differ on purpose: the summary has the display name with the memory in
        // brackets, the list has the bare name and the figure in a field of its own.
        QTest::newRow("Intel Mac with a Radeon")
            << u"intel_mac_radeon"_qs << on_mac << u"13.4.1"_qs
            << QStringList{u"system_profiler"_qs, u"lspci"_qs, u"rocm-smi"_qs}
            << u"Radeon Pro 580X (8192MB)|intel_metal|mps|0,0,1,0"_qs
            << uR"j([{"name":"Radeon Pro 580X","memory_mb":8192,"type":"intel_metal","unified_memory":false}])j"_qs
            << QStringList{u"system_profiler SPDisplaysDataType"_qs};
        // nvcc is asked only after the card is known and tells whether the toolkit is installed.
        // lspci and rocm-smi are on offer but stay unused.
        QTest::newRow("NVIDIA card")
            << u"nvidia"_qs << on_linux << QString()
            << QStringList{u"nvidia-smi"_qs, u"nvcc"_qs, u"lspci"_qs, u"rocm-smi"_qs}
            << u"NVIDIA GeForce RTX 3080 (10240MB)|nvidia|cuda|1,0,0,1"_qs
            << uR"j([{"name":"NVIDIA GeForce RTX 3080","memory_mb":10240,"type":"nvidia"}])j"_qs
            << QStringList{nvidia_query, u"nvcc --version"_qs};
        // Memory reported as "[N/A]": still a CUDA machine, its memory unknown (0).
        QTest::newRow("NVIDIA card without a memory figure")
            << u"nvidia_memory_na"_qs << on_linux << QString()
            << QStringList{u"nvidia-smi"_qs, u"nvcc"_qs, u"lspci"_qs, u"rocm-smi"_qs}
            << u"NVIDIA GH200 480GB|nvidia|cuda|1,0,0,1"_qs
            << uR"j([{"name":"NVIDIA GH200 480GB","memory_mb":0,"type":"nvidia"}])j"_qs
            << QStringList{nvidia_query, u"nvcc --version"_qs};
        // rocm-smi runs twice: first for the product name, then with --version to settle whether
        // ROCm is available. No memory figure comes from it, so the record has 0 and the name has
        // no brackets.
        QTest::newRow("AMD under ROCm")
            << u"amd_rocm"_qs << on_linux << QString() << QStringList{u"rocm-smi"_qs, u"lspci"_qs}
            << u"Radeon RX 7900 XTX|amd|rocm|0,1,0,0"_qs
            << uR"j([{"name":"Radeon RX 7900 XTX","memory_mb":0,"type":"amd","detected_via":"rocm-smi"}])j"_qs
            << QStringList{u"rocm-smi --showproductname"_qs, u"rocm-smi --version"_qs};
        // Finding an AMD card is not enough for a ROCm recommendation: nothing here shows ROCm to
        // be present, so the advice stays at cpu.
        QTest::newRow("AMD without ROCm")
            << u"amd_no_rocm"_qs << on_linux << QString() << QStringList{u"lspci"_qs}
            << u"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT] [1002:73bf] (rev c1)|amd|cpu|0,0,0,0"_qs
            << uR"j([{"name":"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT] [1002:73bf] (rev c1)","memory_mb":0,"type":"amd","detected_via":"lspci"}])j"_qs
            << QStringList{u"lspci -nn"_qs};
        // One wmic call settles this machine; the second query, for names only, belongs to the
        // Intel stage and is not reached.
        QTest::newRow("AMD on Windows")
            << u"amd_windows"_qs << on_windows << QString() << QStringList{u"wmic"_qs}
            << u"AMD Radeon RX 580 2048SP (4095MB)|amd|cpu|0,0,0,0"_qs
            << uR"j([{"name":"AMD Radeon RX 580 2048SP","memory_mb":4095,"type":"amd","detected_via":"wmic"}])j"_qs
            << QStringList{wmic_amd};
        // The Intel stage names the GPU but adds no device, so the list stays empty. lspci runs
        // twice, with -nn for the AMD stage and without it for this one.
        QTest::newRow("Intel Arc")
            << u"intel_arc"_qs << on_linux << QString() << QStringList{u"lspci"_qs}
            << u"Intel Corporation DG2 [Arc A770] (rev 08)|intel_arc|cpu|0,0,0,0"_qs << u"[]"_qs
            << QStringList{u"lspci -nn"_qs, u"lspci"_qs};
        QTest::newRow("Intel Arc on Windows")
            << u"intel_arc"_qs << on_windows << QString() << QStringList{u"wmic"_qs}
            << u"Intel(R) Arc(TM) A770 Graphics|intel_arc|cpu|0,0,0,0"_qs << u"[]"_qs
            << QStringList{wmic_amd, wmic_name};
        // The computer's name holds "amd"; only the Name column tells the GPU.
        QTest::newRow("Intel UHD on RAMDISK-PC")
            << u"ramdisk_pc_windows"_qs << on_windows << QString() << QStringList{u"wmic"_qs}
            << u"Intel(R) UHD Graphics 630|intel_integrated|cpu|0,0,0,0"_qs << u"[]"_qs
            << QStringList{wmic_amd, wmic_name};
        QTest::newRow("Intel UHD")
            << u"intel_uhd"_qs << on_linux << QString() << QStringList{u"lspci"_qs}
            << u"Intel Corporation UHD Graphics 620 (rev 07)|intel_integrated|cpu|0,0,0,0"_qs << u"[]"_qs
            << QStringList{u"lspci -nn"_qs, u"lspci"_qs};
        QTest::newRow("CPU only")
            << u"cpu_only"_qs << on_linux << QString() << QStringList{u"lspci"_qs}
            << u"None|cpu|cpu|0,0,0,0"_qs << u"[]"_qs << QStringList{u"lspci -nn"_qs, u"lspci"_qs};
        // With no tool there to run, the list of calls is empty and the machine counts as CPU
        // only, without a warning.
        QTest::newRow("no query tools at all")
            << QString() << on_linux << QString() << QStringList()
            << u"None|cpu|cpu|0,0,0,0"_qs << u"[]"_qs << QStringList();
    }
    void machines()
    {
        QFETCH(QString, machine);
        QFETCH(int, os);
        QFETCH(QString, mac_version);
        QFETCH(QStringList, tools);
        QFETCH(QString, summary);
        QFETCH(QString, gpu_list);
        QFETCH(QStringList, calls);
        FakeTools fake(tools, machine);
        QTemporaryDir home;
        // Windows rows get the Linux facts too. Their tools follow from the Os value given to
        // test_host(), and none of the fields compared here shows the facts.
        const OsFacts facts = Os(os) == Os::MacOs ? mac_facts(mac_version) : linux_facts();
        Notices notices;
        const SystemFacts info = get_system_facts(test_host(Os(os), facts, home.path()), notices.sink());
        QCOMPARE(info.gpu + u'|' + gpu_type_name(info.gpu_type) + u'|' + info.recommended_install() + u'|'
                     + flag(info.cuda_available) + u',' + flag(info.rocm_available) + u','
                     + flag(info.mps_available) + u',' + flag(info.cuda_installed),
                 summary);
        QCOMPARE(dumped(system_info_json(info)["gpu_list"]), gpu_list);
        // The order counts as well as the content: a stage that ran too early or without need
        // fails here even if the result is right.
        QCOMPARE(fake.calls(), calls);
        // Absent tools are part of several rows, so this also checks that a tool missing on Linux
        // or Windows is passed over in silence.
        QCOMPARE(notices.lines, QStringList());
    }

    void record_keys_and_first_values()
    {
        FakeTools none({});
        QTemporaryDir home;
        OsFacts facts = linux_facts();
        // An unset core count has to come out as null in the record, not as 0.
        facts.physical_cores.reset();
        // The record rounds to one decimal: 15.96 becomes 16.0, where cutting the digits off would
        // give 15.9.
        facts.memory_total = quint64(15.96 * double(gib));
        Notices notices;
        const SystemFacts linux_info =
            get_system_facts(test_host(Os::Linux, facts, home.path()), notices.sink());
        // The whole text is compared, so a key that is added, renamed or moved fails here. A Linux
        // record has no mps_ready at all.
        QCOMPARE(dumped(system_info_json(linux_info)),
                 uR"j({"os":"Linux 6.1.0-18-amd64","cpu":"12th Gen Intel(R) Core(TM) i7-12700K",)j"
                 uR"j("cpu_cores":null,"cpu_threads":20,"ram_gb":16.0,"gpu":"None","cuda_available":false,)j"
                 uR"j("rocm_available":false,"mps_available":false,"gpu_type":"cpu","gpu_list":[],)j"
                 uR"j("recommended_install":"cpu","cuda_installed":false})j"_qs);

        // mps_ready only on macOS with Metal, after every other key.
        FakeTools mac({u"system_profiler"_qs}, u"apple_m2"_qs);
        const SystemFacts mac_info =
            get_system_facts(test_host(Os::MacOs, mac_facts(u"14.1"_qs), home.path()), notices.sink());
        const json mac_record = system_info_json(mac_info);
        QStringList keys;
        for (const auto& item : mac_record.items())
            keys << QString::fromStdString(item.key());
        QCOMPARE(keys, (QStringList{u"os"_qs, u"cpu"_qs, u"cpu_cores"_qs, u"cpu_threads"_qs, u"ram_gb"_qs,
                                    u"gpu"_qs, u"cuda_available"_qs, u"rocm_available"_qs,
                                    u"mps_available"_qs, u"gpu_type"_qs, u"gpu_list"_qs,
                                    u"recommended_install"_qs, u"cuda_installed"_qs, u"mps_ready"_qs}));
        // Detection leaves this false even on a Mac whose GPU supports Metal; that the hardware is
        // there does not make it ready.
        QCOMPARE(dumped(mac_record["mps_ready"]), u"false"_qs);
        // The system is described by its kernel name and release, not by the product version 14.1
        // that was passed in.
        QCOMPARE(mac_info.os, u"Darwin 23.1.0"_qs);
    }

    // `cpu_threads` counts the machine's logical processors, also when this process may run
    // on one of them only (taskset, a container's CPU set).
    void cpu_threads_count_the_machine()
    {
#ifdef Q_OS_LINUX
        // This file lists the machine's processors whatever the affinity of the reading process,
        // which makes it an independent count to compare with.
        QFile cpuinfo(u"/proc/cpuinfo"_qs);
        QVERIFY(cpuinfo.open(QIODevice::ReadOnly));
        int processors = 0;
        for (const QByteArray& line : cpuinfo.readAll().split('\n'))
            processors += line.startsWith("processor") ? 1 : 0;
        // With a single processor the pinned count and the machine's count are both 1, and the
        // test could not tell them apart.
        if (processors < 2)
            QSKIP("needs a machine with two logical processors");
        cpu_set_t saved;
        QCOMPARE(sched_getaffinity(0, sizeof saved, &saved), 0);
        int first = 0;
        // The first processor this thread may already use is taken, not simply number 0: a
        // container's set may leave 0 out, and pinning to it could then fail.
        while (!CPU_ISSET(first, &saved))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        // The 0 stands for the calling thread. Threads that it starts from here on inherit the
        // restriction.
        QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
        FakeTools none({});
        QTemporaryDir home;
        InstallerHost host = test_host(Os::Linux, linux_facts(), home.path());
        // The made-up facts know nothing of the pinning, so this test replaces them with the
        // collector that reads the real machine.
        host.read_os_facts = collect_os_facts;
        Notices notices;
        const SystemFacts info = get_system_facts(host, notices.sink());
        // Restored before the comparison, since a failing QCOMPARE returns at once and would leave
        // the later tests pinned to one processor.
        sched_setaffinity(0, sizeof saved, &saved);
        QCOMPARE(info.cpu_threads, processors);
#else
        QSKIP("reads this Linux machine");
#endif
    }

    // Metal needs macOS 12.3 or later; the stage's own failures become one warning.
    void macos_versions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("have_profiler");
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<QString>("gpu_type");
        const QString old = u"\u2139\uFE0F macOS %1 trop ancien pour MPS (nécessite 12.3+)"_qs;
        // Just below the limit. The notice names the version, and the machine is then treated as
        // CPU only.
        QTest::newRow("12.2") << u"12.2"_qs << true << QStringList{old.arg(u"12.2"_qs)} << u"cpu"_qs;
        // A version without a minor part has to be accepted as a number and then refused as too
        // old, not reported as unreadable.
        QTest::newRow("11") << u"11"_qs << true << QStringList{old.arg(u"11"_qs)} << u"cpu"_qs;
        // The limit itself is included: 12.3 passes without a notice.
        QTest::newRow("12.3") << u"12.3"_qs << true << QStringList() << u"apple_metal"_qs;
        QTest::newRow("14.1") << u"14.1"_qs << true << QStringList() << u"apple_metal"_qs;
        // An empty version is no error: the Metal stage ends without a message, unlike a text that
        // cannot be read as a version.
        QTest::newRow("no version") << QString() << true << QStringList() << u"cpu"_qs;
        QTest::newRow("unreadable version")
            << u"fourteen"_qs << true
            << QStringList{u"\u26A0\uFE0F Erreur détection macOS Metal: invalid macOS version: 'fourteen'"_qs}
            << u"cpu"_qs;
        // On macOS the missing tool is worth a warning, while the Linux and Windows stages pass
        // over a missing one in silence.
        QTest::newRow("no system_profiler")
            << u"14.1"_qs << false
            << QStringList{u"\u26A0\uFE0F Erreur détection macOS Metal: Command not found: system_profiler"_qs}
            << u"cpu"_qs;
    }
    void macos_versions()
    {
        QFETCH(QString, version);
        QFETCH(bool, have_profiler);
        QFETCH(QStringList, notices);
        QFETCH(QString, gpu_type);
        FakeTools fake(have_profiler ? QStringList{u"system_profiler"_qs} : QStringList{}, u"apple_m2"_qs);
        QTemporaryDir home;
        Notices seen;
        const SystemFacts info =
            get_system_facts(test_host(Os::MacOs, mac_facts(version), home.path()), seen.sink());
        QCOMPARE(seen.lines, notices);
        QCOMPARE(gpu_type_name(info.gpu_type), gpu_type);
        // The version is checked first, so an old, empty or unreadable one must not lead to a call
        // although the tool is on offer.
        QCOMPARE(fake.calls().contains(u"system_profiler SPDisplaysDataType"_qs),
                 have_profiler && gpu_type == u"apple_metal");
    }

    // ROCm presence is tried folder first, then the tools' --version, then the variables.
    void rocm_presence_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<int>("rocminfo_status");
        QTest::addColumn<bool>("rocm");
        QTest::addColumn<QStringList>("version_calls");
        // Both tools are on offer and would answer, yet the folder settles the question and no
        // --version call is recorded.
        QTest::newRow("folder, no command run")
            << true << QString() << QStringList{u"rocminfo"_qs, u"hipcc"_qs} << 0 << true << QStringList();
        // A failure status from rocminfo is no answer, so the next tool is asked; the expected
        // calls show both, in that order.
        QTest::newRow("hipcc after a failing rocminfo")
            << false << QString() << QStringList{u"rocminfo"_qs, u"hipcc"_qs} << 1 << true
            << QStringList{u"rocminfo --version"_qs, u"hipcc --version"_qs};
        // With no folder and no tool to ask, the variable alone makes ROCm count as present.
        QTest::newRow("HIP_PATH") << false << u"HIP_PATH"_qs << QStringList() << 0 << true << QStringList();
        QTest::newRow("nothing") << false << QString() << QStringList() << 0 << false << QStringList();
    }
    void rocm_presence()
    {
        QFETCH(bool, folder);
        QFETCH(QString, variable);
        QFETCH(QStringList, tools);
        QFETCH(int, rocminfo_status);
        QFETCH(bool, rocm);
        QFETCH(QStringList, version_calls);
        // This machine has an AMD card that lspci finds, with no rocm-smi on offer, so the
        // presence of ROCm depends on what the row adds.
        FakeTools fake(QStringList{u"lspci"_qs} + tools, u"amd_no_rocm"_qs);
        fake.set_status(u"rocminfo-version"_qs, rocminfo_status);
        QTemporaryDir home;
        InstallerHost host = test_host(Os::Linux, linux_facts(), home.path());
        // Any existing folder will do for the presence test, so the temporary home serves as the
        // ROCm folder.
        if (folder)
            host.rocm_folders = {home.path()};
        if (!variable.isEmpty())
            host.environment.insert(variable, u"/opt/rocm-6.0"_qs);
        Notices notices;
        const SystemFacts info = get_system_facts(host, notices.sink());
        QCOMPARE(info.rocm_available, rocm);
        QCOMPARE(info.recommended_install(), rocm ? u"rocm"_qs : u"cpu"_qs);
        // The card is identified before ROCm is looked for, so the lspci call comes first in every
        // row.
        QCOMPARE(fake.calls(), QStringList{u"lspci -nn"_qs} + version_calls);
    }

    void cuda_toolkit_data()
    {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<bool>("nvcc");
        QTest::addColumn<int>("nvcc_status");
        QTest::addColumn<bool>("toolkit_folder");
        QTest::addColumn<bool>("installed");
        QTest::newRow("nvcc answers") << u"nvidia"_qs << true << 0 << false << true;
        QTest::newRow("no nvcc, toolkit folder") << u"nvidia"_qs << false << 0 << true << true;
        // A compiler that fails does not rule the toolkit out: the folder is still looked at and
        // is enough.
        QTest::newRow("nvcc fails, toolkit folder") << u"nvidia"_qs << true << 1 << true << true;
        QTest::newRow("nvcc fails, no folder") << u"nvidia"_qs << true << 1 << false << false;
        // Both signs of a toolkit are there, but without an NVIDIA card it does not count as
        // installed.
        QTest::newRow("no NVIDIA GPU, toolkit present") << u"cpu_only"_qs << true << 0 << true << false;
    }
    void cuda_toolkit()
    {
        QFETCH(QString, machine);
        QFETCH(bool, nvcc);
        QFETCH(int, nvcc_status);
        QFETCH(bool, toolkit_folder);
        QFETCH(bool, installed);
        QStringList tools{u"nvidia-smi"_qs, u"lspci"_qs};
        if (nvcc)
            tools << u"nvcc"_qs;
        FakeTools fake(tools, machine);
        fake.set_status(u"nvcc-version"_qs, nvcc_status);
        QTemporaryDir home;
        InstallerHost host = test_host(Os::Linux, linux_facts(), home.path());
        if (toolkit_folder)
            host.cuda_toolkit_folders = {home.path()};
        Notices notices;
        const SystemFacts info = get_system_facts(host, notices.sink());
        QCOMPARE(info.cuda_installed, installed);
        // The result alone would not show whether the stage was skipped or its answer ignored; the
        // calls show that nvcc was not run.
        if (machine == u"cpu_only")
            QVERIFY(!fake.calls().contains(u"nvcc --version"_qs));
    }

    // Tools that answer with noise, nothing, or a failure status leave a CPU machine.
    void tools_that_answer_badly_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("status");
        // The length is given because the noise starts with a zero byte, at which the array would
        // otherwise end.
        QTest::newRow("noise") << QByteArray("\x00\xff\xfe::,,GPU\x1b[31m\n:\n", 16) << 0;
        QTest::newRow("nothing") << QByteArray() << 0;
        // The text holds an lspci line and a series line for an AMD card and an Intel line as
        // well, so it is the status that must keep the detection from believing it.
        QTest::newRow("AMD text with a failure status")
            << QByteArray("0b:00.0 VGA compatible controller [0300]: Advanced Micro Devices, Inc. [AMD/ATI] Navi 21\n"
                          "GPU[0] : Card series: Navi 21\n00:02.0 VGA compatible controller: Intel Corporation UHD Graphics 620\n")
            << 1;
    }
    void tools_that_answer_badly()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, status);
        FakeTools fake({u"nvidia-smi"_qs, u"rocm-smi"_qs, u"lspci"_qs});
        // lspci has two keys because it is called in two ways, with and without -nn; both have to
        // answer badly, or the other call would still find something.
        for (const QString& key : {u"nvidia-smi"_qs, u"rocm-smi"_qs, u"lspci-nn"_qs, u"lspci"_qs}) {
            fake.set_output(key, output);
            fake.set_status(key, status);
        }
        QTemporaryDir home;
        Notices notices;
        const SystemFacts info =
            get_system_facts(test_host(Os::Linux, linux_facts(), home.path()), notices.sink());
        QCOMPARE(gpu_type_name(info.gpu_type), u"cpu"_qs);
        QCOMPARE(info.gpu, u"None"_qs);
        QVERIFY(info.gpu_list.isEmpty());
    }

    // A query tool that is there but cannot be run at all is no "not found": it stops the
    // construction, which reports it in the "Fatal Error" box.
    void amd_query_that_cannot_start_fails()
    {
        // No tool is on offer, but the folder for them exists, and the test puts its own file
        // there.
        FakeTools fake({});
        // A file created this way has no execute permission, so lspci is found by name and yet
        // cannot be started.
        QFile plain(fake.bin() + u"/lspci"_qs);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("#!/bin/sh\n");
        plain.close();
        QTemporaryDir home;
        Notices notices;
        // The exception has to leave get_system_facts() itself. Turning it into a notice, as the
        // Metal stage does with its failures, would fail this test.
        QVERIFY_THROWS_EXCEPTION(CommandStartError,
                                 get_system_facts(test_host(Os::Linux, linux_facts(), home.path()),
                                                 notices.sink()));
    }

    void summary_lines_data()
    {
        QTest::addColumn<SystemFacts>("info");
        QTest::addColumn<int>("os");
        // Only the lines after the three fixed ones, which are the same in each row and are added
        // in the comparison.
        QTest::addColumn<QStringList>("tail");
        QTest::newRow("NVIDIA") << described(GpuType::Nvidia, true) << int(Os::Linux)
                                << QStringList{u"🟢 NVIDIA GPU: G"_qs, u"🎯 Recommendation: CUDA Installation"_qs};
        QTest::newRow("Apple") << described(GpuType::AppleMetal, false, false, true) << int(Os::MacOs)
                               << QStringList{u"🍎 Apple GPU: G"_qs,
                                              u"🎯 Recommendation: Metal Performance Shaders (MPS)"_qs,
                                              u"💡 Unified Memory: GPU partage la RAM système"_qs};
        // Differs from the Apple row in the type alone: only Apple's own chips get the line about
        // unified memory.
        QTest::newRow("Intel Mac") << described(GpuType::IntelMetal, false, false, true) << int(Os::MacOs)
                                   << QStringList{u"🍎 Apple GPU: G"_qs,
                                                  u"🎯 Recommendation: Metal Performance Shaders (MPS)"_qs,
                                                  u"💡 Metal support disponible"_qs};
        QTest::newRow("ROCm") << described(GpuType::Amd, false, true) << int(Os::Linux)
                              << QStringList{u"🔴 AMD GPU: G"_qs, u"🎯 Recommendation: ROCm Installation"_qs};
        QTest::newRow("AMD without ROCm") << described(GpuType::Amd) << int(Os::Linux)
                                          << QStringList{u"🔴 AMD GPU detected: G"_qs, u"⚠️ ROCm not installed"_qs,
                                                         u"💡 Install ROCm for better performance"_qs};
        // The same description as in the row before. Only the Os argument differs, and it replaces
        // the advice to install ROCm, which macOS does not have.
        QTest::newRow("AMD on macOS") << described(GpuType::Amd) << int(Os::MacOs)
                                      << QStringList{u"🔴 AMD GPU detected: G"_qs, u"⚠️ ROCm not installed"_qs,
                                                     u"💡 ROCm not available on macOS - using CPU"_qs};
        // The description names a GPU, but an Intel one gets no line of its own, just the CPU
        // recommendation.
        QTest::newRow("CPU") << described(GpuType::IntelArc) << int(Os::Windows)
                             << QStringList{u"🎯 Recommendation: CPU Installation"_qs};
    }
    void summary_lines()
    {
        QFETCH(SystemFacts, info);
        QFETCH(int, os);
        QFETCH(QStringList, tail);
        // The second line says Linux in the macOS and Windows rows too: it prints the
        // description's own text, while the Os argument only steers the advice.
        QCOMPARE(system_summary_lines(info, Os(os)),
                 QStringList({u"🎵 Velmora Installer v1.0"_qs, u"🖥️ System: Linux 6.1"_qs, u"💾 RAM: 31.3 GB"_qs})
                     + tail);
    }

    void system_box_text_lines()
    {
        // The GPU is left unset here, and the box shows the default "None".
        SystemFacts known;
        known.os = u"Linux 6.1"_qs;
        known.cpu = u"Ryzen"_qs;
        known.cpu_cores = 8;
        known.cpu_threads = 16;
        known.ram_gb = 32.0;
        QCOMPARE(system_box_text(known),
                 u"OS: Linux 6.1\nCPU: Ryzen (8 cores, 16 threads)\nRAM: 32.0 GB\nGPU: None"_qs);
        // Without a processor name two blanks follow "CPU:", and an unset core count is written as
        // a word, not as 0.
        SystemFacts unknown_cores;
        unknown_cores.os = u"Windows 11"_qs;
        unknown_cores.cpu_threads = 4;
        unknown_cores.ram_gb = 7.9;
        unknown_cores.gpu = u"X"_qs;
        QCOMPARE(system_box_text(unknown_cores),
                 u"OS: Windows 11\nCPU:  (unknown cores, 4 threads)\nRAM: 7.9 GB\nGPU: X"_qs);
    }

    // What a system-information facility that can tell nothing, or odd things, leaves in the
    // description, the report's record, the system box and the step's worker count.
    void odd_system_facts_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<OsFacts>("facts");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("box");
        // The common end of the expected records, closing brace included; each row writes the
        // fields up to ram_gb and appends this.
        const QString no_gpu = uR"j("gpu":"None","cuda_available":false,"rocm_available":false,)j"
                               uR"j("mps_available":false,"gpu_type":"cpu","gpu_list":[],)j"
                               uR"j("recommended_install":"cpu","cuda_installed":false})j"_qs;
        // The system text is a single blank: name and release are joined by one even when both are
        // empty. Zero threads means unknown and is written so in the box, while the record keeps
        // the 0.
        QTest::newRow("nothing known") << int(Os::Linux) << OsFacts{}
                                       << uR"j({"os":" ","cpu":"","cpu_cores":null,"cpu_threads":0,"ram_gb":0.0,)j"_qs + no_gpu
                                       << u"OS:  \nCPU:  (unknown cores, unknown threads)\nRAM: 0.0 GB\nGPU: None"_qs;
        // One byte short of 8 GiB still shows as 8.0 after rounding. The missing product version
        // also ends the Metal stage early, so the absent system_profiler causes no warning.
        QTest::newRow("macOS without a product version")
            << int(Os::MacOs) << mac_facts(QString(), 8 * gib - 1)
            << uR"j({"os":"Darwin 23.1.0","cpu":"arm","cpu_cores":8,"cpu_threads":8,"ram_gb":8.0,)j"_qs + no_gpu
            << u"OS: Darwin 23.1.0\nCPU: arm (8 cores, 8 threads)\nRAM: 8.0 GB\nGPU: None"_qs;
        OsFacts odd_names = linux_facts();
        odd_names.processor = u"Ryzen™ \"7\"\t\\"_qs;
        // A count of 0 is a known value and differs from an unset one: the record has 0 and not
        // null, and the box says "0 cores".
        odd_names.physical_cores = 0;
        QTest::newRow("names to escape, zero cores")
            << int(Os::Linux) << odd_names
            << u"{\"os\":\"Linux 6.1.0-18-amd64\",\"cpu\":\"Ryzen™ \\\"7\\\"\\t\\\\\",\"cpu_cores\":0,"
               "\"cpu_threads\":20,\"ram_gb\":16.0,"_qs + no_gpu
            << u"OS: Linux 6.1.0-18-amd64\nCPU: Ryzen™ \"7\"\t\\ (0 cores, 20 threads)\nRAM: 16.0 GB\nGPU: None"_qs;
    }
    void odd_system_facts()
    {
        QFETCH(int, os);
        QFETCH(OsFacts, facts);
        QFETCH(QString, record);
        QFETCH(QString, box);
        FakeTools none({});
        QTemporaryDir home;
        Notices notices;
        const InstallerHost host = test_host(Os(os), facts, home.path());
        const SystemFacts info = get_system_facts(host, notices.sink());
        QCOMPARE(dumped(system_info_json(info)), record);
        QCOMPARE(system_box_text(info), box);
        QCOMPARE(notices.lines, QStringList());
        const int workers = make_install_context(host, info, false, {}, {}, {})->logical_processors;
        // A known processor count is used as it is, 20 for the Linux facts. When it is 0, Qt's own
        // estimate takes over, and at least one worker remains.
        QCOMPARE(workers, facts.logical_cores > 0 ? facts.logical_cores : std::max(1, QThread::idealThreadCount()));
    }

    // The record a description with nothing detected writes, and how a device's memory and
    // the fields only some tools tell are written.
    void record_of_a_described_machine()
    {
        // A default description has an empty system name; the single blank in the test above comes
        // from the detection joining two empty parts.
        QCOMPARE(dumped(system_info_json(SystemFacts{})),
                 uR"j({"os":"","cpu":"","cpu_cores":null,"cpu_threads":0,"ram_gb":0.0,"gpu":"None",)j"
                 uR"j("cuda_available":false,"rocm_available":false,"mps_available":false,"gpu_type":"cpu",)j"
                 uR"j("gpu_list":[],"recommended_install":"cpu","cuda_installed":false})j"_qs);
        SystemFacts info;
        // Device A keeps its fraction and writes unified_memory because false is a known value;
        // its empty source is left out. Device B's 8192.0 becomes the whole number 8192, and its
        // unset unified_memory gives no key.
        info.gpu_list = {GpuDevice{u"A"_qs, 1536.5, GpuType::Amd, false, QString()},
                         GpuDevice{u"B"_qs, 8192.0, GpuType::IntelMetal, std::nullopt, u"wmic"_qs}};
        // With the three flags set at once, CUDA has to win the recommendation.
        info.cuda_available = info.mps_available = info.rocm_available = true;
        info.mps_ready = true;
        const json record = system_info_json(info);
        QCOMPARE(dumped(record["gpu_list"]),
                 uR"j([{"name":"A","memory_mb":1536.5,"type":"amd","unified_memory":false},)j"
                 uR"j({"name":"B","memory_mb":8192,"type":"intel_metal","detected_via":"wmic"}])j"_qs);
        QCOMPARE(dumped(record["recommended_install"]), u"\"cuda\""_qs);
        QCOMPARE(dumped(record["mps_ready"]), u"true"_qs);
    }
};

QTEST_GUILESS_MAIN(TestHardwareProfile)
#include "test_hardware_profile.moc"
