/*
 * Fills an OsFacts from uname() and named sysctl values read through two small helpers. Both
 * helpers report failure as an empty result, and collect_os_facts() then chooses a fallback or
 * leaves the field unset.
 */
#include "installer/platform/os_facts.h"

#include <QOperatingSystemVersion>
#include <QSysInfo>
#include <QThread>

#include <sys/sysctl.h>
#include <sys/utsname.h>

namespace {

// T must have the size of the kernel's value, hence int for the core counts and quint64 for
// hw.memsize; a buffer that is too small makes the call fail.
template <typename T>
std::optional<T> sysctl_value(const char* name)
{
    T value{};
    size_t size = sizeof(value);
    if (sysctlbyname(name, &value, &size, nullptr, 0) != 0)
        return std::nullopt;
    return value;
}

QString sysctl_text(const char* name)
{
    // The first call only asks for the length, the second fills a buffer of that size. The length
    // includes the closing zero byte, so the text is read back up to that byte.
    size_t size = 0;
    if (sysctlbyname(name, nullptr, &size, nullptr, 0) != 0 || size == 0)
        return {};
    QByteArray buffer(qsizetype(size), '\0');
    if (sysctlbyname(name, buffer.data(), &size, nullptr, 0) != 0)
        return {};
    return QString::fromUtf8(buffer.constData());
}

}  // namespace

OsFacts collect_os_facts()
{
    OsFacts facts;
    facts.system = QStringLiteral("Darwin");
    struct utsname names {};
    if (uname(&names) == 0) {
        facts.release = QString::fromLocal8Bit(names.release);
        // This is the architecture, such as "arm64", not a model name.
        facts.processor = QString::fromLocal8Bit(names.machine);
    }
    if (const auto cores = sysctl_value<int>("hw.physicalcpu"))
        facts.physical_cores = *cores;
    facts.logical_cores = sysctl_value<int>("hw.logicalcpu").value_or(QThread::idealThreadCount());
    facts.memory_total = sysctl_value<quint64>("hw.memsize").value_or(0);
    facts.macos_product_version = sysctl_text("kern.osproductversion");
    // Without the sysctl the version is put together from Qt's numbers. An unknown micro version
    // is -1 there and is raised to 0, so 13.4 reads "13.4.0".
    if (facts.macos_product_version.isEmpty()) {
        const QOperatingSystemVersion v = QOperatingSystemVersion::current();
        facts.macos_product_version = QString::number(v.majorVersion()) + u'.'
                                      + QString::number(v.minorVersion()) + u'.'
                                      + QString::number(qMax(0, v.microVersion()));
    }
    return facts;
}
