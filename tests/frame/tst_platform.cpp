// The platform layer's count of processors follows the process's affinity (as
// `taskset` narrows it), and Qt's shared thread pool is sized by it.
#include <sched.h>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include "frame/platform/platform.h"

// Each row pins the calling thread to its CPUs, takes the count and pool size under that mask,
// then expects both to equal the row's length.
class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void processors_follow_the_affinity_data() {
        QTest::addColumn<QList<int>>("cpus");
        QTest::newRow("one") << QList<int>{0};
        QTest::newRow("two") << QList<int>{0, 1};
        // The gap matters: counting up to the highest CPU number would give 3 here, not 2.
        QTest::newRow("two apart") << QList<int>{0, 2};
    }
    void processors_follow_the_affinity() {
        QFETCH(QList<int>, cpus);
        cpu_set_t before;
        QCOMPARE(sched_getaffinity(0, sizeof before, &before), 0);
        // Skipping happens before the mask changes, so nothing needs restoring.
        for (int cpu : cpus)
            if (!CPU_ISSET(cpu, &before))
                QSKIP("this machine lets the test use fewer processors");
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (int cpu : cpus) CPU_SET(cpu, &narrowed);
        QCOMPARE(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
        const int counted = uto::platform::usable_processors();
        uto::platform::size_thread_pool();
        const int pool = QThreadPool::globalInstance()->maxThreadCount();
        // Restored before comparing, since a failing QCOMPARE returns at once; left at {0}, the
        // mask would make the later rows skip.
        QCOMPARE(sched_setaffinity(0, sizeof before, &before), 0);
        QCOMPARE(counted, cpus.size());
        QCOMPARE(pool, cpus.size());
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
