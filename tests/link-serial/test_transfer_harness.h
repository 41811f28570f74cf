// The link harness (whose queue hands its steps to the transfers) with an
// answering prompt, and a hook on the bytes the PC puts
// on the line, so tests can damage a block on its way to the recorder.
#pragma once

#include "link_harness.h"

#include "TransferOps.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <deque>
#include <functional>

namespace tethra::serial::testing {

// Answers questions from a script; records what was asked.
class AnsweringPrompt : public platform::Prompt {
public:
    std::deque<platform::PromptAnswer> answers;
    std::deque<QStringList> files;
    QStringList asked;
    std::vector<platform::PromptButtons> buttons;
    QStringList fileDialogs;
    QStringList fileFilters;

    // Runs while a question is open (a real box runs the event loop until
    // the user answers).
    std::function<void()> whileAsked;

    platform::PromptAnswer message(const QString&, const QString& text, platform::PromptIcon,
                                   platform::PromptButtons b) override {
        asked << text;
        buttons.push_back(b);
        if (whileAsked)
            whileAsked();
        if (answers.empty())
            return platform::PromptAnswer::No;
        const auto a = answers.front();
        answers.pop_front();
        return a;
    }
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    QStringList chooseFiles(const QString& title, const QString&, const QString& filter) override {
        fileDialogs << title;
        fileFilters << filter;
        if (files.empty())
            return {};
        auto f = files.front();
        files.pop_front();
        return f;
    }
};

class TransferHarness : public LinkHarness {
public:
    explicit TransferHarness(const PortFit& fit = {}) : LinkHarness({}, fit) {
        link->transfers().setPrompt(&prompt, "Tethra");
        link->transfers().refreshLocalList = [this](int code) { refreshes.push_back(code); };
    }

    TransferOps& ops() { return link->transfers(); }

    // Idle with no job, no pending read-back and no timer of a transfer left
    // to fire (a list re-read after a failure included).
    bool settled() {
        return idle() && !link->transfers().downloadJobRunning() && !link->transfers().uploadJobRunning() &&
               !link->transfers().listsReadDue();
    }
    bool runToEnd(int64_t limitMs = 60000) {
        // Run until the transfer is over and then let every timer that is
        // still due (a list re-read, a memory status) play out.
        if (!runUntil([&] { return settled(); }, limitMs))
            return false;
        runUntil([] { return false; }, 3000);
        return settled();
    }

    AnsweringPrompt prompt;
    std::vector<int> refreshes;
};

// A data block of a transfer (a FileHead counted) as the PC puts it on the line.
inline bool IsBlock(const uint8_t* b, size_t n) {
    return n == kBlockSize && (b[128] == kFlagMore || b[128] == kFlagLast);
}

// Counts the data blocks the PC sends and runs an action when the k-th
// passes (before the recorder sees it).
struct BlockWatch {
    int seen = 0;
    int at = 0;
    std::function<void(uint8_t*)> action;
    void operator()(uint8_t* b, size_t n) {
        if (!IsBlock(b, n))
            return;
        if (++seen == at && action)
            action(b);
    }
};

// The frames the recorder took from the PC that `pred` picks.
inline size_t CountFrames(const TransferHarness& h, const std::function<bool(const std::vector<uint8_t>&)>& pred) {
    size_t n = 0;
    for (const auto& f : h.recorder.receivedFrames())
        if (pred(f))
            ++n;
    return n;
}

// Whether the status panel showed `text` at some point.
inline bool Shown(const TransferHarness& h, const QString& text) {
    return std::find(h.view.panelHistory.begin(), h.view.panelHistory.end(), text) != h.view.panelHistory.end();
}

inline QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline void WriteAll(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

// Bytes that differ from block to block, so a lost or doubled block shows.
inline QByteArray Pattern(int size, int seed = 1) {
    QByteArray b(size, Qt::Uninitialized);
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<char>(x & 0xFF);
    }
    return b;
}

inline QByteArray ToBytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// Connects and downloads one file of 1000 bytes to the message page; the
// recorder stops taking it at the third block.  Runs until all is settled.
inline void DownloadStoppedAtTheThirdBlock(TransferHarness& h) {
    ASSERT_TRUE(h.connect());
    const QString zip = h.settings->todoZipPath();
    WriteAll(zip + "a.32", Pattern(1000));
    h.recorder.stopNextDownloadAt(3);
    ASSERT_TRUE(h.ops().MnuUpLoadWavClick(PageMsg, {zip + "a.32"}, zip));
    ASSERT_TRUE(h.runToEnd());
}

// Files in a folder other than the ones a test put there: temporary names
// left behind show up here.
inline QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace tethra::serial::testing
