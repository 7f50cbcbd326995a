/*
 * Folds FFmpeg's many failure codes and negated errno values into a few status codes, several
 * causes sharing one result, so that callers can tell the end of a stream from damaged data
 * without FFmpeg's headers.
 */
#include <common/FfmpegError.h>

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

namespace BPrivate {

status_t StatusFromAv(int averror)
{
    // The count itself is lost here: 4096 and 0 both give B_OK, so a caller that needs it keeps
    // the raw result.
    if (averror >= 0)
        return B_OK;
    switch (averror) {
        case AVERROR_EOF:
            return B_LAST_BUFFER_ERROR;
        case AVERROR(ENOENT):
        case AVERROR(ENOTDIR):
            return B_ENTRY_NOT_FOUND;
        case AVERROR(EACCES):
        case AVERROR(EPERM):
            return B_PERMISSION_DENIED;
        case AVERROR(ENOMEM):
            return B_NO_MEMORY;
        case AVERROR(EINVAL):
            return B_BAD_VALUE;
        case AVERROR(EIO):
        case AVERROR(EISDIR):
            return B_IO_ERROR;
        case AVERROR(ENOSYS):
        case AVERROR_PATCHWELCOME:
            return B_UNSUPPORTED;
        case AVERROR(ESPIPE):
            return B_DEV_SEEK_ERROR;
        case AVERROR_DECODER_NOT_FOUND:
        case AVERROR_DEMUXER_NOT_FOUND:
        case AVERROR_STREAM_NOT_FOUND:
            return B_MEDIA_NO_HANDLER;
        case AVERROR_INVALIDDATA:
        case AVERROR_BUG:
        case AVERROR_BUG2:
            return B_MEDIA_BAD_FORMAT;
        // Codes without a case, AVERROR(EAGAIN) among them, become indistinguishable here.
        default:
            return B_ERROR;
    }
}

}  // namespace BPrivate
