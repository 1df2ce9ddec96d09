// The course server's workers: the thread that went idle last takes the next
// work, and work posted before the pool ends still runs.
#include <QtTest>
#include <atomic>
#include <set>
#include <thread>
#include "workerpool.h"

using utoserver::WorkerPool;

class TestWorkerPool : public QObject {
    Q_OBJECT

    // Until every thread of the pool waits for work.
    static void settle(WorkerPool& pool, size_t threads) {
        while (pool.idle() < threads) std::this_thread::yield();
    }

private slots:
    // One request at a time, as a quiet server has them, runs on one thread
    // however many the pool has: a pool that took its threads in turn spread
    // them over all, each with its own stack and allocator cache in memory.
    void work_one_at_a_time_stays_on_one_thread() {
        const size_t threads = 8;
        WorkerPool pool(threads);
        std::set<std::thread::id> ran_on;
        for (int i = 0; i < 20; ++i) {
            settle(pool, threads);
            std::atomic<bool> done{false};
            std::thread::id id;
            pool.post([&] {
                id = std::this_thread::get_id();
                done = true;
            });
            while (!done) std::this_thread::yield();
            ran_on.insert(id);
        }
        QCOMPARE(ran_on.size(), size_t(1));
        pool.join();
    }

    // Work that waits for other work needs a thread for each: all of it runs
    // side by side, and what was posted before join() runs before it returns.
    void work_side_by_side_and_before_join() {
        const int threads = 4;
        WorkerPool pool(threads);
        std::atomic<int> started{0}, finished{0};
        for (int i = 0; i < threads; ++i)
            pool.post([&] {
                ++started;
                while (started < threads) std::this_thread::yield();
                ++finished;
            });
        for (int i = 0; i < 100; ++i) pool.post([&] { ++finished; });
        pool.join();
        QCOMPARE(finished.load(), threads + 100);
    }
};

QTEST_GUILESS_MAIN(TestWorkerPool)
#include "tst_workerpool.moc"
