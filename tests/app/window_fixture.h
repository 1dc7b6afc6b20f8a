#pragma once
// The main window under test: its own settings file, a scripted prompt, a scripted file dialog
// and, unless a test chooses otherwise, the fake adapter of the link tests on short timings.
#include "app/relvane_dlg.h"
#include "link/link_test_support.h"
#include "pages/can_monitor.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <memory>

namespace apptest {

using linktest::CFakeAdapter;
using linktest::CScriptedPrompt;
using linktest::FakeBus;
using linktest::TempSettings;
using linktest::WaitFor;

inline LinkTimings FastTimings()
{
    LinkTimings t;
    t.linkTickMs = 50;
    t.readTimeoutMs = 2000;
    t.writeTimeoutMs = 300;
    t.firmwareTimeoutMs = 500;
    t.loadTickMs = 20;
    t.reinitDelayMs = 20;
    t.firstPacketPauseMs = 0;
    t.blockEndPauseMs = 0;
    return t;
}

class WindowFixture : public ::testing::Test {
protected:
    // Builds the window; adapters come from `factory` (default: the fake bus for every name).
    void Open(AdapterFactory factory = {})
    {
        WindowOptions options;
        options.prompt = &prompt;
        options.timings = FastTimings();
        options.factory =
            factory ? std::move(factory) : [this](const std::string& name) -> std::unique_ptr<CCanInterface> {
            adapterNames.push_back(name);
            return std::make_unique<CFakeAdapter>(bus);
        };
        options.fileChooser = [this](QWidget*, const FileDialogRequest& request) {
            requests.push_back(request);
            if (chosenFiles.empty())
                return FileDialogResult{};
            FileDialogResult r = chosenFiles.front();
            chosenFiles.pop_front();
            return r;
        };
        options.clock = [this] { return clock; };
        options.openHelp = [this](const QString& path) {
            helpOpened.push_back(path);
            return true;
        };
        Customise(options);
        window = std::make_unique<CRelvaneDlg>(std::move(options));
    }
    virtual void Customise(WindowOptions&) {}

    void TearDown() override;

    // Answers Yes to questions whose text starts with `text`.
    void AnswerYesTo(const std::string& text)
    {
        prompt.SetAnswer([text](const CScriptedPrompt::Box& box) {
            if (box.text.rfind(text, 0) == 0)
                return PromptAnswer::Yes;
            return box.buttons == PromptButtons::YesNo || box.buttons == PromptButtons::YesNoDefaultNo
                ? PromptAnswer::No
                : PromptAnswer::Ok;
        });
    }

    TempSettings settings;
    CScriptedPrompt prompt;
    std::shared_ptr<FakeBus> bus = std::make_shared<FakeBus>();
    std::vector<std::string> adapterNames;
    std::deque<FileDialogResult> chosenFiles;
    std::vector<FileDialogRequest> requests;
    QDateTime clock = QDateTime(QDate(2026, 3, 9), QTime(14, 5, 30), Qt::UTC);
    std::vector<QString> helpOpened;
    std::unique_ptr<CRelvaneDlg> window;
};

} // namespace apptest

namespace apptest {

// Handlers of OnNextModal that have not run yet.
inline std::vector<QPointer<QTimer>>& PendingModalHandlers()
{
    static std::vector<QPointer<QTimer>> timers;
    return timers;
}

// Drops the handlers that never ran (a test that shows that no dialog opens leaves one).
inline void CancelModalHandlers()
{
    for (auto& timer : PendingModalHandlers())
        delete timer.data();
    PendingModalHandlers().clear();
}

// Runs `handle` on the next modal dialog that opens (looked for from the event loop), so that a
// test can answer a dialog that a command runs with exec().
inline void OnNextModal(std::function<void(QWidget*)> handle)
{
    auto* timer = new QTimer;
    PendingModalHandlers().push_back(timer);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, handle] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            handle(modal);
        }
    });
    timer->start();
}

} // namespace apptest

inline void apptest::WindowFixture::TearDown()
{
    CancelModalHandlers();
    window.reset();
}
