/*
 * Feeds the text of hardware query tools to the parsers and compares what they find, without
 * running a tool. The parsers return different types, so reading() picks one by name and flattens
 * its result into a line with '|' between the fields, and one table can then hold rows for several
 * parsers. The texts come from fixture files for whole captured outputs, from the rows themselves
 * for near misses, and from noise that is given to each name in all_parsers. A row's parser name
 * has to match one that reading() knows.
 */
#include "core/nvidia_query.h"
#include "installer/detection/gpu_parsers.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

QString fixture(const QString& relative)
{
    QFile f(QDir(source_dir()).filePath(u"tests/fixtures/tools/"_qs + relative));
    if (!f.open(QIODevice::ReadOnly))
        return u"<missing fixture "_qs + relative + u'>';
    return QString::fromUtf8(f.readAll());
}

QString text(const std::optional<QString>& v)
{
    // A value that was found but is empty gives an empty text, so it stays distinct from "none".
    return v ? *v : u"none"_qs;
}

// One parser's reading as a line, "none" when it found nothing.
QString reading(const QString& parser, const QString& output)
{
    if (parser == u"system_profiler") {
        // The Apple rows expect 12288, which is three quarters of 16 × 1024, although the M3 Pro
        // text holds no memory figure. Keep this 16.0 and those rows in step.
        const auto gpu = parse_system_profiler_displays(output, 16.0);
        if (!gpu)
            return u"none"_qs;
        return gpu->name + u'|' + QString::number(gpu->memory_mb) + u'|' + gpu_type_name(gpu->type) + u'|'
               + (gpu->unified_memory ? u"unified"_qs : u"own memory"_qs) + u'|' + gpu->display_name;
    }
    if (parser == u"nvidia-smi") {
        // Only the first card is compared. Its memory is a text and not a number, so a placeholder
        // such as "[N/A]" comes through unchanged.
        const QList<NvidiaGpu> gpus = parse_nvidia_smi_csv(output);
        return gpus.isEmpty() ? u"none"_qs : gpus.first().name + u'|' + gpus.first().memory_total_mb;
    }
    if (parser == u"rocm-smi")
        return text(parse_rocm_smi_product_name(output));
    if (parser == u"wmic amd") {
        const auto gpu = parse_wmic_amd_csv(output);
        return gpu ? gpu->name + u'|' + QString::number(gpu->memory_mb) : u"none"_qs;
    }
    if (parser == u"lspci -nn amd")
        return text(parse_lspci_nn_amd(output));
    if (parser == u"wmic intel" || parser == u"lspci intel") {
        const auto gpu = parser == u"wmic intel" ? parse_wmic_intel(output) : parse_lspci_intel(output);
        return gpu ? gpu_type_name(gpu->type) + u'|' + gpu->gpu : u"none"_qs;
    }
    // This must differ from "none": a misspelt parser name would otherwise satisfy the rows that
    // expect nothing to be found.
    return u"unknown parser"_qs;
}

// The garbage test runs through this list, so a parser added to reading() has to be named here
// too, or noise is never tried on it.
const QStringList all_parsers{u"system_profiler"_qs, u"nvidia-smi"_qs,    u"rocm-smi"_qs,
                              u"wmic amd"_qs,        u"lspci -nn amd"_qs, u"wmic intel"_qs,
                              u"lspci intel"_qs};

}  // namespace

class TestGpuParsers : public QObject {
    Q_OBJECT
private slots:
    // Captured outputs of each tool on the machines the installer meets.
    void captured_outputs_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("parser");
        QTest::addColumn<QString>("expected");
        auto row = [](const char* name, const char* file, const char* parser, const QString& expected) {
            QTest::newRow(name) << QString::fromLatin1(file) << QString::fromLatin1(parser) << expected;
        };
        // The fields are name, memory in MB, type, kind of memory and display name. The display
        // name leaves the memory out when it is unified; the next row, a card with its own memory,
        // has it in brackets.
        row("Apple M2", "apple_m2/system_profiler.out", "system_profiler",
            u"Apple M2|12288|apple_metal|unified|Apple M2"_qs);
        row("Intel Mac with a Radeon", "intel_mac_radeon/system_profiler.out", "system_profiler",
            u"Radeon Pro 580X|8192|intel_metal|own memory|Radeon Pro 580X (8192MB)"_qs);
        row("NVIDIA card", "nvidia/nvidia-smi.out", "nvidia-smi", u"NVIDIA GeForce RTX 3080|10240"_qs);
        // The rows that expect "none" give a parser another maker's machine. They keep a rule from
        // growing so wide that it claims a foreign card.
        row("NVIDIA card is no AMD", "nvidia/lspci-nn.out", "lspci -nn amd", u"none"_qs);
        row("NVIDIA card is no Intel", "nvidia/lspci.out", "lspci intel", u"none"_qs);
        row("AMD under ROCm", "amd_rocm/rocm-smi.out", "rocm-smi", u"Radeon RX 7900 XTX"_qs);
        // The device's own description and one PCI identifier, not "00.0 VGA compatible
        // controller [0300]: ..." with the identifier twice.
        row("AMD without ROCm", "amd_no_rocm/lspci-nn.out", "lspci -nn amd",
            u"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT] [1002:73bf] (rev c1)"_qs);
        row("AMD without ROCm is no Intel", "amd_no_rocm/lspci.out", "lspci intel", u"none"_qs);
        row("AMD on Windows", "amd_windows/wmic-amd.out", "wmic amd", u"AMD Radeon RX 580 2048SP|4095"_qs);
        row("AMD on Windows is no Intel", "amd_windows/wmic-name.out", "wmic intel", u"none"_qs);
        row("Intel Arc", "intel_arc/lspci.out", "lspci intel",
            u"intel_arc|Intel Corporation DG2 [Arc A770] (rev 08)"_qs);
        // "Corporation" holds "ati", but not as a word.
        row("Intel Arc is no AMD", "intel_arc/lspci-nn.out", "lspci -nn amd", u"none"_qs);
        row("Intel Arc on Windows", "intel_arc/wmic-name.out", "wmic intel",
            u"intel_arc|Intel(R) Arc(TM) A770 Graphics"_qs);
        row("Intel Arc on Windows is no AMD", "intel_arc/wmic-amd.out", "wmic amd", u"none"_qs);
        row("Intel UHD", "intel_uhd/lspci.out", "lspci intel",
            u"intel_integrated|Intel Corporation UHD Graphics 620 (rev 07)"_qs);
        row("Intel UHD is no AMD", "intel_uhd/lspci-nn.out", "lspci -nn amd", u"none"_qs);
        row("CPU only, no AMD", "cpu_only/lspci-nn.out", "lspci -nn amd", u"none"_qs);
        row("CPU only, no Intel", "cpu_only/lspci.out", "lspci intel", u"none"_qs);
    }
    void captured_outputs()
    {
        QFETCH(QString, file);
        QFETCH(QString, parser);
        QFETCH(QString, expected);
        QCOMPARE(reading(parser, fixture(file)), expected);
    }

    // Lines that come close to what a rule looks for.
    void single_lines_data()
    {
        QTest::addColumn<QString>("parser");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("expected");
        // The second field is bytes: 4293918720 / 1048576 = 4095 MB. The name comes from the third
        // field.
        QTest::newRow("wmic memory in bytes")
            << u"wmic amd"_qs << u"Node1,4293918720,AMD Radeon RX 580"_qs << u"AMD Radeon RX 580|4095"_qs;
        // Only the Name column counts: without one, nothing names a GPU.
        QTest::newRow("wmic without a name field")
            << u"wmic amd"_qs << u"Node1,4293918720 radeon"_qs << u"none"_qs;
        // The text names a card, but with no commas there is no Name column to take it from.
        QTest::newRow("wmic with one field") << u"wmic amd"_qs << u"AMD Radeon"_qs << u"none"_qs;
        // A memory field that is not made of digits costs only the figure: the card is still
        // reported, with 0 for unknown.
        QTest::newRow("wmic memory not digits")
            << u"wmic amd"_qs << u"Node1,-1,AMD Radeon Vega 8"_qs << u"AMD Radeon Vega 8|0"_qs;
        // The word Radeon stands in the first column, the computer's name, and there is no third
        // one.
        QTest::newRow("wmic two fields")
            << u"wmic amd"_qs << u"Radeon,1048576"_qs << u"none"_qs;
        // RAMDISK holds the letters "amd" and NAVIGATOR the letters "navi", so a search over the
        // whole line would turn these two Intel machines into AMD ones.
        QTest::newRow("wmic computer name holds amd")
            << u"wmic amd"_qs
            << u"Node,AdapterRAM,Name\nRAMDISK-PC,1073741824,Intel(R) UHD Graphics 630\nNAVIGATOR,0,Intel(R) Iris(R) Xe Graphics\n"_qs
            << u"none"_qs;
        // The same computer name stands before both cards. The parser has to pass over the heading
        // and the Intel line and go on to the third line.
        QTest::newRow("wmic computer name and an AMD card")
            << u"wmic amd"_qs
            << u"Node,AdapterRAM,Name\nRAMDISK-PC,1073741824,Intel(R) UHD Graphics 630\nRAMDISK-PC,4293918720,AMD Radeon RX 580\n"_qs
            << u"AMD Radeon RX 580|4095"_qs;
        // A placeholder in brackets is kept as the memory text, so the card is not lost with its
        // figure. The row with "lots" shows that a plain word in that place drops the line.
        QTest::newRow("nvidia-smi memory not reported")
            << u"nvidia-smi"_qs << u"NVIDIA GH200 480GB, [N/A], 0\n"_qs << u"NVIDIA GH200 480GB|[N/A]"_qs;
        QTest::newRow("nvidia-smi memory not supported")
            << u"nvidia-smi"_qs << u"Tesla K80, [Not Supported], [Not Supported]\n"_qs
            << u"Tesla K80|[Not Supported]"_qs;
        QTest::newRow("nvidia-smi memory is text")
            << u"nvidia-smi"_qs << u"Some Card, lots, 0\n"_qs << u"none"_qs;
        // The search goes on after a device without a usable name: GPU[0] is skipped and GPU[1]
        // gives the answer.
        QTest::newRow("rocm-smi N/A series skipped")
            << u"rocm-smi"_qs << u"GPU[0] : Card series: N/A\nGPU[1] : Card series: Navi 21"_qs
            << u"Navi 21"_qs;
        // The notice also holds "AMD", "GPU" and a colon, yet it must not be taken for a device
        // line. The tabs around the value are trimmed away.
        QTest::newRow("rocm-smi notice before the device lines")
            << u"rocm-smi"_qs
            << u"WARNING: AMD GPU device(s) is/are in a low-power state. Check power control/runtime_status\n"
               "==== Product Info ====\nGPU[0]\t\t: Card series: \t\tNavi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"_qs
            << u"Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"_qs;
        // The counterpart of "Corporation" in the captured outputs: here the three letters stand
        // as a word of their own and count.
        QTest::newRow("ATI as a word")
            << u"lspci -nn amd"_qs
            << u"01:00.0 VGA compatible controller [0300]: ATI Technologies Inc Rage XL PCI [1002:4752] (rev 27)"_qs
            << u"ATI Technologies Inc Rage XL PCI [1002:4752] (rev 27)"_qs;
        QTest::newRow("navi 21 line keeps one identifier")
            << u"lspci -nn amd"_qs
            << u"01:00.0 VGA compatible controller [0300]: Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [1002:73bf]"_qs
            << u"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [1002:73bf]"_qs;
        // The address has two colons of its own, so the description has to start after the class
        // in brackets and not after the first colon.
        QTest::newRow("display controller with domain")
            << u"lspci -nn amd"_qs
            << u"0000:03:00.0 Display controller [0380]: Advanced Micro Devices, Inc. [AMD/ATI] Lexa XT [1002:699f]"_qs
            << u"Advanced Micro Devices, Inc. [AMD/ATI] Lexa XT [1002:699f]"_qs;
        // The identifier stands before the colon and the description after it, so cutting at the
        // colon loses the identifier and it is added back at the end.
        QTest::newRow("identifier appended when the description lacks it")
            << u"lspci -nn amd"_qs << u"VGA [1002:73bf] AMD: Radeon thing"_qs
            << u"Radeon thing [1002:73bf]"_qs;
        QTest::newRow("no blank after the colon")
            << u"lspci -nn amd"_qs << u"VGA AMD:Radeon thing [1002:73bf]"_qs
            << u"Radeon thing [1002:73bf]"_qs;
        // The first matching line decides: the Arc card further down does not replace the
        // integrated graphics.
        QTest::newRow("intel integrated before arc line")
            << u"lspci intel"_qs
            << u"00:02.0 VGA compatible controller: Intel Corporation Iris Xe Graphics (rev 01)\n"
               "03:00.0 VGA compatible controller: Intel Corporation DG2 [Arc A380]"_qs
            << u"intel_integrated|Intel Corporation Iris Xe Graphics (rev 01)"_qs;
        // The heading "Name" is passed over and the blanks that pad the column are trimmed.
        QTest::newRow("wmic intel uhd")
            << u"wmic intel"_qs << u"Name\nIntel(R) UHD Graphics 630  \n"_qs
            << u"intel_integrated|Intel(R) UHD Graphics 630"_qs;
        // The Intel chipset stands first in the text and the Apple one second, so taking the first
        // chipset line would give the wrong answer here.
        QTest::newRow("apple chipset wins over a later intel one")
            << u"system_profiler"_qs
            << u"      Chipset Model: Intel Iris Plus\n      Chipset Model: Apple M3 Pro\n"_qs
            << u"Apple M3 Pro|12288|apple_metal|unified|Apple M3 Pro"_qs;
        // Beyond what a 64-bit count holds once in MB: unknown, and the name stands alone.
        QTest::newRow("intel mac VRAM overflowing in GB")
            << u"system_profiler"_qs
            << u"      Chipset Model: AMD Radeon Pro 5500M\n      VRAM (Total): 9999999999999999 GB\n"_qs
            << u"AMD Radeon Pro 5500M|0|intel_metal|own memory|AMD Radeon Pro 5500M"_qs;
        // This figure is above 2^64 before any conversion, so reading the number fails. In the row
        // before, the number can be read and only the step to MB overflows.
        QTest::newRow("intel mac VRAM beyond the count")
            << u"system_profiler"_qs
            << u"      Chipset Model: AMD Radeon Pro 5500M\n      VRAM (Total): 99999999999999999999 MB\n"_qs
            << u"AMD Radeon Pro 5500M|0|intel_metal|own memory|AMD Radeon Pro 5500M"_qs;
        // 9007199254740991 is 2^53 - 1, and times 1024 it gives 2^63 - 1024. One GB more would be
        // 2^63, which a signed 64-bit count cannot hold.
        QTest::newRow("intel mac VRAM largest that fits")
            << u"system_profiler"_qs
            << u"      Chipset Model: AMD Radeon Pro 5500M\n      VRAM (Total): 9007199254740991 GB\n"_qs
            << u"AMD Radeon Pro 5500M|9223372036854774784|intel_metal|own memory|AMD Radeon Pro 5500M (9223372036854774784MB)"_qs;
        // The dynamic maximum is no total, so the 1536 is ignored: the memory stays 0 and the
        // display name carries no figure.
        QTest::newRow("intel mac without a total VRAM line")
            << u"system_profiler"_qs
            << u"      Chipset Model: Intel Iris Plus Graphics 655\n      VRAM (Dynamic, Max): 1536 MB\n"_qs
            << u"Intel Iris Plus Graphics 655|0|intel_metal|own memory|Intel Iris Plus Graphics 655"_qs;
    }
    void single_lines()
    {
        QFETCH(QString, parser);
        QFETCH(QString, output);
        QFETCH(QString, expected);
        QCOMPARE(reading(parser, output), expected);
    }

    // Nothing, noise or a tool's error text: every parser finds nothing and none fails.
    void garbage_finds_nothing_data()
    {
        QTest::addColumn<QString>("output");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank lines") << u"\n\n  \r\n"_qs;
        // The length is passed because the text begins with a zero byte: without it the array
        // would end there and be empty.
        QTest::newRow("binary noise")
            << QString::fromLatin1(QByteArray("\x00\x01\xff\xfe\x7f:::\x00\x02,,,\x1b[0m", 17));
        QTest::newRow("lone colons and commas") << u":\n::\n,\n,,,\nChipset Model\n"_qs;
        QTest::newRow("tool error text")
            << u"lspci: Cannot open /sys/bus/pci/devices\nsh: 1: command failed\n"_qs;
        // One line without a break, long enough to show a pattern whose cost grows steeply with
        // the length of its input.
        QTest::newRow("very long line") << QString(200000, u'x');
    }
    void garbage_finds_nothing()
    {
        QFETCH(QString, output);
        // QCOMPARE leaves the function at the first mismatch, so the parsers after a failing one
        // are not tried for that row.
        for (const QString& parser : all_parsers)
            QCOMPARE(reading(parser, output), u"none"_qs);
    }
};

QTEST_GUILESS_MAIN(TestGpuParsers)
#include "test_gpu_parsers.moc"
