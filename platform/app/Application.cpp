#include <app/Application.h>

#include <app/GuiThread.h>
#include <app/LooperPort.h>
#include <app/Message.h>
#include <interface/Window.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

BApplication* be_app = nullptr;
BMessenger be_app_messenger;

namespace {

// Every window that exists; guarded by gWindowsLock. Windows add themselves when constructed
// and remove themselves at the very end of their destruction.
std::mutex gWindowsLock;
std::condition_variable gWindowsChanged;
std::vector<BWindow*> gWindows;

int gArgc = 1;
char gArgv0[] = "lumvo";
char* gArgv[] = {gArgv0, nullptr};

}  // namespace

struct BApplication::Private {
    QApplication* qtApp = nullptr;  // created here unless the process already had one
    std::atomic<bool> quitRequested{false};
};

BApplication::BApplication(const char* signature)
    : BLooper(signature), fSignature(signature != nullptr ? signature : ""), fPrivate(new Private)
{
    if (QApplication::instance() == nullptr)
        fPrivate->qtApp = new QApplication(gArgc, gArgv);
    // The icon that the lumvo executable carries, and the desktop entry that starts it.
    if (QFile::exists(QStringLiteral(":/lumvo/icon.png")))
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/lumvo/icon.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("lumvo"));
    be_app = this;
    be_app_messenger = BMessenger(nullptr, this);
    // The application's messages are dispatched on the GUI thread.
    Port()->onPost = [this] { gui::Post([this] { DispatchQueued(); }); };
}

BApplication::~BApplication()
{
    CloseWindows();
    Port()->onPost = nullptr;
    Port()->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    delete fPrivate->qtApp;
    delete fPrivate;
    be_app = nullptr;
    be_app_messenger = BMessenger();
}

void BApplication::CloseWindows()
{
    // Each window is asked to quit and then told to; its thread ends and deletes it. The GUI
    // thread keeps serving the windows meanwhile (a window may be waiting for it), and an alert
    // still on screen is dismissed.
    {
        std::lock_guard<std::mutex> lock(gWindowsLock);
        for (BWindow* window : gWindows) {
            if (window->Thread() < 0)
                continue;
            window->Port()->Post(std::make_unique<BMessage>(B_QUIT_REQUESTED), nullptr);
            window->Port()->Post(nullptr, nullptr, true);
        }
    }
    for (;;) {
        std::vector<BWindow*> unstarted;
        {
            std::unique_lock<std::mutex> lock(gWindowsLock);
            bool running = false;
            for (BWindow* window : gWindows)
                (window->Thread() < 0 ? unstarted.push_back(window) : void(running = true));
            if (!running && unstarted.empty())
                break;
            if (unstarted.empty())
                gWindowsChanged.wait_for(lock, std::chrono::milliseconds(5));
        }
        for (BWindow* window : unstarted)
            delete window;  // never shown: no thread uses it
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    }
}

thread_id BApplication::Run()
{
    if (!fPrivate->quitRequested.load())
        QApplication::exec();
    fPrivate->quitRequested = false;
    return find_thread(nullptr);
}

void BApplication::Quit()
{
    fPrivate->quitRequested = true;
    gui::Post([] { QCoreApplication::exit(0); });
}

bool BApplication::QuitRequested() { return true; }

void BApplication::MessageReceived(BMessage* message) { BLooper::MessageReceived(message); }

const char* BApplication::Signature() const { return fSignature.c_str(); }

int32 BApplication::CountWindows() const
{
    std::lock_guard<std::mutex> lock(gWindowsLock);
    return int32(gWindows.size());
}

BWindow* BApplication::WindowAt(int32 index) const
{
    std::lock_guard<std::mutex> lock(gWindowsLock);
    return index >= 0 && size_t(index) < gWindows.size() ? gWindows[size_t(index)] : nullptr;
}

void BApplication::AddWindow(BWindow* window)
{
    std::lock_guard<std::mutex> lock(gWindowsLock);
    gWindows.push_back(window);
}

void BApplication::RemoveWindow(BWindow* window)
{
    {
        std::lock_guard<std::mutex> lock(gWindowsLock);
        gWindows.erase(std::remove(gWindows.begin(), gWindows.end(), window), gWindows.end());
    }
    gWindowsChanged.notify_all();
}
