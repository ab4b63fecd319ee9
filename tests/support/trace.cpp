/*
 * Records events as "tick:event" strings and joins them with single spaces.
 */
#include "trace.h"

#include "FreeRTOS.h"
#include "task.h"

namespace k40test {

void Trace::add(const std::string& event) {
    // Inside an interrupt handler the tick must be read with the FromISR call.
    const TickType_t tick =
        xPortIsInsideInterrupt() != pdFALSE ? xTaskGetTickCountFromISR() : xTaskGetTickCount();
    entries_.push_back(std::to_string(tick) + ":" + event);
}

std::string Trace::str() const {
    std::string joined;
    for (const std::string& entry : entries_) {
        if (!joined.empty())
            joined += ' ';
        joined += entry;
    }
    return joined;
}

}  // namespace k40test
