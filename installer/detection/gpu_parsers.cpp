/*
 * Turns the text printed by GPU query tools into names, memory in MB and GPU types. The parsers
 * walk the lines in the tool's order and return at the first one that fits, so with several GPUs
 * the order of the output decides which is reported. The two lspci parsers work in two steps: a
 * regular expression picks the line, then lspci_device_description cuts the name out of it. Calls
 * share nothing but constant regular expressions. A memory of 0 means that the size is unknown.
 */
#include "installer/detection/gpu_parsers.h"

#include <QRegularExpression>
#include <QStringList>
#include <QtNumeric>

#include <cmath>

namespace {

// Captures all that follows the first colon of a line. It fails on a line without a colon or with
// nothing after it, which the lspci parsers use as a test before they take a name.
const QRegularExpression& after_first_colon()
{
    static const QRegularExpression re(QStringLiteral(":\\s*(.+)"));
    return re;
}

bool contains_any(const QString& text, std::initializer_list<const char16_t*> words)
{
    for (const char16_t* w : words) {
        if (text.contains(QStringView(w)))
            return true;
    }
    return false;
}

// Only the ASCII digits 0 to 9 pass: a sign, a blank, another script's digits or an empty field
// give false.
bool all_digits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// The text between the first and the second colon: "Chipset Model: Apple M1" gives "Apple M1".
// value(1) yields an empty string, not an access out of range, when there is no colon.
QString chipset_of(const QString& line)
{
    return line.split(u':').value(1).trimmed();
}

}  // namespace

// The report is walked twice, so that an Apple chipset wins even when another one is listed before
// it. Only when the first walk finds none is an Intel, AMD, NVIDIA or Radeon chipset looked for.
std::optional<MetalGpu> parse_system_profiler_displays(const QString& output, double ram_gb)
{
    const QStringList lines = output.split(u'\n');
    for (const QString& line : lines) {
        if (!line.contains(u"Chipset Model:"))
            continue;
        const QString chipset = chipset_of(line);
        if (contains_any(chipset, {u"M1", u"M2", u"M3", u"M4", u"M5", u"Apple"}))
            return MetalGpu{chipset, qint64(std::floor(ram_gb * 1024 * 0.75)),
                            GpuType::AppleMetal, true, chipset};
    }
    for (const QString& line : lines) {
        if (!line.contains(u"Chipset Model:"))
            continue;
        const QString chipset = chipset_of(line);
        // The words are in lower case and contains() minds the case, so the chipset is lowered for
        // the test; the result keeps its spelling.
        if (!contains_any(chipset.toLower(), {u"intel", u"amd", u"nvidia", u"radeon"}))
            continue;
        // The first total VRAM figure anywhere in the report, not only in this chipset's block.
        static const QRegularExpression size(QStringLiteral("(\\d+)\\s*(MB|GB)"));
        // Stays 0 when no line gives a total, and the name is then shown without a size.
        qint64 memory = 0;
        for (const QString& l : lines) {
            if (!l.contains(u"VRAM") || !l.contains(u"Total"))
                continue;
            const QRegularExpressionMatch m = size.match(l);
            if (!m.hasMatch())
                continue;
            // A figure too large for the count is no figure at all: unknown, 0.
            bool ok = false;
            // Brought to MB: "VRAM (Total): 4 GB" gives 4 * 1024 = 4096, while "1536 MB" stays
            // 1536.
            memory = m.captured(1).toLongLong(&ok);
            if (!ok || (m.captured(2) == u"GB" && qMulOverflow(memory, qint64(1024), &memory)))
                memory = 0;
            // The first figure ends the search even when it was too large to use; later ones are
            // not tried.
            break;
        }
        const QString shown = memory > 0 ? chipset + QStringLiteral(" (") + QString::number(memory)
                                               + QStringLiteral("MB)")
                                         : chipset;
        // IntelMetal is given whatever the maker, so an AMD or NVIDIA chipset found here has this
        // type too.
        return MetalGpu{chipset, memory, GpuType::IntelMetal, false, shown};
    }
    return std::nullopt;
}

std::optional<QString> parse_rocm_smi_product_name(const QString& output)
{
    for (const QString& line : output.trimmed().split(u'\n')) {
        // Device lines only ("GPU[0] : Card series: Navi 21"): the tool's own notices, such
        // as "WARNING: AMD GPU device(s) is/are in a low-power state...", mention GPUs too.
        const bool device_line = line.contains(u"Card series:") || line.trimmed().startsWith(u"GPU[");
        if (!device_line || !line.contains(u':'))
            continue;
        // The last colon counts, because a device line has several: "GPU[0] : Card series: Navi
        // 21" gives "Navi 21". An empty name or "N/A" sends the search on to the next line.
        const QString name = line.split(u':').last().trimmed();
        if (!name.isEmpty() && name != u"N/A")
            return name;
    }
    return std::nullopt;
}

std::optional<AmdGpuReading> parse_wmic_amd_csv(const QString& output)
{
    for (const QString& line : output.split(u'\n')) {
        // Only the Name column (Node,AdapterRAM,Name) tells the GPU: the node is the computer's
        // name, and a "RAMDISK-PC" holds "amd" as well.
        const QStringList fields = line.split(u',');
        // The size test comes first and guards fields[2], since blank lines have fewer columns.
        // The heading line has "Name" in that column and matches none of the words.
        if (fields.size() < 3
            || !contains_any(fields[2].toLower(), {u"amd", u"radeon", u"rx ", u"vega", u"navi"}))
            continue;
        AmdGpuReading gpu;
        gpu.name = fields[2].trimmed();
        const QString memory = fields[1].trimmed();
        bool ok = false;
        const quint64 bytes = memory.toULongLong(&ok);
        // Bytes to whole MB: 4293918720 / 1048576 = 4095. A blank or unreadable figure leaves the
        // memory at 0, but the GPU still counts as found.
        if (all_digits(memory) && ok)
            gpu.memory_mb = qint64(bytes / 1048576);
        return gpu;
    }
    return std::nullopt;
}

QString lspci_device_description(const QString& line)
{
    // The slot ("0000:01:00.0") has colons without a blank; the class ends with ": ".
    const qsizetype end_of_class = line.indexOf(QStringLiteral(": "));
    if (end_of_class >= 0) {
        const QString description = line.mid(end_of_class + 2).trimmed();
        if (!description.isEmpty())
            return description;
    }
    // Fallback for a line without ": " or with nothing after it: whatever follows the first colon,
    // or an empty string.
    return after_first_colon().match(line).captured(1).trimmed();
}

std::optional<QString> parse_lspci_nn_amd(const QString& output)
{
    // ATI must stand as a word of its own. As the match ignores case, it would otherwise be found
    // inside "compatible" and "Corporation", and VGA controllers of other makers would pass as
    // AMD.
    static const QRegularExpression amd(
        QStringLiteral("VGA.*(?:AMD|Radeon|(?<![\\p{L}\\p{N}])ATI(?![\\p{L}\\p{N}]))|Display.*AMD"),
        QRegularExpression::CaseInsensitiveOption);
    // Needs four hex digits on both sides of a colon, so the class code that -nn prints, such as
    // "[0300]", is not taken for the identifier.
    static const QRegularExpression pci_id(QStringLiteral("\\[([0-9a-f]{4}:[0-9a-f]{4})\\]"));
    for (const QString& line : output.split(u'\n')) {
        if (!amd.match(line).hasMatch() || !after_first_colon().match(line).hasMatch())
            continue;
        QString name = lspci_device_description(line);
        const QRegularExpressionMatch id = pci_id.match(line);
        // The identifier usually stands at the end of the description already; it is added only
        // when the name lacks it.
        if (id.hasMatch() && !name.contains(id.captured(0)))
            name += u' ' + id.captured(0);
        return name;
    }
    return std::nullopt;
}

std::optional<IntelGpuReading> parse_wmic_intel(const QString& output)
{
    for (const QString& line : output.split(u'\n')) {
        const QString lower = line.toLower();
        if (!lower.contains(u"intel"))
            continue;
        // Arc is tested before the integrated names, so a line that holds both counts as Arc. An
        // Intel line with none of these words is passed over and the search goes on.
        if (lower.contains(u"arc"))
            return IntelGpuReading{line.trimmed(), GpuType::IntelArc};
        if (contains_any(lower, {u"xe", u"iris", u"uhd"}))
            return IntelGpuReading{line.trimmed(), GpuType::IntelIntegrated};
    }
    return std::nullopt;
}

std::optional<IntelGpuReading> parse_lspci_intel(const QString& output)
{
    // The words must come in this order on one line, so only a device listed with the VGA class
    // can match.
    static const QRegularExpression arc(QStringLiteral("VGA.*Intel.*Arc"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression integrated(QStringLiteral("VGA.*Intel.*(UHD|Iris|Xe)"),
                                               QRegularExpression::CaseInsensitiveOption);
    for (const QString& line : output.split(u'\n')) {
        std::optional<GpuType> type;
        if (arc.match(line).hasMatch())
            type = GpuType::IntelArc;
        else if (integrated.match(line).hasMatch())
            type = GpuType::IntelIntegrated;
        if (!type || !after_first_colon().match(line).hasMatch())
            continue;
        return IntelGpuReading{lspci_device_description(line), *type};
    }
    return std::nullopt;
}
