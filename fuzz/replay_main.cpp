// SPDX-License-Identifier: GPL-3.0-or-later
// Replays the fuzz corpora and the test fixtures through the fuzz target, so
// every input that ever found a fault is decoded again by an ordinary test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

// Collects the regular files named by the arguments or found beneath them, sorts them, and passes
// each one's bytes to the fuzz target in a single process. The target reports a mismatch by
// trapping, not by its return value, so a failed check ends the replay at that input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        const std::filesystem::path root(argv[i]);
        if (std::filesystem::is_regular_file(root, error)) {
            files.push_back(root);
            continue;
        }
        // The error_code overloads report a failure here instead of throwing; a failed step ends
        // the walk, and the check below turns it into exit code 2.
        for (std::filesystem::recursive_directory_iterator it(root, error), end;
             !error && it != end; it.increment(error))
            if (it->is_regular_file(error)) files.push_back(it->path());
        if (error) {
            std::fprintf(stderr, "decode_corpus_replay: %s: %s\n", argv[i],
                         error.message().c_str());
            return 2;
        }
    }
    // Directory order is unspecified; sorting makes every replay run in the same order.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "decode_corpus_replay: no inputs found\n");
        return 2;
    }
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        // Printed before the call, so that if the target traps, the last path names the input.
        std::fprintf(stderr, "%s\n", file.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("decode_corpus_replay: %zu inputs replayed\n", files.size());
    return 0;
}
