/*
 * Joins path parts with a forward slash and then, when the given system is Windows, swaps in
 * backslashes.
 */
#include "installer/detection/install_paths.h"

QString to_native_separators(const QString& path, Os os)
{
    QString native = path;
    if (os == Os::Windows)
        native.replace(u'/', u'\\');
    return native;
}

QString join_path(const QString& base, const QString& relative, Os os)
{
    QString joined = base;
    // An empty base gets no slash, so the result stays relative; a base that ends in either slash
    // gets no second one.
    if (!joined.isEmpty() && !joined.endsWith(u'/') && !joined.endsWith(u'\\'))
        joined += u'/';
    return to_native_separators(joined + relative, os);
}

QString default_install_path(Os os, bool is_admin, const QString& home)
{
    if (os == Os::Windows && is_admin)
        return QStringLiteral("C:/ProgramData/Velmora");
    return join_path(home, QStringLiteral("Velmora"), os);
}
