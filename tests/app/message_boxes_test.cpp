// The window's own prompt: Qt message boxes with the captions, icons and buttons of the system's
// boxes; a box asked for on the link's receive thread is shown by the window's thread while the
// receive thread waits.
#include "window_fixture.h"

#include "sim/sim_panel_adapter.h"

#include <QAction>
#include <QMessageBox>
#include <QPushButton>

namespace {

using namespace apptest;

class WindowMessageBoxes : public WindowFixture {
protected:
    void Customise(WindowOptions& options) override
    {
        options.prompt = nullptr; // the window's own Qt boxes
        options.factory = [this](const std::string&) -> std::unique_ptr<CCanInterface> {
            auto adapter = std::make_unique<CSimPanelAdapter>(SimPanelOptions{});
            ++built;
            return adapter;
        };
    }
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
        QString defaultButton;
    };
    // Answers the next message box with the button `answer`, remembering what it showed.
    void AnswerNextBox(QMessageBox::StandardButton answer, Seen& seen)
    {
        OnNextModal([answer, &seen](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr) << modal->metaObject()->className();
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.icon = box->icon();
            for (QAbstractButton* b : box->buttons())
                seen.buttons << b->text().remove('&');
            if (box->defaultButton())
                seen.defaultButton = box->defaultButton()->text().remove('&');
            box->button(answer)->click();
        });
    }
    int built = 0;
};

TEST_F(WindowMessageBoxes, QuestionsAndBoxesOfTheReceiveThreadAreShownByTheWindow)
{
    Open();
    window->show();
    ASSERT_TRUE(WaitFor([&] { return built == 2 && window->Link()->LinkState() == 1; }, 10000));

    // Reset: a question with No as the default button; No sends nothing.
    Seen reset;
    AnswerNextBox(QMessageBox::No, reset);
    window->Action("actionReset")->trigger();
    EXPECT_EQ(reset.title.toStdString(), "Confirmation Required");
    EXPECT_EQ(reset.text.toStdString(), "Are you sure that you wish to reset the switch?");
    EXPECT_EQ(reset.icon, QMessageBox::Question);
    EXPECT_EQ(reset.buttons.size(), 2);
    EXPECT_EQ(reset.defaultButton.toStdString(), "No");

    // Read: the success box is raised on the receive thread, shown here, and the image follows
    // only once it has been closed.
    Seen done;
    AnswerNextBox(QMessageBox::Ok, done);
    window->Action("actionRead")->trigger();
    ASSERT_TRUE(WaitFor([&] { return !done.title.isEmpty(); }, 15000));
    EXPECT_EQ(done.title.toStdString(), "Data transfer complete");
    EXPECT_EQ(done.text.toStdString(), "Configuration successfully recovered from the switch");
    EXPECT_EQ(done.icon, QMessageBox::Information);

    // Write: the question after the acknowledgment ("Restart the switch now?") with its line
    // break, answered No.
    Seen restart;
    AnswerNextBox(QMessageBox::No, restart);
    window->Action("actionWrite")->trigger();
    ASSERT_TRUE(WaitFor([&] { return !restart.title.isEmpty(); }, 15000));
    EXPECT_EQ(restart.text.toStdString(), "Configuration successfully sent to the switch.\nRestart the switch now?.");
    EXPECT_EQ(restart.defaultButton.toStdString(), "Yes");

    // Exit: asked with a question; Yes shuts the link down.
    Seen exit;
    AnswerNextBox(QMessageBox::Yes, exit);
    window->close();
    EXPECT_EQ(exit.title.toStdString(), "Confirmation required");
    EXPECT_TRUE(window->ExitConfirmed());
    EXPECT_FALSE(window->Link()->IsReceiving());
}

} // namespace
