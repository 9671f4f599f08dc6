#include "installer/platform/process_tree.h"

#include <QTest>

// How a stopped server's workers are found from the system's list of processes on Windows,
// where a parent id is all that ties a process to the one that started it.

Q_DECLARE_METATYPE(std::vector<ListedProcess>)

class TestProcessTree : public QObject {
    Q_OBJECT

private slots:
    void the_tree_is_found_by_parent_and_age_data()
    {
        QTest::addColumn<std::vector<ListedProcess>>("all");
        QTest::addColumn<QList<qint64>>("found");
        // The server is process 100, created at 50.
        QTest::newRow("workers and theirs") << std::vector<ListedProcess>{{300, 200, 70}, {200, 100, 60}, {201, 100, 61}}
                                            << QList<qint64>{200, 201, 300};
        QTest::newRow("a stranger and its child") << std::vector<ListedProcess>{{400, 4, 10}, {401, 400, 80}}
                                                  << QList<qint64>{};
        // Started by an earlier process 100, before this one was: the id was reused.
        QTest::newRow("older than the id's holder") << std::vector<ListedProcess>{{500, 100, 40}, {501, 500, 90}}
                                                    << QList<qint64>{};
        // A worker that ended: its id went to a process whose own parent is a stranger; the
        // stranger's children, created later, name the reused id and are not the server's.
        QTest::newRow("reused id further down") << std::vector<ListedProcess>{{200, 100, 60}, {600, 200, 55}}
                                                << QList<qint64>{200};
        QTest::newRow("created in the same tick") << std::vector<ListedProcess>{{700, 100, 50}} << QList<qint64>{700};
        QTest::newRow("a process naming itself") << std::vector<ListedProcess>{{100, 100, 50}, {800, 800, 60}}
                                                 << QList<qint64>{};
    }

    void the_tree_is_found_by_parent_and_age()
    {
        QFETCH(std::vector<ListedProcess>, all);
        QFETCH(QList<qint64>, found);
        QList<qint64> pids;
        for (const ListedProcess& process : descendants_of({100, 1, 50}, all))
            pids << process.pid;
        QCOMPARE(pids, found);
    }
};

QTEST_GUILESS_MAIN(TestProcessTree)
#include "test_process_tree.moc"
