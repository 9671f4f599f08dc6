/*
 * Holds the decisions behind the Python environment as functions of their arguments: paths,
 * command line, variables, hints and the choice of interpreter. Nothing here runs a program or
 * looks at the disk; choose_system_python gets those abilities as callbacks from its caller. Each
 * system is told apart by `os`, so the rules for one can be evaluated on another.
 */
#include "installer/steps/python_env_rules.h"

VenvLayout venv_layout(Os os)
{
    if (os == Os::Windows)
        return {u"Scripts/python.exe"_qs, u"Scripts/pip.exe"_qs, u"Scripts/activate.bat"_qs};
    return {u"bin/python"_qs, u"bin/pip"_qs, u"bin/activate"_qs};
}

QStringList venv_command(Os os, const QString& python, const QString& env_folder)
{
    QStringList command{python, u"-m"_qs, u"venv"_qs, env_folder};
    if (os == Os::Windows)
        command << u"--copies"_qs;
    else if (os == Os::MacOs)
        command << u"--symlinks"_qs;
    return command;
}

// `base` is a copy, so the caller's environment keeps its variables. The inserted values replace
// inherited ones, and a system that is neither Windows nor macOS gets the C.UTF-8 locale.
QProcessEnvironment venv_creation_environment(Os os, QProcessEnvironment base)
{
    for (const QString& name : {u"PYTHONPATH"_qs, u"VIRTUAL_ENV"_qs, u"CONDA_DEFAULT_ENV"_qs,
                                u"CONDA_PREFIX"_qs, u"PIPENV_ACTIVE"_qs, u"POETRY_ACTIVE"_qs})
        base.remove(name);
    if (os == Os::Windows) {
        base.insert(u"PYTHONIOENCODING"_qs, u"utf-8"_qs);
        base.insert(u"PYTHONLEGACYWINDOWSSTDIO"_qs, u"1"_qs);
    } else if (os == Os::MacOs) {
        base.insert(u"LC_ALL"_qs, u"en_US.UTF-8"_qs);
        base.insert(u"LANG"_qs, u"en_US.UTF-8"_qs);
    } else {
        base.insert(u"LC_ALL"_qs, u"C.UTF-8"_qs);
        base.insert(u"LANG"_qs, u"C.UTF-8"_qs);
    }
    return base;
}

// The first match wins, so the order matters: a text with both "ensurepip" and "permission" gets
// the pip hint. Lower case makes "Permission denied" match too.
QString venv_failure_hint(Os os, const QString& error_text)
{
    const QString text = error_text.toLower();
    if (text.contains(u"ensurepip"_qs))
        return u"💡 Try installing/updating pip: python -m pip install --upgrade pip"_qs;
    if (text.contains(u"permission"_qs))
        return os == Os::Windows ? u"💡 Try running as administrator"_qs
                                 : u"💡 Try running with sudo or check directory permissions"_qs;
    if (text.contains(u"ssl"_qs) || text.contains(u"certificate"_qs))
        return u"💡 SSL/Certificate issue - check network/firewall settings"_qs;
    return {};
}

bool python_version_accepted(const QString& version_output)
{
    const QString text = version_output.trimmed();
    if (!text.contains(u"Python 3."_qs))
        return false;
    // "Python 3.11.4" gives the words "Python" and "3.11.4", then the numbers 3, 11 and 4. Text in
    // front of the name shifts the words, so the second one is no version and the answer is
    // refused.
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2)
        return false;
    const QStringList numbers = words[1].split(u'.');
    if (numbers.size() < 2)
        return false;
    bool major_ok = false;
    bool minor_ok = false;
    const int major = numbers[0].toInt(&major_ok);
    const int minor = numbers[1].toInt(&minor_ok);
    // Compared as numbers, because as text "10" would sort before "8": 3.10 is accepted and 3.7 is
    // not.
    return major_ok && minor_ok && major == 3 && minor >= 8;
}

const QStringList& windows_python_candidates()
{
    static const QStringList candidates{
        u"C:\\Python311\\python.exe"_qs,
        u"C:\\Python310\\python.exe"_qs,
        u"C:\\Python39\\python.exe"_qs,
        u"C:\\Python38\\python.exe"_qs,
        u"C:\\Program Files\\Python311\\python.exe"_qs,
        u"C:\\Program Files\\Python310\\python.exe"_qs,
        u"C:\\Users\\Public\\AppData\\Local\\Programs\\Python\\Python311\\python.exe"_qs};
    return candidates;
}

// Each name on PATH is tried before the fixed Windows folders, and a program found but not
// accepted does not end the search: a "python" that is too old still lets "python3" be tried.
QString choose_system_python(Os os, const std::function<QString(const QString&)>& find_on_path,
                             const std::function<bool(const QString&)>& exists,
                             const std::function<bool(const QString&)>& accepts)
{
    for (const QString& name : {u"python"_qs, u"python3"_qs, u"python.exe"_qs}) {
        const QString found = find_on_path(name);
        if (!found.isEmpty() && accepts(found))
            return found;
    }
    if (os == Os::Windows)
        for (const QString& candidate : windows_python_candidates())
            if (exists(candidate) && accepts(candidate))
                return candidate;
    // This last answer has not passed `accepts`; if it cannot be started, the creation step
    // reports it.
    return u"python"_qs;
}

QString fallback_env_name(qint64 unix_time)
{
    return u"env_%1"_qs.arg(unix_time);
}
