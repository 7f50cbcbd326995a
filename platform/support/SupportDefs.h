// Integer, time and status types of the platform, and the error codes it returns.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;

typedef int32 status_t;
typedef int64 bigtime_t;  // microseconds
typedef uint32 type_code;

// Status codes: B_OK is success, every error is negative.
enum : status_t {
    B_OK = 0,
    B_NO_ERROR = 0,
    B_ERROR = -1,
    B_NO_MEMORY = -0x7fff0000,
    B_BAD_VALUE,
    B_BAD_INDEX,
    B_BAD_TYPE,
    B_NAME_NOT_FOUND,
    B_TIMED_OUT,
    B_WOULD_BLOCK,
    B_INTERRUPTED,
    B_NOT_ALLOWED,
    B_BAD_THREAD_ID,
    B_BAD_PORT_ID,
    B_ENTRY_NOT_FOUND,
    B_PERMISSION_DENIED,
    B_IO_ERROR,
    B_UNSUPPORTED,
    B_NO_INIT,
    B_LAST_BUFFER_ERROR,
    B_MEDIA_BAD_FORMAT,
    B_MEDIA_NO_HANDLER,
    B_DEV_SEEK_ERROR,
    B_MISMATCHED_VALUES,
};

#ifndef NULL
#define NULL nullptr
#endif
