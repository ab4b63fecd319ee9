// The firmware side of the kill trials: the storage service on the simulated chip in virtual
// time, with the flash images under a state directory.
//   nvm-kill-helper DIR SEED write   runs the history SEED, printing "ack INDEX ok|fail" after
//                                    each operation has returned
//   nvm-kill-helper DIR 0 verify     prints "key KEY STATE" for every key of the trials, then
//                                    "end"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kill_sequence.h"
#include "kiro/core/record.h"
#include "nvm/nvm.h"
#include "nwp_run.h"
#include "sim/nwp/nwp.h"

namespace {

// Its address is published as the "wifi" record before the storage hook runs; nothing here reads
// or writes it.
int wifi_record_data;
// seed and verify are set by main before the run starts and read by body.
uint64_t seed;
bool verify;

// Goes through write() rather than buffered stdio, so each line is in the pipe before the next
// operation starts and survives a SIGKILL; a short write ends the process with status 3.
void say(const std::string& line) {
    const std::string text = line + "\n";
    if (write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        std::_Exit(3);
}

// Each kind maps to exactly one storage call. Write regenerates its bytes from value and length,
// so the checker can compute the same hash, and Increment discards the new value.
bool run_operation(Nvm* nvm, const nvmkill::Operation& op) {
    using nvmkill::Operation;
    switch (op.kind) {
        case Operation::Write: {
            const std::vector<uint8_t> bytes = nvmkill::content(op.value, op.length);
            return nvm_write(nvm, op.key, bytes.data(), bytes.size());
        }
        case Operation::Counter:
            return nvm_write_counter(nvm, op.key, op.value);
        case Operation::Increment:
            return nvm_increment_counter(nvm, op.key, nullptr);
        case Operation::Delete:
            return nvm_delete(nvm, op.key);
        case Operation::EraseAll:
            return nvm_erase_all(nvm);
    }
    return false;
}

// Builds the same text as nvmkill::apply. A counter is tried before data because a data read of a
// counter fails, and "unreadable" matches no expected state.
std::string state_of(Nvm* nvm, uint32_t key) {
    size_t length = 0;
    if (!nvm_exists(nvm, key, &length))
        return "missing";
    uint32_t value = 0;
    if (nvm_read_counter(nvm, key, &value))
        return "counter " + std::to_string(value);
    std::vector<uint8_t> bytes(length);
    if (!nvm_read(nvm, key, bytes.data(), length))
        return "unreadable";
    return nvmkill::data_state(bytes);
}

// "wifi" is published before the hook, which waits for it before opening the store.
void body() {
    if (k40test::boot_nwp() != SL_STATUS_OK) {
        say("no nwp");
        std::_Exit(4);
    }
    kiro_record_create("wifi", &wifi_record_data);
    nvm_on_system_start();
    Nvm* nvm = static_cast<Nvm*>(kiro_record_open("nvm"));
    if (verify) {
        for (uint32_t key : nvmkill::kKeys)
            say("key " + std::to_string(key) + " " + state_of(nvm, key));
        say("end");
        return;
    }
    // The bound is never expected to be reached; the writer runs until it is killed.
    for (uint64_t index = 0; index < 1'000'000; ++index) {
        const bool ok = run_operation(nvm, nvmkill::operation(seed, index));
        say("ack " + std::to_string(index) + (ok ? " ok" : " fail"));
    }
}

}  // namespace

// Exits with 2 on bad usage or configuration, 0 only when the simulated run stopped, and 1
// otherwise. Any mode other than "verify" writes.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: nvm-kill-helper DIR SEED write|verify\n");
        return 2;
    }
    seed = std::strtoull(argv[2], nullptr, 10);
    verify = std::strcmp(argv[3], "verify") == 0;
    simnwp::NwpOptions options;
    options.state_dir = argv[1];
    std::string error;
    if (!simnwp::nwp_configure(options, &error)) {
        std::fprintf(stderr, "nvm-kill-helper: %s\n", error.c_str());
        return 2;
    }
    const SimRunResult result = k40test::run_started(body);
    simnwp::nwp_shutdown();
    return result == SimRunResult::Stopped ? 0 : 1;
}
