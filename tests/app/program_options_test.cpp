// SPDX-License-Identifier: GPL-3.0-or-later
// --help and --version, answered before any display is looked for.
#include "program_options.h"

#include <gtest/gtest.h>
#include <tracel/version.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace apptest {
namespace {

// Calls AnswerInfoOption with argument lists as main would receive them and checks both its result
// and its output. No value means that the window should start, 0 that the text was printed, and 1
// that it could not be written. Because the function prints to a FILE, Answered hands it a
// temporary file and reads the text back.
struct Answer {
    std::optional<int> code;
    std::string printed;
};

Answer Answered(const std::vector<const char*>& options) {
    // Every slot starts as "tracel" and the options are copied over from index 1, so {"--help"}
    // becomes {"tracel", "--help"}.
    std::vector<const char*> args(options.size() + 1, "tracel");
    std::copy(options.begin(), options.end(), args.begin() + 1);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
    Answer answer;
    answer.code =
        tracel::app::AnswerInfoOption(static_cast<int>(args.size()), args.data(), out.get());
    // Goes back to the first byte; a stream also needs repositioning between writing and reading.
    std::rewind(out.get());
    for (int c; (c = std::fgetc(out.get())) != EOF;) answer.printed += static_cast<char>(c);
    return answer;
}

TEST(ProgramOptions, HelpAndVersionAreAnsweredEverythingElseStartsTheWindow) {
    const std::string version = std::string("tracel ") + tracel::version::kVersionString + "\n";
    struct Case {
        std::vector<const char*> args;
        std::optional<int> code;
        std::string printedStart;
    };
    const Case cases[] = {
        {{"--version"}, 0, version},
        {{"--help"}, 0, "Usage: tracel [Qt-options] [FILE]\n"},
        {{"photo.jpg", "--version"}, 0, version},
        {{"-style", "fusion", "--help", "--version"}, 0, "Usage: tracel"},  // the first one
        {{}, std::nullopt, ""},
        {{"photo.jpg"}, std::nullopt, ""},
        {{"-help"}, std::nullopt, ""},  // a framework switch, as before
        {{"-version"}, std::nullopt, ""},
        {{"--", "--help"}, std::nullopt, ""},  // a file named --help
    };
    for (const Case& c : cases) {
        std::string what;
        for (const char* a : c.args) what += std::string(a) + " ";
        SCOPED_TRACE(what);
        const Answer got = Answered(c.args);
        EXPECT_EQ(got.code, c.code);
        // Only the beginning is compared, so the help text can grow. An empty printedStart matches
        // whatever was printed, which is why the rows without a code also check that nothing was.
        EXPECT_EQ(got.printed.substr(0, c.printedStart.size()), c.printedStart);
        if (!c.code) {
            EXPECT_TRUE(got.printed.empty());
        }
    }
    EXPECT_NE(Answered({"--help"}).printed.find("--version  print the version and exit\n"),
              std::string::npos);
}

TEST(ProgramOptions, AnAnswerThatCannotBeWrittenFails) {
    // /dev/full can be opened, but writes to it fail for lack of space. With a buffered stream the
    // error may appear only on flushing, so the function has to notice it before it returns.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> full(std::fopen("/dev/full", "w"),
                                                         &std::fclose);
    ASSERT_NE(full, nullptr);
    const char* args[] = {"tracel", "--version"};
    EXPECT_EQ(tracel::app::AnswerInfoOption(2, args, full.get()), 1);
}

}  // namespace
}  // namespace apptest
