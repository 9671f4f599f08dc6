#pragma once

#include <QList>
#include <QString>

// A program listening on a TCP port, as far as the system tells.
struct PortHolder {
    qint64 pid = 0;
    QString program;  // its executable's file name; empty when the system does not say
};

// Whether the server could take `port` on `host` now: false only when something already
// listens there. An address or port this check cannot use counts as free: the server then
// reports for itself.
bool port_is_taken(const QString& host, const QString& port);

// The programs listening on TCP `port` on any address (port_check_linux.cpp,
// port_check_macos.cpp, port_check_windows.cpp); empty when none is, or when the system does
// not tell whose a socket is.
QList<PortHolder> port_holders(quint16 port);

// "python3 (process 1234)"; "another program" when nothing is known.
QString describe_holders(const QList<PortHolder>& holders);
