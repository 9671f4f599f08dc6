#pragma once

#include <QList>
#include <QtGlobal>

#include <vector>

// One process as the system lists it: its id, the id of the process that started it, and when
// it was created (any measure that grows with time: only the order counts).
struct ListedProcess {
    qint64 pid = 0;
    qint64 parent = 0;
    quint64 created = 0;
    bool operator==(const ListedProcess&) const = default;
};

// The processes `root` started and those they started in turn, found through the parent ids in
// `all`, each parent before its children. A parent id outlives its process and may since have
// been given to another: a process counts as a child only when it was created no earlier than
// the parent it names, so nothing an earlier holder of a reused id started is ever counted.
QList<ListedProcess> descendants_of(const ListedProcess& root, const std::vector<ListedProcess>& all);
