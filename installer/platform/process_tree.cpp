/*
 * Walks a flat process list from one root downwards, a generation at a time, and gathers each
 * descendant once.
 */
#include "installer/platform/process_tree.h"

#include <algorithm>

QList<ListedProcess> descendants_of(const ListedProcess& root, const std::vector<ListedProcess>& all)
{
    QList<ListedProcess> found;
    const auto known = [&](qint64 pid) {
        return pid == root.pid
               || std::any_of(found.begin(), found.end(), [pid](const ListedProcess& p) { return p.pid == pid; });
    };
    // Breadth first: each generation is searched for among all processes once its parents are known.
    QList<ListedProcess> generation{root};
    while (!generation.isEmpty()) {
        QList<ListedProcess> next;
        for (const ListedProcess& parent : generation) {
            for (const ListedProcess& process : all) {
                // Equal creation times pass this test, so two processes could name each other as
                // parent; `known`, which also covers the root, keeps such a loop from running
                // forever.
                if (process.parent == parent.pid && process.created >= parent.created && !known(process.pid)) {
                    found << process;
                    next << process;
                }
            }
        }
        generation = next;
    }
    return found;
}
