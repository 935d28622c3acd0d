// What ThreadSanitizer cannot see for itself: a hand-over from one thread to another through Qt,
// whose libraries are not built for it. The thread that posts an object releases it, the thread
// that handles it acquires it before reading it; in every other build both are nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>

// Before the object goes to Qt (postEvent) for another thread.
inline void RaceCheckRelease(const void* handedOver) { __tsan_release(const_cast<void*>(handedOver)); }
// On the receiving thread, before the first read of what Qt handed over.
inline void RaceCheckAcquire(const void* handedOver) { __tsan_acquire(const_cast<void*>(handedOver)); }
#else
inline void RaceCheckRelease(const void*) {}
inline void RaceCheckAcquire(const void*) {}
#endif
