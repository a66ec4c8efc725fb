/*
 * Sizes an image buffer for its caller to fill, reporting a shortage of memory as a FileError.
 */
#include "image_buffer.h"

#include <new>

#include "file_error.h"
#include "messages.h"

namespace morvane {

FirmwareImage AllocateImage(std::uint64_t length)
{
    try {
        FirmwareImage image;
        // Past max_size() resize would throw std::length_error, which the catch below does not
        // take.
        if (length > image.max_size())
            throw std::bad_alloc();
        image.resize(static_cast<std::size_t>(length));
        return image;
    } catch (const std::bad_alloc&) {
        ThrowFileError(messages::StreamOutOfMemory);
    }
}

}  // namespace morvane
