// The "crypto" command's arguments: any text after the command name. Parsing never reads past
// the line, and an accepted line holds only what the subcommand allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "crypto/crypto_args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // A heap copy of exactly the input's size, so a read past the line is seen.
    char* line = static_cast<char*>(malloc(size == 0 ? 1 : size));
    for (size_t i = 0; i < size; ++i)
        line[i] = static_cast<char>(input[i]);
    auto* args = new CryptoArgs();
    const CryptoArgsResult result = crypto_args_parse(std::string_view(line, size), args);
    if (result == CryptoArgsResult::Ok) {
        if (args->partition >= KiroHalCryptoPartitionMax)
            abort();
        const bool wrapped = (args->flags & KiroHalCryptoKeyFlagWrap) != 0;
        if (args->subcommand == CryptoSubcommand::Write &&
            (args->size == 0 || args->size > KIRO_HAL_CRYPTO_KEY_DATA_SIZE ||
             args->type > KiroHalCryptoKeyTypeMatterDeviceInfo ||
             (wrapped && kiro_hal_crypto_storage_wrapped_size(args->type, args->size) >
                             KIRO_HAL_CRYPTO_KEY_DATA_SIZE))) {
            abort();
        }
    }
    const std::string_view whole(line, size);
    for (std::string_view part : {args->subject, args->offending}) {
        if (!part.empty() && (part.data() < whole.data() ||
                              part.data() + part.size() > whole.data() + whole.size())) {
            abort();
        }
    }
    delete args;
    free(line);
    return 0;
}
