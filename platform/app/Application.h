// The application: one per process. Its constructor sets up the window system; Run() runs the
// event loop on the calling (main) thread, which becomes the GUI thread.
#pragma once

#include <app/Looper.h>
#include <app/Messenger.h>

#include <string>

class BWindow;

class BApplication : public BLooper {
public:
    explicit BApplication(const char* signature);
    virtual ~BApplication();

    // Runs the event loop until Quit(); returns the main thread's id. A Quit() that came before
    // Run() makes it return at once.
    virtual thread_id Run();
    // Makes Run() return; from any thread.
    virtual void Quit();
    virtual bool QuitRequested();
    virtual void MessageReceived(BMessage* message);

    const char* Signature() const;
    int32 CountWindows() const;
    BWindow* WindowAt(int32 index) const;

    // Private to the platform: the window whose looper runs on thread, NULL when none does.
    static BWindow* WindowOfThread(thread_id thread);

private:
    friend class BWindow;
    static void AddWindow(BWindow* window);
    static void RemoveWindow(BWindow* window);
    void CloseWindows();

    std::string fSignature;
    struct Private;
    Private* fPrivate;
};

extern BApplication* be_app;
extern BMessenger be_app_messenger;
