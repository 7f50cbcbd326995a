// Threads and time.
#pragma once

#include <support/SupportDefs.h>

typedef int32 thread_id;
typedef int32 (*thread_func)(void* data);

// Priorities are recorded but not applied: Linux gives unprivileged processes
// no real-time scheduling, and the playback threads pace themselves by clock.
enum : int32 {
    B_LOW_PRIORITY = 5,
    B_NORMAL_PRIORITY = 10,
    B_DISPLAY_PRIORITY = 15,
    B_URGENT_DISPLAY_PRIORITY = 20,
    B_REAL_TIME_DISPLAY_PRIORITY = 100,
    B_URGENT_PRIORITY = 110,
    B_REAL_TIME_PRIORITY = 120,
};

// Creates a suspended thread; it starts running at resume_thread(). Returns its id (> 0), or an
// error code. A thread that is never resumed is released when wait_for_thread is called on it.
thread_id spawn_thread(thread_func func, const char* name, int32 priority, void* data);
status_t resume_thread(thread_id thread);
// Blocks until the thread has returned, and stores its result (also when it ended before the
// call; its record stays until then); B_BAD_THREAD_ID for an unknown id or one already waited
// for, B_NOT_ALLOWED for the calling thread itself.
status_t wait_for_thread(thread_id thread, status_t* exitValue);
// Id of the calling thread (name must be NULL): spawned threads have their spawn id, every other
// thread gets a fresh id on its first call.
thread_id find_thread(const char* name);

// Sleeps for the given number of microseconds; returns at once for zero or less.
status_t snooze(bigtime_t microseconds);
// Microseconds on a monotonic clock.
bigtime_t system_time();
