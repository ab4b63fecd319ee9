#pragma once
// Records what happens in a scenario with the tick it happened at, for exact comparisons:
// trace.add("high") at tick 3 reads back as "3:high".
#include <cstdint>
#include <string>
#include <vector>

namespace k40test {

class Trace {
public:
    // Callable from tasks and interrupt handlers.
    void add(const std::string& event);
    // "tick:event" entries separated by single spaces.
    std::string str() const;
    const std::vector<std::string>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

private:
    std::vector<std::string> entries_;
};

}  // namespace k40test
