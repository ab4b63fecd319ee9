#pragma once
// State that a module keeps between calls goes back to its power-on value when the runtime
// starts. On the chip the start-up code's .data and .bss initialisation does this before main;
// the simulated chip restarts the firmware inside one host process, so a module that keeps such
// state declares one KiroPowerOnReset (at namespace scope) and kiro_init runs every reset first.
// A reset only stores values: it runs before the kernel and the heap are in use.
class KiroPowerOnReset {
public:
    explicit KiroPowerOnReset(void (*reset)());
    KiroPowerOnReset(const KiroPowerOnReset&) = delete;
    KiroPowerOnReset& operator=(const KiroPowerOnReset&) = delete;

    // Runs the reset of every module in the program.
    static void reset_all();

private:
    void (*reset_)();
    KiroPowerOnReset* next_;
};
