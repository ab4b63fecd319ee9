#pragma once
// The image files under the state directory and the write-ahead journal that makes every
// program or erase all-or-nothing when the process dies at any instant.
#include <cstdint>
#include <string>

namespace simflash {

struct Image {
    const char* file_name;
    uint8_t* bytes;
    uint32_t size;
    int fd = -1;
};

// Opens or creates the image files in `dir`, applies a complete journal record left by an
// interrupted change, and loads the images into `images[i].bytes`.
bool journal_open(const std::string& dir, Image* images, size_t count, std::string* error);
// Records `bytes` (the new content of [offset, offset + length) of image `index`) in the journal,
// then writes them into the image file; true once both are on disk.
bool journal_commit(Image* images, uint32_t index, uint32_t offset, const uint8_t* bytes,
                    uint32_t length);
void journal_close(Image* images, size_t count);
bool journal_active();

uint32_t journal_crc32(const uint8_t* data, size_t length, uint32_t crc = 0);

}  // namespace simflash
