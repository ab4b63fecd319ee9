/*
 * Turns a parsed tls command into one request on the TLS channel, sends it once the link reports
 * sync, and turns the single answer into output and an exit status. k40_host_tls_parse separates
 * -o OUT from the positional words and checks them. k40_host_tls reads the file to sign and builds
 * the request. It then installs a sync handler that sends the request and a channel handler that
 * passes the answer to deliver and stops the peer's loop. When a timeout is given, timers bound
 * both the wait for sync and the wait for the answer.
 */
#include "k40_host_tls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "k40host/tls.h"

namespace {

namespace tls = k40host::tls;

constexpr int kExitFailure = 1;

// Accepts one to three decimal digits and nothing else, so strtol cannot overflow and signs,
// spaces or hex are refused; "007" gives 7, while "256" passes the digit check and is refused by
// the range test.
bool parse_slot(const std::string& text, uint8_t* slot) {
    if (text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > 255)
        return false;
    *slot = static_cast<uint8_t>(value);
    return true;
}

void print_tls_usage() {
    std::fprintf(stderr,
                 "k40-host: tls sign SLOT FILE [-o OUT] or tls cert SLOT [-o OUT] (SLOT 0 to 255; "
                 "the device has slots 0 and 1)\n");
}

// Reads the whole file as raw bytes; nullopt when it cannot be opened or a read error occurs, an
// empty vector for an empty file.
std::optional<std::vector<uint8_t>> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

bool write_output(const std::string& path, const std::vector<uint8_t>& bytes) {
    // An empty path means standard output; the flush makes a late write failure count before the
    // result is returned.
    if (path.empty())
        return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
               std::fflush(stdout) == 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    // close flushes the stream, so testing the stream after it covers both the write and the
    // flush.
    return static_cast<bool>(out);
}

// Two lowercase digits per byte, high nibble first: {0x0a, 0xff} gives "0aff".
std::string to_hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xF]);
    }
    return text;
}

// What the answer means for the user; the exit status.
int deliver(const TlsCommand& command, const tls::Answer& answer) {
    const tls::MessageType expected =
        command.sign ? tls::MessageType::SignResponse : tls::MessageType::CertResponse;
    // An Error answer is reported as a refusal for the requested slot, whatever data it carries.
    if (answer.type == tls::MessageType::Error) {
        std::fprintf(stderr, "k40-host: the device refused: no usable %s in slot %u\n",
                     command.sign ? "key" : "certificate", command.key_slot);
        return kExitFailure;
    }
    if (answer.type != expected) {
        std::fprintf(stderr, "k40-host: unexpected answer of type %lu\n",
                     static_cast<unsigned long>(answer.type));
        return kExitFailure;
    }
    // A signature with no -o is printed as hex text; a certificate with no -o goes to standard
    // output as raw bytes through write_output.
    if (command.sign && command.output.empty()) {
        std::printf("%s\n", to_hex(answer.data).c_str());
        return 0;
    }
    if (!write_output(command.output, answer.data)) {
        std::fprintf(stderr, "k40-host: cannot write %s\n",
                     command.output.empty() ? "to standard output" : command.output.c_str());
        return kExitFailure;
    }
    return 0;
}

}  // namespace

bool k40_host_tls_parse(const std::vector<std::string>& args, TlsCommand* command) {
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        // -o may appear anywhere, only once, and needs a non-empty value; every other argument is
        // a positional word.
        if (args[i] == "-o") {
            if (i + 1 >= args.size() || !command->output.empty() || args[i + 1].empty()) {
                print_tls_usage();
                return false;
            }
            command->output = args[++i];
        } else {
            words.push_back(args[i]);
        }
    }
    const bool sign = words.size() == 3 && words[0] == "sign";
    const bool cert = words.size() == 2 && words[0] == "cert";
    // words[1] is read only when sign or cert holds, and both of those need at least two words.
    if ((!sign && !cert) || !parse_slot(words[1], &command->key_slot)) {
        print_tls_usage();
        return false;
    }
    command->sign = sign;
    if (sign)
        command->input = words[2];
    return true;
}

int k40_host_tls(k40host::SocketPeer& peer, const TlsCommand& command, long timeout_ms) {
    // Starts as the cert request and is replaced below when signing.
    std::vector<uint8_t> request = tls::cert_request(command.key_slot);
    if (command.sign) {
        const auto message = read_file(command.input);
        if (!message) {
            std::fprintf(stderr, "k40-host: cannot read %s\n", command.input.c_str());
            return kExitFailure;
        }
        const auto encoded = tls::sign_request(command.key_slot, *message);
        // An empty result is reported as the file being too large for the device, with both sizes.
        if (!encoded) {
            std::fprintf(stderr, "k40-host: %s has %zu bytes; the device signs at most %zu\n",
                         command.input.c_str(), message->size(), tls::kMaxDataSize);
            return kExitFailure;
        }
        request = *encoded;
    }
    k40host::Link& link = peer.link();
    // sent keeps a later resync from sending the request again; status stays a failure unless
    // deliver sets it.
    bool sent = false;
    int status = kExitFailure;
    const uint64_t timeout_ns = static_cast<uint64_t>(timeout_ms) * 1'000'000ULL;
    // The first answer, well-formed or not, ends the loop; a malformed one leaves status at
    // failure.
    link.set_channel_handler(tls::kTlsChannel, [&](std::span<const uint8_t> payload) {
        const auto answer = tls::parse_answer(payload);
        if (!answer) {
            std::fprintf(stderr, "k40-host: malformed answer of %zu bytes\n", payload.size());
        } else {
            status = deliver(command, *answer);
        }
        peer.stop();
    });
    link.set_sync_handler([&](bool in_sync) {
        if (!in_sync || sent)
            return;
        sent = true;
        link.send(tls::kTlsChannel, request);
        if (timeout_ms > 0) {
            // Started only once the request has gone, so the sync wait and the answer wait each
            // get the full timeout.
            peer.schedule_in(timeout_ns, [&] {
                std::fprintf(stderr, "k40-host: no answer from the device\n");
                peer.stop();
            });
        }
    });
    if (timeout_ms > 0) {
        // Does anything only if no sync has sent the request by then.
        peer.schedule_in(timeout_ns, [&] {
            if (!sent) {
                std::fprintf(stderr, "k40-host: no sync with the chip\n");
                peer.stop();
            }
        });
    }
    link.request_resync();
    // A lost connection overrides any status the answer set.
    if (!peer.run()) {
        std::fprintf(stderr, "k40-host: the connection was lost\n");
        return kExitFailure;
    }
    return status;
}
