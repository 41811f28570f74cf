// One running copy per user, decided by the lock file the running copy
// holds: a copy that is still starting (not listening yet) keeps its place,
// its socket is never taken away, and of two copies started at the same
// moment exactly one opens its window.
#include "SingleInstance.h"
#include "private_runtime.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace tethra::serial;
using tethra::serial::testing::Runtime;

namespace {

// Upper bound of a wait for another process or a socket: only a safety net
// (the waits end with their event), generous for loaded machines.
constexpr int kEventLimitMs = 60000;

// Lets events run until pred holds or ms have passed.
bool WaitFor(const std::function<bool()>& pred, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!pred() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

}  // namespace

TEST(SingleInstanceLock, OnlyTheHolderListensAndItsSocketStays) {
    Runtime rt;
    auto first = std::make_unique<SingleInstance>();
    ASSERT_TRUE(first->tryLock());  // started, not listening yet

    // A second copy meanwhile: no lock, no socket of its own.
    SingleInstance second;
    EXPECT_FALSE(second.tryLock());
    EXPECT_FALSE(second.listen([] {}));
    EXPECT_FALSE(QFileInfo::exists(first->serverName()));

    int activations = 0;
    ASSERT_TRUE(first->listen([&] { ++activations; }));
    // A third copy cannot take the live copy's socket either.
    SingleInstance third;
    EXPECT_FALSE(third.listen([] {}));
    EXPECT_TRUE(second.notifyRunningCopy(5000));
    EXPECT_TRUE(third.notifyRunningCopy(5000));
    EXPECT_TRUE(WaitFor([&] { return activations == 2; }, kEventLimitMs));
    EXPECT_EQ(activations, 2);

    // The lock goes with its holder: the next copy is the running one.
    first.reset();
    SingleInstance next;
    EXPECT_FALSE(next.notifyRunningCopy(0));
    EXPECT_TRUE(next.listen([] {}));
}

#ifdef TETHRA_BIN_DIR
// The running copy is slow to start: it holds the lock but listens only
// later.  A copy of the program started in that time does not open a
// window; it waits for the running copy's socket, wakes it and ends.
TEST(SingleInstanceLock, ACopyStartedWhileTheFirstStartsEnds) {
    Runtime rt;
    SingleInstance first;
    ASSERT_TRUE(first.tryLock());
    QProcess second;
    rt.start(second);
    ASSERT_TRUE(second.waitForStarted(kEventLimitMs));
    // Let the second copy get well into its start before the first listens.
    WaitFor([&] { return second.state() == QProcess::NotRunning || QFileInfo::exists(first.serverName()); }, 2000);
    int activations = 0;
    ASSERT_TRUE(first.listen([&] { ++activations; }));
    ASSERT_TRUE(WaitFor([&] { return second.state() == QProcess::NotRunning; }, kEventLimitMs))
        << "the second copy opened a window";
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(WaitFor([&] { return activations == 1; }, kEventLimitMs));
}

// Two copies started at the same moment: one runs, the other ends.
TEST(SingleInstanceLock, TwoCopiesAtTheSameMomentOpenOneWindow) {
    Runtime rt;
    QProcess a, b;
    rt.start(a);
    rt.start(b);
    ASSERT_TRUE(a.waitForStarted(kEventLimitMs));
    ASSERT_TRUE(b.waitForStarted(kEventLimitMs));
    const bool oneEnded = WaitFor([&] { return a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning; },
                                  kEventLimitMs);
    // Give the other one time to end too, if it were going to.
    WaitFor([&] { return a.state() == QProcess::NotRunning && b.state() == QProcess::NotRunning; }, 3000);
    const int running = (a.state() != QProcess::NotRunning) + (b.state() != QProcess::NotRunning);
    for (QProcess* p : {&a, &b}) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(kEventLimitMs);
        } else {
            EXPECT_EQ(p->exitCode(), 0);
        }
    }
    EXPECT_TRUE(oneEnded);
    EXPECT_EQ(running, 1);
}
#endif
