// Private to the media kit: the one mapping from FFmpeg error codes to status_t.
#pragma once

#include <support/SupportDefs.h>

namespace BPrivate {

// Maps an FFmpeg result (0 or a positive count is success, a negative AVERROR a failure) to
// B_OK or an error code. AVERROR_EOF becomes B_LAST_BUFFER_ERROR. System calls' errno values
// go through it as AVERROR(errno).
status_t StatusFromAv(int averror);

}  // namespace BPrivate
