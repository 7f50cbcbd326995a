/*
 * Shows a Qt message box and turns the button pressed into an index. Go() copies the alert's
 * strings into a closure that runs on the GUI thread, and the answer comes back through a shared
 * AlertResult guarded by its mutex. A caller on the GUI thread runs the closure itself and pumps
 * events; a caller on another thread sleeps on the condition variable. Go() ends by deleting the
 * alert, so create it with new and do not touch it afterwards.
 */
#include <interface/Alert.h>

#include <app/Application.h>
#include <app/GuiThread.h>
#include <interface/QtPeers.h>
#include <interface/Window.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <condition_variable>
#include <memory>
#include <mutex>

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
               const char* button2, button_width, alert_type type)
    : fTitle(title != nullptr ? title : ""), fText(text != nullptr ? text : ""), fType(type)
{
    // Null labels are skipped, so indexes count only the labels given: "Yes", null, "No" become
    // buttons 0 and 1.
    for (const char* label : {button0, button1, button2})
        if (label != nullptr)
            fButtons.emplace_back(label);
}

BAlert::~BAlert() = default;

const char* BAlert::Title() const { return fTitle.c_str(); }
const char* BAlert::Text() const { return fText.c_str(); }
int32 BAlert::CountButtons() const { return int32(fButtons.size()); }

namespace {

QMessageBox::Icon IconFor(alert_type type)
{
    switch (type) {
    case B_INFO_ALERT:
    case B_IDEA_ALERT:
        return QMessageBox::Information;
    case B_WARNING_ALERT:
        return QMessageBox::Warning;
    case B_STOP_ALERT:
        return QMessageBox::Critical;
    default:
        return QMessageBox::NoIcon;
    }
}

// What the GUI thread reports back to the thread waiting in Go().
struct AlertResult {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int32 button = 0;
};

}  // namespace

int32 BAlert::Go()
{
    // Shared because the finished handler still unlocks the mutex after the waiting thread may
    // have seen the flag and returned.
    auto result = std::make_shared<AlertResult>();
    // Without labels a single Ok button is made below, and index 0 fits it.
    const int32 last = fButtons.empty() ? 0 : int32(fButtons.size()) - 1;
    // The alert belongs to the window whose thread waits for it: the window system then opens it
    // over that window, keeps it above it, and gives it the keyboard when the window is clicked.
    std::shared_ptr<ViewPeer> owner;
    if (BWindow* window = BApplication::WindowOfThread(find_thread(nullptr)))
        owner = window->Peer();
    auto show = [title = fTitle, text = fText, buttons = fButtons, icon = IconFor(fType), last, result, owner] {
        auto* box = new QMessageBox(icon, QString::fromStdString(title), QString::fromStdString(text),
                                    QMessageBox::NoButton, peer::WidgetOf(owner));
        // Stops Qt from reading markup in the text: "<b>" shows as typed.
        box->setTextFormat(Qt::PlainText);
        box->setWindowModality(Qt::ApplicationModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        std::vector<QAbstractButton*> made;
        for (const std::string& label : buttons)
            made.push_back(box->addButton(QString::fromStdString(label), QMessageBox::AcceptRole));
        if (made.empty())
            made.push_back(box->addButton(QMessageBox::Ok));
        box->setDefaultButton(static_cast<QPushButton*>(made.back()));
        box->setEscapeButton(made.back());
        QObject::connect(box, &QMessageBox::finished, box, [box, made, last, result](int) {
            // Starting from the last button gives a valid index even when no button matches the
            // click; with three buttons that is 2.
            int32 index = last;
            for (size_t i = 0; i < made.size(); i++)
                if (box->clickedButton() == made[i])
                    index = int32(i);
            std::lock_guard<std::mutex> lock(result->mutex);
            result->button = index;
            result->finished = true;
            result->done.notify_all();
        });
        box->open();
    };
    if (gui::IsGuiThread()) {
        show();
        // The box needs this thread's events, so sleeping on the condition variable here would
        // hang. The lock is released before pumping, because the finished handler runs inside
        // processEvents and takes the same mutex.
        while (true) {
            {
                std::lock_guard<std::mutex> lock(result->mutex);
                if (result->finished)
                    break;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    } else {
        gui::Post(show);
        std::unique_lock<std::mutex> lock(result->mutex);
        // The predicate covers an answer that came before the wait began, and spurious wakeups.
        result->done.wait(lock, [&] { return result->finished; });
    }
    const int32 button = result->button;
    delete this;
    return button;
}
