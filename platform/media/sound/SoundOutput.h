// Private to the platform: what the sound output does once per process.
#pragma once

namespace BPrivate {

// Starts SDL's audio subsystem and ends it again, so that what its first start in the process
// does is done now. Call while the process has only one thread: with an X display but no
// session bus address, that first start has libdbus fork a helper to launch a bus, and a child
// forked while other threads run can wait for ever on a lock that one of them held (the
// sanitizer's allocator's, in the ASan build), with the parent waiting for the child.
void PrepareSoundOutput();

}  // namespace BPrivate
