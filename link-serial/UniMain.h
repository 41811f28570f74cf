// The main window of the serial edition: the tool bar, one page per shown
// recorder mode with the recorder's list, and the status bar with the link
// text and the memory panels.
#pragma once

#include "SerialLink.h"
#include "UniProcessData.h"

#include <tethra/platform/prompt.h>
#include <tethra/platform/serial_port.h>
#include <tethra/platform/timers.h>

#include <QLabel>
#include <QMainWindow>
#include <QTabWidget>
#include <QTreeWidget>
#include <array>
#include <memory>

namespace tethra::serial {

class TFrmMain : public QMainWindow, public LinkView {
    Q_OBJECT
public:
    TFrmMain(TSetSysOpts& settings, std::unique_ptr<platform::SerialPort> port,
             std::unique_ptr<platform::TimerService> timers, std::unique_ptr<platform::Prompt> prompt = nullptr,
             QWidget* parent = nullptr);
    ~TFrmMain() override;

    SerialLink& link() { return *link_; }
    QTreeWidget* deviceListView(int page) const { return lists_.at(page); }
    QString panelText(int panel) const { return panels_.at(panel)->text(); }
    QTabWidget* pages() const { return pages_; }
    void setPrompt(std::unique_ptr<platform::Prompt> prompt) { prompt_ = std::move(prompt); }

    // Message 0x1400 from a second start: restore or bring to the front.
    void BringToFront();

    // LinkView
    void setPanelText(int panel, const QString& text) override;
    void showMessage(const QString& text, platform::PromptIcon icon) override;
    void activateMsgPage() override;
    void deviceListsChanged() override;
    void showListProgress(const QString& caption, const QString& title) override;
    void closeQueueWindow() override;
    void postToQueue(int message) override;
    ProcessQueue& queue() override { return queue_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();

    TSetSysOpts& settings_;
    std::unique_ptr<platform::SerialPort> port_;
    std::unique_ptr<platform::TimerService> timers_;
    std::unique_ptr<platform::Prompt> prompt_;
    ProcessQueue queue_;
    std::unique_ptr<SerialLink> link_;
    QTabWidget* pages_ = nullptr;
    std::array<QTreeWidget*, 3> lists_{};
    std::array<QLabel*, 3> panels_{};
};

}  // namespace tethra::serial
