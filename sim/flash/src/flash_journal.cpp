/*
 * Keeps one image file per flash area and a one-record write-ahead journal in the state directory.
 * journal_open creates the directory, opens or creates each image (a new one is written as erased
 * 0xFF), loads it into memory, then opens the journal and replays a complete record.
 * journal_commit writes and syncs the record first, then the image range, so a crash leaves either
 * a torn record with the image untouched, or a whole record that replay repeats. journal_fd is the
 * shared state: journal_active tells whether it is open, and journal_close releases it and every
 * image descriptor.
 */
#include "flash_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace simflash {
namespace {

// Journal record, little-endian: "K40J", format 1, image index, offset, length, CRC-32 of the
// 20 bytes before it and the payload; then `length` payload bytes (the range's new content).
constexpr char kMagic[4] = {'K', '4', '0', 'J'};
constexpr uint32_t kFormat = 1;
// Magic, format, index, offset, length and CRC, four bytes each; the CRC covers the first 20.
constexpr size_t kHeaderSize = 24;
constexpr const char* kJournalName = "/flash.journal";

int journal_fd = -1;
std::vector<uint8_t> record;  // reused: header and payload of one change

// Reflected CRC-32 with polynomial 0xEDB88320: entry i is the register after eight shifts of byte
// i.
std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
    return table;
}

// Little-endian: 0x01020304 is stored as 04 03 02 01, and get32 reads it back.
void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// Retries on EINTR and on short writes, moving the file offset along with the data. A write of
// zero bytes counts as failure so the loop cannot spin.
bool write_all(int fd, const uint8_t* data, size_t length, off_t offset) {
    while (length > 0) {
        const ssize_t written = pwrite(fd, data, length, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<size_t>(written);
        offset += written;
    }
    return true;
}

// Always reads from file offset 0, and fails if the file ends before `length` bytes.
bool read_all(int fd, uint8_t* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(fd, data + done, length - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Always returns false, so callers can `return fail(...)`. Callers clear errno first so no stale
// system message is appended.
bool fail(std::string* error, const std::string& text) {
    *error = text + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
    return false;
}

// An empty file is a new image; a file of any other wrong size is refused rather than resized.
bool open_image(const std::string& dir, Image* image, std::string* error) {
    const std::string path = dir + image->file_name;
    errno = 0;
    image->fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (image->fd < 0)
        return fail(error, "cannot open " + path);
    struct stat info {};
    if (fstat(image->fd, &info) != 0)
        return fail(error, "cannot read " + path);
    if (info.st_size == 0) {
        // A new image: erased flash, complete on disk before it is used.
        std::memset(image->bytes, 0xFF, image->size);
        if (!write_all(image->fd, image->bytes, image->size, 0) || fdatasync(image->fd) != 0)
            return fail(error, "cannot write " + path);
        return true;
    }
    if (static_cast<uint64_t>(info.st_size) != image->size) {
        errno = 0;
        return fail(error, path + " holds " + std::to_string(info.st_size) +
                               " bytes; this flash image must be exactly " +
                               std::to_string(image->size) +
                               " bytes (move the file away to start from erased flash)");
    }
    if (!read_all(image->fd, image->bytes, image->size))
        return fail(error, "cannot read " + path);
    return true;
}

// A journal record that is complete and names a range inside an image is applied again: it
// holds the range's final content, so applying it twice does no harm. Anything else is the
// remains of a change that never began to reach the image and is ignored.
bool replay(Image* images, size_t count, std::string* error) {
    // Returns false only when a valid record cannot be written into its image; a missing, short or
    // unreadable journal counts as nothing to replay.
    struct stat info {};
    if (fstat(journal_fd, &info) != 0 || info.st_size < static_cast<off_t>(kHeaderSize))
        return true;
    // Commits overwrite the file at offset 0 without truncating it, so the tail may hold an older,
    // longer record; the header's length decides what is payload.
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    if (!read_all(journal_fd, bytes.data(), bytes.size()))
        return true;
    const uint32_t index = get32(&bytes[8]);
    const uint32_t offset = get32(&bytes[12]);
    const uint32_t length = get32(&bytes[16]);
    // Checked as `offset > size - length` so that offset + length cannot overflow uint32.
    if (std::memcmp(bytes.data(), kMagic, 4) != 0 || get32(&bytes[4]) != kFormat ||
        index >= count || length == 0 || length > images[index].size ||
        offset > images[index].size - length || bytes.size() < kHeaderSize + length) {
        return true;
    }
    // Chained in the same order as journal_commit: header bytes 0-19, then the payload.
    uint32_t crc = journal_crc32(bytes.data(), 20);
    crc = journal_crc32(bytes.data() + kHeaderSize, length, crc);
    if (crc != get32(&bytes[20]))
        return true;
    Image& image = images[index];
    // The images are already loaded, so memory is patched as well as the file.
    std::memcpy(image.bytes + offset, bytes.data() + kHeaderSize, length);
    errno = 0;
    if (!write_all(image.fd, image.bytes + offset, length, offset) || fdatasync(image.fd) != 0)
        return fail(error, std::string("cannot apply the flash journal to ") + image.file_name);
    return true;
}

}  // namespace

// Passing an earlier result as `crc` continues the checksum over more data; the default 0 gives
// the plain CRC-32.
uint32_t journal_crc32(const uint8_t* data, size_t length, uint32_t crc) {
    static const std::array<uint32_t, 256> table = make_crc_table();
    crc = ~crc;
    for (size_t i = 0; i < length; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Images are loaded before replay so the replayed range lands on loaded bytes. Any failure closes
// everything opened so far, which leaves journal_active false.
bool journal_open(const std::string& dir, Image* images, size_t count, std::string* error) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(error, "cannot create state directory " + dir);
    for (size_t i = 0; i < count; ++i) {
        if (!open_image(dir, &images[i], error)) {
            journal_close(images, count);
            return false;
        }
    }
    const std::string path = dir + kJournalName;
    errno = 0;
    journal_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (journal_fd < 0) {
        journal_close(images, count);
        return fail(error, "cannot open " + path);
    }
    if (!replay(images, count, error)) {
        journal_close(images, count);
        return false;
    }
    // The largest record is one that covers the whole NVM3 area.
    record.reserve(kHeaderSize + 0xA000);
    return true;
}

bool journal_commit(Image* images, uint32_t index, uint32_t offset, const uint8_t* bytes,
                    uint32_t length) {
    record.resize(kHeaderSize + length);
    std::memcpy(record.data(), kMagic, 4);
    put32(&record[4], kFormat);
    put32(&record[8], index);
    put32(&record[12], offset);
    put32(&record[16], length);
    std::memcpy(record.data() + kHeaderSize, bytes, length);
    uint32_t crc = journal_crc32(record.data(), 20);
    put32(&record[20], journal_crc32(bytes, length, crc));
    // The previous change is complete in its image before this record overwrites its own, so a
    // torn record (bad CRC) always stands for a change that has not touched the image yet.
    if (!write_all(journal_fd, record.data(), record.size(), 0) || fdatasync(journal_fd) != 0)
        return false;
    // The record is on disk at this point, so if this write fails, the next journal_open applies
    // the record again.
    Image& image = images[index];
    return write_all(image.fd, bytes, length, offset) && fdatasync(image.fd) == 0;
}

// Resets every descriptor to -1, so calling this again, or on a partly opened set, is harmless.
void journal_close(Image* images, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (images[i].fd >= 0)
            close(images[i].fd);
        images[i].fd = -1;
    }
    if (journal_fd >= 0)
        close(journal_fd);
    journal_fd = -1;
}

bool journal_active() {
    return journal_fd >= 0;
}

}  // namespace simflash
