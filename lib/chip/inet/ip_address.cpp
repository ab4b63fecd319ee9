/*
 * Converts IPv6 addresses between their 16-byte form and colon-hex text. FromString splits the
 * text at one "::", parses each side with ParseGroups, then writes the head groups from the front
 * and the tail groups against the end, so the groups in between stay zero. ToString finds the
 * longest run of two or more zero groups and prints it as "::", printing every other group in
 * lower-case hex without leading zeros.
 */
#include "chip/inet/ip_address.h"

#include <cstdio>
#include <cstring>

namespace chip::Inet {
namespace {

// Returns the digit's value, or -1 for any non-hex character; ParseGroups uses -1 as the end of a
// group.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Parses up to 8 groups separated by ':' from [text, end); returns the number of groups or -1.
int ParseGroups(const char* text, const char* end, uint16_t* groups, int max_groups) {
    // An empty range gives 0 groups, so "::" alone parses as head 0 and tail 0, which is the
    // all-zero address.
    int count = 0;
    const char* p = text;
    if (p == end) {
        return 0;
    }
    while (true) {
        uint32_t value = 0;
        int digits = 0;
        while (p < end && HexValue(*p) >= 0) {
            value = value * 16 + static_cast<uint32_t>(HexValue(*p));
            ++p;
            // A fifth digit is rejected as soon as it is read, so "12345" fails before the group
            // is stored.
            if (++digits > 4)
                return -1;
        }
        // Also rejects an empty group, as in "1::2:" or "1:::2", and a group beyond max_groups.
        if (digits == 0 || count == max_groups)
            return -1;
        groups[count++] = static_cast<uint16_t>(value);
        if (p == end)
            return count;
        if (*p != ':')
            return -1;
        ++p;
    }
}

}  // namespace

bool IPAddress::FromString(const char* text, IPAddress& out) {
    if (text == nullptr)
        return false;
    const char* end = text + std::strlen(text);
    const char* gap = std::strstr(text, "::");
    uint16_t head[8];
    uint16_t tail[8];
    int head_count = 0;
    int tail_count = 0;
    if (gap != nullptr) {
        if (std::strstr(gap + 2, "::") != nullptr)
            return false;
        // Each side may hold at most 7 groups because "::" stands for at least one zero group. For
        // example, "fe80::1" gives head {fe80} and tail {1}.
        head_count = ParseGroups(text, gap, head, 7);
        tail_count = ParseGroups(gap + 2, end, tail, 7);
        if (head_count < 0 || tail_count < 0 || head_count + tail_count > 7)
            return false;
    } else {
        head_count = ParseGroups(text, end, head, 8);
        if (head_count != 8)
            return false;
    }
    IPAddress result;
    for (int i = 0; i < head_count; ++i) {
        result.bytes_[2 * i] = static_cast<uint8_t>(head[i] >> 8);
        result.bytes_[2 * i + 1] = static_cast<uint8_t>(head[i]);
    }
    for (int i = 0; i < tail_count; ++i) {
        // Tail groups are right-aligned. For "fe80::1", tail_count is 1, so the 1 lands in group 7
        // and groups 1 to 6 stay zero.
        const int group = 8 - tail_count + i;
        result.bytes_[2 * group] = static_cast<uint8_t>(tail[i] >> 8);
        result.bytes_[2 * group + 1] = static_cast<uint8_t>(tail[i]);
    }
    out = result;
    return true;
}

const char* IPAddress::ToString(char* buffer, size_t size) const {
    // With no room for even a terminator, nothing is written and `buffer` is returned as is.
    if (buffer == nullptr || size == 0)
        return buffer;
    uint16_t groups[8];
    for (int i = 0; i < 8; ++i) {
        groups[i] = static_cast<uint16_t>(bytes_[2 * i] << 8 | bytes_[2 * i + 1]);
    }
    int best_start = -1;
    int best_length = 0;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        // A single zero group is never compressed, and because the test is strictly greater, a tie
        // keeps the earlier run. For 2001:db8:0:0:1:0:0:1 the run starting at group 2 wins, giving
        // "2001:db8::1:0:0:1".
        if (j - i > best_length && j - i >= 2) {
            best_start = i;
            best_length = j - i;
        }
        // Jumps past a zero run, or moves one group ahead on a non-zero group, so each group is
        // visited once.
        i = (j == i) ? i + 1 : j;
    }
    char text[kMaxStringLength];
    size_t used = 0;
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            used += static_cast<size_t>(std::snprintf(text + used, sizeof(text) - used, "::"));
            // Together with the loop's ++i, this lands on the group right after the run.
            i += best_length - 1;
            continue;
        }
        // The group after the gap gets no ':' of its own because "::" already ends in one.
        const bool after_gap = best_start >= 0 && i == best_start + best_length;
        const char* separator = (i == 0 || after_gap) ? "" : ":";
        used += static_cast<size_t>(
            std::snprintf(text + used, sizeof(text) - used, "%s%x", separator, groups[i]));
    }
    // The text is built in a local buffer first, then copied into the caller's buffer, truncated
    // to `size` by snprintf.
    std::snprintf(buffer, size, "%s", text);
    return buffer;
}

bool IPAddress::IsAny() const {
    for (uint8_t b : bytes_) {
        if (b != 0)
            return false;
    }
    return true;
}

IPAddress MdnsIPv6Group() {
    return IPAddress({0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb});
}

}  // namespace chip::Inet
