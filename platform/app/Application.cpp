#include <app/Application.h>

#include <app/GuiThread.h>
#include <app/LooperPort.h>
#include <app/Message.h>
#include <interface/QtPeers.h>
#include <interface/Window.h>
#include <index/IndexHooks.h>
#include <media/MediaDefs.h>
#include <sound/SoundOutput.h>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPixmapCache>
#include <QSocketNotifier>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

BApplication* be_app = nullptr;
BMessenger be_app_messenger;

namespace {

// Every window that exists; guarded by gWindowsLock. Windows add themselves when constructed
// and remove themselves at the very end of their destruction.
std::mutex gWindowsLock;
std::condition_variable gWindowsChanged;
std::vector<BWindow*> gWindows;

// Heaps the allocator may make for the process's threads (glibc's default is eight per core).
constexpr int kHeapArenas = 4;
// Allocations of at least this size are mapped for themselves.
constexpr int kOwnMappingBytes = 1 << 20;
// The style's cache of drawn controls and icons, in KiB (one drawing of the slider is a few
// KiB per hundred pixels of its width).
constexpr int kPixmapCacheKiB = 1024;

int gArgc = 1;
char gArgv0[] = "lumvo";
char* gArgv[] = {gArgv0, nullptr};

// The signals that end the run as a quit does (a session's logout, timeout(1), a service manager,
// Ctrl+C in a terminal).
constexpr int kQuitSignals[] = {SIGTERM, SIGINT};

// Self-pipe through which those signals reach the GUI thread: the handler only writes a byte to
// it. Made once and kept for the life of the process, so that a handler that runs late never
// writes to a descriptor that has been closed and reused.
int gSignalPipe[2] = {-1, -1};

extern "C" void ReportQuitSignal(int)
{
    // write(2) is async-signal-safe; a full pipe already holds a report, so its failure is no loss.
    const int saved = errno;
    const char report = 1;
    [[maybe_unused]] const ssize_t written = write(gSignalPipe[1], &report, 1);
    errno = saved;
}

bool MakeSignalPipe()
{
    static const bool made = pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0;
    return made;
}

void DrainSignalPipe()
{
    char reports[64];
    while (read(gSignalPipe[0], reports, sizeof(reports)) > 0) {
    }
}

// While it exists (the application's loop, on the GUI thread), SIGTERM and SIGINT post
// B_QUIT_REQUESTED to the application, which quits; the windows are then asked to quit as the
// application ends. The previous handlers come back when it goes, so a signal outside the loop
// keeps its usual effect.
class QuitOnSignals {
public:
    explicit QuitOnSignals(BApplication* application)
    {
        if (!MakeSignalPipe())
            return;
        // A report left from an earlier loop is not for this one.
        DrainSignalPipe();
        fNotifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(fNotifier, &QSocketNotifier::activated, fNotifier, [application] {
            DrainSignalPipe();
            application->PostMessage(B_QUIT_REQUESTED);
        });
        struct sigaction action {};
        action.sa_handler = ReportQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        // A signal that the process was started with ignored stays ignored (nohup, a shell's
        // background job).
        for (size_t i = 0; i < std::size(kQuitSignals); i++)
            fInstalled[i] = sigaction(kQuitSignals[i], nullptr, &fPrevious[i]) == 0
                && fPrevious[i].sa_handler != SIG_IGN && sigaction(kQuitSignals[i], &action, nullptr) == 0;
    }

    ~QuitOnSignals()
    {
        for (size_t i = 0; i < std::size(kQuitSignals); i++)
            if (fInstalled[i])
                sigaction(kQuitSignals[i], &fPrevious[i], nullptr);
        delete fNotifier;
    }

    QuitOnSignals(const QuitOnSignals&) = delete;
    QuitOnSignals& operator=(const QuitOnSignals&) = delete;

private:
    QSocketNotifier* fNotifier = nullptr;
    struct sigaction fPrevious[std::size(kQuitSignals)] {};
    bool fInstalled[std::size(kQuitSignals)] = {};
};

// What the media kit's indexing of a file tells the other kits: its window's looper learns when
// the file's frame counts are exact, and the window shows the wait cursor while its thread waits
// long for the index.
void InstallIndexHooks()
{
    BPrivate::IndexHooks hooks;
    hooks.notifierForThisThread = []() -> std::function<void()> {
        BLooper* looper = LooperOfThisThread();
        if (looper == nullptr)
            return {};
        return [port = std::weak_ptr<LooperPort>(looper->Port())] {
            if (std::shared_ptr<LooperPort> open = port.lock())
                open->Post(std::make_unique<BMessage>(B_MEDIA_FRAME_COUNTS_KNOWN), nullptr);
        };
    };
    auto waitCursor = [](bool waiting) {
        if (BWindow* window = dynamic_cast<BWindow*>(LooperOfThisThread()))
            peer::SetWaitCursor(window->Peer(), waiting);
    };
    hooks.longWaitBegins = [waitCursor] { waitCursor(true); };
    hooks.longWaitEnds = [waitCursor] { waitCursor(false); };
    BPrivate::SetIndexHooks(std::move(hooks));
}

// What Qt logs while the QApplication is made, held back: a window system that cannot be opened
// is reported by Qt as warnings of its plugins and then a fatal error that aborts the process,
// with a core dump and advice to reinstall. The player says instead, in one line, what is missing
// (which display it tried, or Qt's Wayland plugin) and exits with status 1. Guarded by gHeldLock
// (Qt may log from a thread of its own).
struct HeldMessage {
    QtMsgType type;
    std::string file, function, category;
    int line;
    QString text;
};
std::mutex gHeldLock;
std::vector<HeldMessage> gHeldMessages;
QtMessageHandler gPreviousHandler = nullptr;  // set and restored by the GUI thread around the start

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Whether Qt's fatal error lists the platform plugin named key among those it found ("Available
// platform plugins are: offscreen, xcb.").
bool QtFoundPlugin(const QString& fatal, const QString& key)
{
    const QString listed = QStringLiteral("Available platform plugins are:");
    const qsizetype at = fatal.indexOf(listed);
    if (at < 0)
        return false;
    const QString list = fatal.mid(at + listed.size()).section(QLatin1Char('.'), 0, 0);
    for (const QString& name : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (name.trimmed() == key)
            return true;
    return false;
}

// Why Qt's Wayland plugin could not start: as libwayland-client finds the compositor, through
// WAYLAND_DISPLAY (by default "wayland-0"), a socket path or a name in XDG_RUNTIME_DIR.
std::string WhyNotWayland(const QString& fatal)
{
    if (!QtFoundPlugin(fatal, QStringLiteral("wayland")))
        return "Qt's Wayland plugin is not installed (Debian package qt6-wayland)";
    const std::string set = Variable("WAYLAND_DISPLAY");
    const std::string name = set.empty() ? "wayland-0" : set;
    const std::string which = set.empty() ? "WAYLAND_DISPLAY is not set and \"wayland-0\"" : "WAYLAND_DISPLAY=\"" + set + "\"";
    if (name[0] == '/')
        return which + " cannot be reached (no Wayland compositor listens at that socket)";
    const std::string runtime = Variable("XDG_RUNTIME_DIR");
    if (runtime.empty() || runtime[0] != '/')
        return which + " cannot be reached (XDG_RUNTIME_DIR, the folder of its socket, is not set)";
    return which + " cannot be reached (no Wayland compositor listens at " + runtime + "/" + name + ")";
}

std::string WhyNotX()
{
    const std::string display = Variable("DISPLAY");
    if (display.empty())
        return "DISPLAY is not set";
    return "DISPLAY=\"" + display + "\" cannot be opened (no X server answers there, or it refuses this user)";
}

[[noreturn]] void ExitWithoutDisplay(const QString& fatal)
{
    // Qt tries the window systems that QT_QPA_PLATFORM names (one, or a list split by ';');
    // without it, Wayland first when a Wayland session says so, then X.
    const QStringList platforms = QString::fromStdString(Variable("QT_QPA_PLATFORM")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    bool wayland = !Variable("WAYLAND_DISPLAY").empty() || Variable("XDG_SESSION_TYPE") == "wayland";
    bool x = true;
    if (!platforms.isEmpty()) {
        wayland = std::any_of(platforms.begin(), platforms.end(), [](const QString& name) { return name.startsWith(QStringLiteral("wayland")); });
        x = std::any_of(platforms.begin(), platforms.end(), [](const QString& name) { return name.startsWith(QStringLiteral("xcb")); });
    }
    std::string why;
    if (!wayland && !x)
        why = "the window system QT_QPA_PLATFORM=\"" + Variable("QT_QPA_PLATFORM") + "\" names cannot be started";
    else if (wayland)
        why = WhyNotWayland(fatal) + (x ? ", and " + WhyNotX() : "");
    else if (platforms.isEmpty() && Variable("DISPLAY").empty())
        why = "neither DISPLAY nor WAYLAND_DISPLAY is set (start the player in a desktop session, or set DISPLAY to a "
              "running X server or WAYLAND_DISPLAY to a running Wayland compositor)";
    else
        why = WhyNotX();
    std::fprintf(stderr, "%s: no display to open the window on: %s\n", program_invocation_short_name, why.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // The only fatal error of Qt's start on this system: no window system could be opened.
    if (type == QtFatalMsg)
        ExitWithoutDisplay(text);
    auto copy = [](const char* text) { return std::string(text != nullptr ? text : ""); };
    std::lock_guard<std::mutex> lock(gHeldLock);
    gHeldMessages.push_back({type, copy(context.file), copy(context.function), copy(context.category), context.line, text});
}

// Makes the QApplication, or ends the process as above when there is no display; what Qt logged
// meanwhile is passed on once it has started.
QApplication* StartQt()
{
    gPreviousHandler = qInstallMessageHandler(HoldMessage);
    auto* application = new QApplication(gArgc, gArgv);
    qInstallMessageHandler(gPreviousHandler);
    std::vector<HeldMessage> held;
    {
        std::lock_guard<std::mutex> lock(gHeldLock);
        held.swap(gHeldMessages);
    }
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(message.file.c_str(), message.line, message.function.c_str(),
                                         message.category.c_str());
        gPreviousHandler(message.type, context, message.text);
    }
    return application;
}

}  // namespace

struct BApplication::Private {
    QApplication* qtApp = nullptr;  // created here unless the process already had one
    std::atomic<bool> quitRequested{false};
};

BApplication::BApplication(const char* signature)
    : BLooper(signature), fSignature(signature != nullptr ? signature : ""), fPrivate(new Private)
{
    // Memory the player frees goes back to be reused rather than spread over a heap per thread:
    // the decoders' many threads would otherwise each keep megabytes of freed pictures.
    mallopt(M_ARENA_MAX, kHeapArenas);
    // Pictures and other large buffers are mapped for themselves and given back when freed; a
    // fixed threshold also stops glibc from raising it after each such free, which would put the
    // next pictures on the heaps, where freed ones stay resident.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
    // The first start of the sound output can fork a helper: done here, before Qt or any
    // window, track or sound player starts a thread.
    BPrivate::PrepareSoundOutput();
    if (QApplication::instance() == nullptr)
        fPrivate->qtApp = StartQt();
    // The style keeps drawings of the controls at every size the window was given, and the open
    // panel new copies of its icons each time it is shown; Qt's default of 10 MB for them makes
    // a player that is used for an hour grow by as much, and even 2 MB filled over half an hour.
    QPixmapCache::setCacheLimit(kPixmapCacheKiB);
    // The icon that the lumvo executable carries, and the desktop entry that starts it.
    if (QFile::exists(QStringLiteral(":/lumvo/icon.png")))
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/lumvo/icon.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("lumvo"));
    InstallIndexHooks();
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
    if (!fPrivate->quitRequested.load()) {
        QuitOnSignals quitOnSignals(this);
        QApplication::exec();
    }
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

BWindow* BApplication::WindowOfThread(thread_id thread)
{
    std::lock_guard<std::mutex> lock(gWindowsLock);
    for (BWindow* window : gWindows)
        if (thread >= 0 && window->Thread() == thread)
            return window;
    return nullptr;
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
