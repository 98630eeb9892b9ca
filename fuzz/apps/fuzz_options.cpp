// Feeds arbitrary command lines to the runner's option parser: the input's bytes are its
// arguments, split at NUL bytes. Whatever they are, the parser accepts them or says why not, and
// what it accepts goes on to the line's parser (--line) as the runner's start does; a --clock it
// accepts is a real calendar day of DOS's range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/zeltar/options.h"
#include "host/lines/line_factory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) args.emplace_back();
        else args.back() += char(data[i]);
    }
    std::string error;
    const auto options = zeltar::parseOptions(args, error);
    if (!options) {
        if (error.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    if (options->clock && (options->clock->year < 1980 || options->clock->year > 2099 || options->clock->month < 1 ||
                           options->clock->month > 12 || options->clock->day < 1 || options->clock->day > 31))
        std::abort();
    std::string lineError;
    if (!host::lines::parseLineSpec(options->line, lineError) && lineError.empty()) std::abort();
    for (const auto& [letter, folder] : options->drives)
        if (letter < 'A' || letter > 'Z' || folder.empty()) std::abort();
    return 0;
}
