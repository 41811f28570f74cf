#include "tethra/platform/unfinished_files.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>

namespace tethra::platform {
namespace fs = std::filesystem;

namespace {

// A run has a few such files at a time (an output, a working file).
constexpr int kSlots = 32;
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

enum SlotState : int { kFree = 0, kFilling = 1, kNoted = 2 };

// Read by the signal handler, so plain storage: a state flag that is set
// only once the rest is written.
struct Slot {
    std::atomic<int> state{kFree};
    dev_t dev = 0;
    ino_t ino = 0;
    char path[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slot states");

Slot g_slots[kSlots];

// Taken by Note, Forget and the holds, never by the signal handler.
std::mutex g_lock;
int g_noted = 0;
int g_holds = 0;
// Read by the signal handler: a hold is on, and the termination signal that
// came meanwhile in a thread that does not block it (0: none).
std::atomic<int> g_held{0};
std::atomic<int> g_deferred{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the hold");
bool g_caught[std::size(kTerminationSignals)] = {};
bool g_exit_hook = false;

// Removes the slot's file while its name still holds the file that was
// noted.  Async-signal-safe: lstat and unlink only.
void RemoveIfStillThere(const Slot& s) {
    if (s.state.load(std::memory_order_acquire) != kNoted) return;
    struct stat st {};
    if (::lstat(s.path, &st) == 0 && st.st_dev == s.dev && st.st_ino == s.ino) ::unlink(s.path);
}

void RemoveNotedFiles() {
    for (const Slot& s : g_slots) RemoveIfStillThere(s);
}

void AtExit() { RemoveNotedFiles(); }

void OnTermination(int sig) {
    if (g_held.load(std::memory_order_acquire) > 0) {
        // Kept for the end of the hold, which acts on it; one kept already
        // ends the process as well.
        int none = 0;
        if (!g_deferred.compare_exchange_strong(none, sig, std::memory_order_acq_rel)) return;
        if (g_held.load(std::memory_order_acquire) > 0) return;
        // The hold ended meanwhile: acted on here, unless its end took it.
        if (g_deferred.exchange(0, std::memory_order_acq_rel) == 0) return;
    }
    RemoveNotedFiles();
    // End as the signal would have ended the process.
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

// With g_lock held: catch the termination signals left at their default.
void CatchSignals() {
    struct sigaction catcher {};
    catcher.sa_handler = OnTermination;
    sigemptyset(&catcher.sa_mask);
    for (int s : kTerminationSignals) sigaddset(&catcher.sa_mask, s);
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        struct sigaction now {};
        if (::sigaction(kTerminationSignals[i], nullptr, &now) != 0) continue;
        if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) continue;
        g_caught[i] = ::sigaction(kTerminationSignals[i], &catcher, nullptr) == 0;
    }
}

// With g_lock held: give back the signals caught, unless someone else has
// taken them since.
void ReleaseSignals() {
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        if (!g_caught[i]) continue;
        g_caught[i] = false;
        struct sigaction now {};
        if (::sigaction(kTerminationSignals[i], nullptr, &now) != 0) continue;
        if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == OnTermination)
            ::signal(kTerminationSignals[i], SIG_DFL);
    }
}

}  // namespace

int NoteUnfinishedFile(const fs::path& path, int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return -1;
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    const std::string text = (ec ? path : absolute).string();
    if (text.empty() || text.size() >= PATH_MAX) return -1;
    const std::lock_guard guard(g_lock);
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
        Slot& s = g_slots[i];
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        std::memcpy(s.path, text.c_str(), text.size() + 1);
        if (!g_exit_hook) g_exit_hook = std::atexit(AtExit) == 0;
        if (g_noted++ == 0 && g_holds == 0) CatchSignals();
        s.state.store(kNoted, std::memory_order_release);
        return i;
    }
    return -1;
}

void ForgetUnfinishedFile(int handle) {
    if (handle < 0 || handle >= kSlots) return;
    const std::lock_guard guard(g_lock);
    if (g_slots[handle].state.exchange(kFree, std::memory_order_acq_rel) != kNoted) return;
    if (--g_noted == 0 && g_holds == 0) ReleaseSignals();
}

void RemoveUnfinishedFile(int handle) {
    if (handle < 0 || handle >= kSlots) return;
    RemoveIfStillThere(g_slots[handle]);
    ForgetUnfinishedFile(handle);
}

TerminationSignalsHeld::TerminationSignalsHeld() {
    sigset_t termination;
    sigemptyset(&termination);
    for (int s : kTerminationSignals) sigaddset(&termination, s);
    ::pthread_sigmask(SIG_BLOCK, &termination, &before_);
    const std::lock_guard guard(g_lock);
    if (g_holds++ == 0 && g_noted == 0) CatchSignals();
    g_held.fetch_add(1, std::memory_order_acq_rel);
}

TerminationSignalsHeld::~TerminationSignalsHeld() {
    {
        const std::lock_guard guard(g_lock);
        if (g_held.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // A signal another thread took is made this thread's own; it is
            // blocked here until the mask is given back below.
            if (const int sig = g_deferred.exchange(0, std::memory_order_acq_rel)) ::raise(sig);
        }
        if (--g_holds == 0 && g_noted == 0) ReleaseSignals();
    }
    // What came meanwhile is acted on now, by the handler or the default.
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace tethra::platform
