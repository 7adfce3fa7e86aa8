// SPDX-License-Identifier: GPL-3.0-or-later
// tracel-cli as a user runs it: the built program in a scratch folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "imaging_support.h"
#include "replace_targets.h"
#include "tracel/drawing_sequence.h"
#include "tracel/image_objects.h"

namespace tracel::test {
namespace {

namespace fs = std::filesystem;
using Gdiplus::PixelFormat24bppRGB;
using Gdiplus::PixelFormat32bppARGB;
using Gdiplus::PixelFormat8bppIndexed;

using Bytes = std::vector<std::uint8_t>;

// The tests read from this folder and copy out of it; what they change or damage is a copy in the
// scratch folder.
const fs::path kSamples = TRACEL_SAMPLES_DIR;

// What a file's first bytes say it is.
std::string Signature(const Bytes& b) {
    // The length is checked before the comparison, so an empty or short file matches nothing and
    // is not read past its end. strlen stops at a zero byte, so a magic given here cannot contain
    // one; that is why big-endian TIFF is known by its two letters alone.
    auto starts = [&](std::size_t at, const char* magic) {
        const std::size_t n = std::strlen(magic);
        return b.size() >= at + n && std::memcmp(magic, b.data() + at, n) == 0;
    };
    if (starts(0, "\x89PNG")) return "png";
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpeg";
    if (starts(0, "GIF8")) return "gif";
    if (starts(0, "BM")) return "bmp";
    if (starts(0, "II*") || starts(0, "MM")) return "tiff";
    // RIFF is a container for other kinds of data too. Bytes 4 to 7 hold a length and are skipped;
    // bytes 8 to 11 name the content.
    if (starts(0, "RIFF") && starts(8, "WEBP")) return "webp";
    return "unknown";
}

// Most tests follow one pattern: put inputs into the scratch folder, run the built program there
// with relative names, then compare its status, messages and files with what the library gives in
// this process. GoogleTest makes a new fixture object for each test, so the tests do not see each
// other's files.
class CliRunTest : public ImagingTest {
  protected:
    // An empty cwd is replaced by the scratch folder. This is why tests that set other streams can
    // leave cwd empty and still use relative names.
    CliResult Run(const std::vector<std::string>& args, CliStreams streams = {}) {
        if (streams.cwd.empty()) streams.cwd = dir_.path();
        return RunCli(args, streams);
    }

    // Returns the full path for use in this process, while the command line gets the relative
    // name. The permissions are set because a copy takes over the mode of its source, and a
    // read-only sample would block later changes such as resizing.
    fs::path Copy(const std::string& sample, const std::string& name) {
        const fs::path to = dir_ / name;
        fs::create_directories(to.parent_path());
        fs::copy_file(kSamples / sample, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
        return to;
    }

    // Writes a picture with one of the library's encoders.
    fs::path Write(const Picture& picture, const std::string& name, const std::u16string& mime) {
        // The encoder is chosen by the MIME type alone. The name's extension has no influence on
        // the content, so callers pass a matching pair.
        const fs::path to = dir_ / name;
        fs::create_directories(to.parent_path());
        BitmapPtr bitmap(MakeBitmap(picture));
        const Gdiplus::CLSID clsid = EncoderFor(mime);
        EXPECT_EQ(GdipSaveImageToFile(bitmap.get(), U16(to).c_str(), &clsid, nullptr), Gdiplus::Ok);
        return to;
    }

    // The picture a file decodes to, seen as 24-bit colour.
    static Picture Decoded(const fs::path& path) {
        BitmapPtr bitmap;
        EXPECT_EQ(DecodeFile(path, bitmap), Gdiplus::Ok) << path;
        return ReadPicture(bitmap.get());
    }
    // Converts to 24-bit colour, so pictures stored in different pixel formats can be compared.
    // Decoded keeps the file's own format, which the tests of transparent and palette pictures
    // check.
    static Picture DecodedBgr(const fs::path& path) { return AsBgr(Decoded(path)); }
    static Picture DecodedBgr(const Bytes& bytes) {
        BitmapPtr bitmap;
        EXPECT_EQ(DecodeMemory(bytes, bitmap), Gdiplus::Ok);
        return AsBgr(ReadPicture(bitmap.get()));
    }

    // The drawing the shared sequence makes of a file, in this process.
    static Picture Drawing(const fs::path& path, RenderMode mode) {
        // The expected result for the program's output: the file is loaded, drawn in memory and
        // returned as pixels, and the file itself stays as it was. Comparing pixels instead of
        // bytes leaves the output's encoding out of it.
        Gdiplus::Bitmap image(U16(path).c_str());
        EXPECT_EQ(image.GetLastStatus(), Gdiplus::Ok);
        ApplyDrawingSteps(image, mode);
        return AsBgr(ReadPicture(image.GetNativeImage()));
    }

    // Returns a bool, so its body uses EXPECT macros and explicit returns: GoogleTest's fatal
    // ASSERT macros work just in functions that return void.
    bool OutputAppearsWhileDrawing(const fs::path& dir, bool force);

    TempDir dir_;
};

// ---- usage ---------------------------------------------------------------

TEST_F(CliRunTest, UsageErrorsExitWithTwoAndWriteNothing) {
    Copy("chelsea.png", "a.png");
    Copy("chelsea.png", "b.png");
    const std::vector<std::vector<std::string>> cases = {
        {},                                     // no input
        {"--bogus", "a.png"},                   // unknown option
        {"-m", "sepia", "a.png"},               // unknown mode
        {"-m", "1", "a.png"},                   // the mode by name only
        {"-f", "heic", "a.png"},                // a format nothing writes
        {"-o", "x.png", "a.png", "b.png"},      // -o with several inputs
        {"-o", "x.xyz", "a.png"},               // no format for that extension
        {"-o", "noextension", "a.png"},         // nor for none
        {"-o", "x.png", "-d", "out", "a.png"},  // -o and -d together
        {"-j", "0", "a.png"},                   // no threads
        {"-j", "many", "a.png"},
        {"--max-pixels", "0", "a.png"},
        {"-", "-"},  // standard input twice
        {"-m"},      // option without its value
    };
    const std::set<std::string> before = Listing(dir_.path());
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const CliResult r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("tracel-cli: ", 0), 0u) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(Listing(dir_.path()), before);
    }
}

// Counts are whole numbers in digits; a wrong one is named with the range
// that is accepted, never the parser's floating-point bounds.
TEST_F(CliRunTest, CountOptionsSayWhichNumbersTheyTake) {
    Copy("chelsea.png", "a.png");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--max-pixels", "0"}, "--max-pixels: expected a whole number of 1 or more, not \"0\""},
        {{"--max-pixels", "-5"}, "--max-pixels: expected a whole number of 1 or more, not \"-5\""},
        {{"--max-pixels", "1.5"},
         "--max-pixels: expected a whole number of 1 or more, not \"1.5\""},
        {{"--max-pixels", "1e6"},
         "--max-pixels: expected a whole number of 1 or more, not \"1e6\""},
        {{"--max-pixels", "18446744073709551616"},
         "--max-pixels: \"18446744073709551616\" is more than 18446744073709551615"},
        {{"-j", "0"}, "--jobs: expected a whole number from 1 to 1024, not \"0\""},
        {{"-j", "-1"}, "--jobs: expected a whole number from 1 to 1024, not \"-1\""},
        {{"-j", "+2"}, "--jobs: expected a whole number from 1 to 1024, not \"+2\""},
        {{"-j", "two"}, "--jobs: expected a whole number from 1 to 1024, not \"two\""},
        {{"-j", "1025"}, "--jobs: \"1025\" is more than 1024"},
        // Leading zeros are decimal: as octal, 01025 would be 533.
        {{"-j", "01025"}, "--jobs: \"01025\" is more than 1024"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("a.png");
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const CliResult r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "tracel-cli: " + c.message);
    }
    // The bounds themselves are accepted.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-j", "1024", "-o", "x.png", "a.png"},
          std::vector<std::string>{"--max-pixels", "18446744073709551615", "-o", "y.png", "a.png"},
          // Not octal: 08 is no octal number, and 010 is ten.
          std::vector<std::string>{"-j", "08", "-o", "z.png", "a.png"},
          std::vector<std::string>{"-j", "010", "-o", "w.png", "a.png"}}) {
        const CliResult r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // The picture has 451 x 300 = 135300 pixels; 0135300 read as octal is 47808.
    CliResult r = Run({"--max-pixels", "0135300", "-o", "v.png", "a.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Run({"--max-pixels", "00135299", "-o", "u.png", "a.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tracel-cli: a.png: picture too large (over 135299 pixels; see --max-pixels)\n");
}

TEST_F(CliRunTest, VersionIsTheVersionRecord) {
    const CliResult r = Run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.OutText(), "tracel-cli " TRACEL_PROJECT_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

// What --help and --version print is their result: a write that fails is a
// failure, as it is for the standard tools.
TEST_F(CliRunTest, HelpAndVersionThatCannotBeWrittenFail) {
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        CliResult r = Run({option}, {.cwd = {}, .in = {}, .appendOut = fs::path("/dev/full")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tracel-cli: write error: No space left on device\n");
        r = Run({option}, {.cwd = {}, .in = {}, .appendOut = {}, .closeOut = true});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tracel-cli: write error: Bad file descriptor\n");
    }
}

TEST_F(CliRunTest, HelpNamesEveryOptionAndTheRuleForOtherPictures) {
    const CliResult r = Run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string help = r.OutText();
    // Looks for words and not for layout, so the help text can be rearranged freely as long as
    // each option and rule is still mentioned.
    for (const char* word :
         {"--mode", "--output", "--out-dir", "--format", "--jobs", "--quiet", "--version",
          "--max-pixels", "--force", "--flatten", "INPUT", "sketch_", "transparency", "palette",
          "written as decoded", "Exit status"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

// ---- drawing ---------------------------------------------------------------

TEST_F(CliRunTest, DrawsBesideTheInputExactlyAsTheSharedSequence) {
    const fs::path png = Copy("chelsea.png", "photos/cat.png");
    const Picture gray = Drawing(png, RenderMode::Grayscale);
    const Picture mono = Drawing(png, RenderMode::Monochrome);
    // If both modes gave the same pixels, the checks below could not tell whether -m has an
    // effect.
    ASSERT_NE(gray, mono);

    CliResult r = Run({"photos/cat.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(DecodedBgr(dir_ / "photos/sketch_cat.png"), gray);

    r = Run({"-m", "mono", "-o", "mono.png", "photos/cat.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(DecodedBgr(dir_ / "mono.png"), mono);

    // A JPEG photo gives a JPEG drawing of the same name.
    Copy("chelsea.jpg", "photos/cat2.jpg");
    r = Run({"-m", "gray", "photos/cat2.jpg"});
    ASSERT_EQ(r.status, 0) << r.err;
    // JPEG loses detail when it is written, so the drawing is checked by its format and not pixel
    // by pixel.
    EXPECT_EQ(Signature(ReadFileBytes(dir_ / "photos/sketch_cat2.jpg")), "jpeg");
    EXPECT_EQ(Listing(dir_ / "photos"),
              (std::set<std::string>{"cat.png", "sketch_cat.png", "cat2.jpg", "sketch_cat2.jpg"}));
}

TEST_F(CliRunTest, BadFilesAreReportedAndTheOthersStillDrawn) {
    Copy("chelsea.png", "good1.png");
    Copy("chelsea.jpg", "good2.jpg");
    WriteFileBytes(dir_ / "text.png", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
    const Bytes whole = ReadFileBytes(kSamples / "chelsea.png");
    // The first half still carries the PNG signature. The format is therefore recognised and the
    // failure lies in the missing data, unlike text.png, which is no known format at all.
    WriteFileBytes(dir_ / "half.png", Bytes(whole.begin(), whole.begin() + long(whole.size() / 2)));
    WriteFileBytes(dir_ / "empty.png", Bytes{});
    fs::create_directory(dir_ / "folder.png");

    // One job at a time keeps the order given, messages included.
    const CliResult r = Run({"-j", "1", "good1.png", "text.png", "missing.png", "half.png",
                             "empty.png", "folder.png", "good2.jpg"});
    // One failed input is enough for status 1, even though the good ones were drawn.
    EXPECT_EQ(r.status, 1);
    std::size_t previous = 0;
    for (const char* line :
         {"tracel-cli: text.png: not a picture in a known format\n",
          "tracel-cli: missing.png: no such file\n",
          "tracel-cli: half.png: damaged or truncated picture\n",
          "tracel-cli: empty.png: empty file\n", "tracel-cli: folder.png: not a regular file\n"}) {
        // Each message must start no earlier than the one before it, which proves the order. A
        // missing message gives npos, the largest value, and would pass the order check, so it is
        // tested on its own.
        const std::size_t at = r.err.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\nin:\n" << r.err;
        EXPECT_GE(at, previous) << line;
        previous = at;
    }
    // One line for each of the five failures and none for the two good files.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5) << r.err;
    EXPECT_EQ(DecodedBgr(dir_ / "sketch_good1.png"),
              Drawing(dir_ / "good1.png", RenderMode::Grayscale));
    EXPECT_EQ(Signature(ReadFileBytes(dir_ / "sketch_good2.jpg")), "jpeg");
    // Nothing for the failures, and no temporary files left behind.
    EXPECT_EQ(Listing(dir_.path()),
              (std::set<std::string>{"good1.png", "good2.jpg", "text.png", "half.png", "empty.png",
                                     "folder.png", "sketch_good1.png", "sketch_good2.jpg"}));
}

TEST_F(CliRunTest, PixelLimitRefusesLargerPictures) {
    Copy("chelsea.png", "cat.png");  // 451 x 300 = 135300 pixels
    // The limit itself is allowed: 135299 refuses a picture of 135300 pixels and 135300 accepts
    // it.
    CliResult r = Run({"--max-pixels", "135299", "cat.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tracel-cli: cat.png: picture too large"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "sketch_cat.png"));
    r = Run({"--max-pixels", "135300", "cat.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "sketch_cat.png"));
}

// ---- nothing lost ------------------------------------------------------------

TEST_F(CliRunTest, NeverOverwritesAnInputWhateverItsName) {
    const fs::path input = Copy("chelsea.png", "in/cat.png");
    const Bytes original = ReadFileBytes(input);
    // The hard link is a second name of the same file and the symbolic link leads to it. Comparing
    // path texts would find neither; the program has to recognise the file itself.
    fs::create_hard_link(input, dir_ / "hardlink.png");
    fs::create_symlink("in/cat.png", dir_ / "symlink.png");
    Copy("chelsea.png", "in/sketch_dog.png");
    Copy("chelsea.png", "in/dog.png");

    struct Case {
        std::vector<std::string> args;
        std::string victim;  // the input that must survive
    };
    // The first row lacks --force and must still get the message about inputs, not the one about
    // existing files. The others show that --force gives no permission to replace an input.
    const std::vector<Case> cases = {
        {{"-o", "in/cat.png", "in/cat.png"}, "in/cat.png"},
        {{"--force", "-o", "in/cat.png", "in/cat.png"}, "in/cat.png"},
        {{"--force", "-o", "./in/../in/cat.png", "in/cat.png"}, "in/cat.png"},
        {{"--force", "-o", "hardlink.png", "in/cat.png"}, "in/cat.png"},
        {{"--force", "-o", "symlink.png", "in/cat.png"}, "in/cat.png"},
        {{"--force", "-o", "in/cat.png", "hardlink.png"}, "in/cat.png"},
        // The first input's drawing would land on the second input.
        {{"--force", "in/dog.png", "in/sketch_dog.png"}, "in/sketch_dog.png"},
        {{"--force", "-d", "./in/", "in/dog.png", "in/sketch_dog.png"}, "in/sketch_dog.png"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        // Read again for each row, so a row is judged by what it did itself.
        const Bytes before = ReadFileBytes(dir_ / c.victim);
        const CliResult r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("is an input; inputs are never overwritten"), std::string::npos)
            << r.err;
        EXPECT_EQ(ReadFileBytes(dir_ / c.victim), before);
    }
    EXPECT_EQ(ReadFileBytes(input), original);
    // Equal bytes alone would not show that a name was replaced by a new file with the same
    // content. The symbolic link must still be a link, and a link count of 2 shows that both names
    // still lead to one file.
    EXPECT_TRUE(fs::is_symlink(dir_ / "symlink.png"));
    EXPECT_EQ(fs::hard_link_count(input), 2u);
}

// The one check before a file is replaced, through tracel-cli --force.
TEST_F(CliRunTest, ForceReplacesWhatTheTableSaysAndNothingElse) {
    for (const ReplaceTargetCase& c : ReplaceTargetCases()) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const auto before = PrepareReplaceTarget(c, folder.path(), kSamples / "chelsea.png");
        const CliResult r = Run({"--force", "-f", "png", "-o", c.target, "in.png"},
                                {.cwd = folder.path(), .in = {}, .appendOut = {}});
        EXPECT_EQ(r.status, c.written ? 0 : 1) << r.err;
        EXPECT_EQ(r.err.empty(), c.written) << r.err;
        ExpectReplaceOutcome(c, folder.path(), before, r.status == 0);
    }
}

// A device at the output's name is no file to replace: the first message
// says so, rather than suggesting --force.
TEST_F(CliRunTest, ADeviceAsTheOutputIsRefusedForWhatItIs) {
    Copy("chelsea.png", "cat.png");
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "without --force");
        std::vector<std::string> args = {"-f", "png", "-o", "/dev/null", "cat.png"};
        if (force) args.insert(args.begin(), "--force");
        const CliResult r = Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tracel-cli: cat.png: cannot write '/dev/null': not a regular file\n");
    }
}

TEST_F(CliRunTest, StandardOutputOntoTheInputIsRefused) {
    const fs::path input = Copy("chelsea.png", "cat.png");
    const Bytes original = ReadFileBytes(input);
    // As with a shell's >> redirection onto the input. The program is given no output name to
    // compare, just an open stream, so it must find out which file that stream leads to.
    const CliResult r = Run({"-o", "-", "cat.png"}, {.cwd = {}, .in = {}, .appendOut = input});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tracel-cli: cat.png: standard output is an input file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFileBytes(input), original);
}

TEST_F(CliRunTest, ExistingOutputIsKeptUnlessForced) {
    Copy("chelsea.png", "cat.png");
    const Bytes old{'o', 'l', 'd'};
    WriteFileBytes(dir_ / "sketch_cat.png", old);
    CliResult r = Run({"cat.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tracel-cli: cat.png: 'sketch_cat.png' exists; use --force to replace it\n");
    EXPECT_EQ(ReadFileBytes(dir_ / "sketch_cat.png"), old);

    // A dangling link is something that exists, too.
    fs::create_symlink("nowhere.png", dir_ / "link.png");
    r = Run({"-o", "link.png", "cat.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
    // fs::exists follows links, so it looks at the target: the program must not have written
    // through the link and created it.
    EXPECT_FALSE(fs::exists(dir_ / "nowhere.png"));

    // With --force just the drawing is replaced. The listing afterwards shows that the link is
    // still there and that no temporary file was left.
    r = Run({"--force", "cat.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(DecodedBgr(dir_ / "sketch_cat.png"),
              Drawing(dir_ / "cat.png", RenderMode::Grayscale));
    EXPECT_EQ(Listing(dir_.path()),
              (std::set<std::string>{"cat.png", "sketch_cat.png", "link.png"}));
}

// A file that appears at the output after the batch was checked, while the
// picture is still being read, is not replaced either: --force replaces only
// what was there before the run.
TEST_F(CliRunTest, AnOutputThatAppearsWhileDrawingIsNotReplaced) {
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "without --force");
        // A new folder for each round, because the pipe and the late file stay behind.
        TempDir scratch;
        if (!OutputAppearsWhileDrawing(scratch.path(), force)) return;
    }
}

// False when the moment cannot be shown here (the test is skipped).
bool CliRunTest::OutputAppearsWhileDrawing(const fs::path& dir, bool force) {
    const fs::path fifo = dir / "photo.fifo";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path errLog = dir / "err.log";
    const pid_t child = ::fork();
    if (child == 0) {
        // Opening a named pipe waits for the other side, so this call and the parent's open for
        // writing release each other.
        const int in = ::open(fifo.c_str(), O_RDONLY);
        const int err = ::open(errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // _exit leaves without flushing buffers or running exit handlers, both of which the child
        // has inherited from the test program. 126 and 127 are the codes a shell uses for a
        // command that cannot be run or is not found.
        if (in < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
        ::dup2(in, STDIN_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execl(TRACEL_CLI, TRACEL_CLI, "-j", "1", force ? "--force" : "-q", "-o", "late.png", "-",
                nullptr);
        ::_exit(127);
    }
    EXPECT_GT(child, 0);
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    EXPECT_GE(writer, 0);
    if (child <= 0 || writer < 0) return false;
    // Once the program waits for the picture, it has checked its output.
    const fs::path wchan = "/proc/" + std::to_string(child) + "/wchan";
    bool reading = false;
    std::string state;
    // Polls once a millisecond, for at least 20 seconds in the worst case, so a program that does
    // not read fails the test instead of hanging it.
    for (int i = 0; i < 20000 && !reading; ++i) {
        const Bytes bytes = ReadFileBytes(wchan);
        state.assign(bytes.begin(), bytes.end());
        reading = state.ends_with("pipe_read");
        if (!reading) ::usleep(1000);
    }
    if (!reading) {
        ::close(writer);  // the program sees an empty input and ends
        ::waitpid(child, nullptr, 0);
        // Kernels that hide where a process sleeps cannot show the moment.
        if (state.empty() || state == "0") {
            std::printf("skipped: no wait channel in %s\n", wchan.c_str());
            return false;
        }
        ADD_FAILURE() << "the program never read its standard input; it waits in " << state;
        return false;
    }
    const Bytes late{'l', 'a', 't', 'e'};
    // Must happen while the program waits: earlier, the check at the start would find the file;
    // later, the drawing could already be in place.
    WriteFileBytes(dir / "late.png", late);
    const Bytes photo = ReadFileBytes(kSamples / "chelsea.png");
    // A program that stopped reading must fail this test, not kill it.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    // The write waits whenever the pipe is full, until the program has taken more. A count below
    // the full size means that the program stopped reading.
    EXPECT_EQ(::write(writer, photo.data(), photo.size()), ssize_t(photo.size()));
    std::signal(SIGPIPE, previous);
    ::close(writer);
    int status = 0;
    // The writing end had to be closed first. Otherwise the program would go on waiting for more
    // input while this call waits for the program.
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const Bytes err = ReadFileBytes(errLog);
    // The wording depends on --force, but the file is kept in both cases. The round without
    // --force runs with -q, so that option must not silence errors.
    EXPECT_EQ(std::string(err.begin(), err.end()),
              force ? "tracel-cli: standard input: 'late.png' appeared during the run; --force "
                      "replaces only what was there before\n"
                    : "tracel-cli: standard input: 'late.png' exists; use --force to replace it\n");
    EXPECT_EQ(ReadFileBytes(dir / "late.png"), late);
    // Just the test's own three files: no temporary file of the refused drawing is left.
    EXPECT_EQ(Listing(dir), (std::set<std::string>{"photo.fifo", "err.log", "late.png"}));
    return true;
}

TEST_F(CliRunTest, TwoInputsWithOneOutputFailTheSecond) {
    Copy("chelsea.png", "a/cat.png");
    Copy("chelsea.jpg", "b/cat.png");  // a JPEG under a PNG name: still a photo
    // The third input repeats the first. Both later inputs clash with the first one's output, and
    // the messages must name that first owner although four jobs run at once.
    const CliResult r = Run({"-j", "4", "-d", "out", "a/cat.png", "b/cat.png", "a/cat.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tracel-cli: b/cat.png: 'out/sketch_cat.png' is already the output of "
                         "'a/cat.png'\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tracel-cli: a/cat.png: 'out/sketch_cat.png' is already the output of "
                         "'a/cat.png'\n"),
              std::string::npos)
        << r.err;
    // The output must come from the PNG that was listed first and not from the photo in the other
    // folder.
    EXPECT_EQ(DecodedBgr(dir_ / "out/sketch_cat.png"),
              Drawing(dir_ / "a/cat.png", RenderMode::Grayscale));
    EXPECT_EQ(Listing(dir_ / "out"), (std::set<std::string>{"sketch_cat.png"}));
}

TEST_F(CliRunTest, OutputFolderIsMadeAndSpelledAnyWay) {
    Copy("chelsea.png", "cat.png");
    CliResult r = Run({"-d", "new/deeper", "cat.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "new/deeper/sketch_cat.png"));
    // The same file by another spelling of its folder still exists.
    r = Run({"-d", "new/../new/deeper/", "cat.png"});
    // The path goes out of the folder and in again, so a comparison of path texts would take it
    // for a new file.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists; use --force"), std::string::npos) << r.err;
}

// ---- formats ---------------------------------------------------------------

TEST_F(CliRunTest, FormatFollowsTheExtensionInAnyLetterCase) {
    Copy("chelsea.png", "cat.png");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"o1.png", "png"},   {"o2.PNG", "png"},    {"o3.jpg", "jpeg"},  {"o4.JpG", "jpeg"},
        {"o5.JPEG", "jpeg"}, {"o6.bmp", "bmp"},    {"o7.Gif", "gif"},   {"o8.TIFF", "tiff"},
        {"o9.webp", "webp"}, {"o10.WebP", "webp"}, {"o11.tif", "tiff"}, {"o12.TIF", "tiff"},
    };
    for (const auto& [name, format] : cases) {
        // Each case has its own number in the name, so no run finds an output of an earlier one.
        const CliResult r = Run({"-o", name, "cat.png"});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(Signature(ReadFileBytes(dir_ / name)), format) << name;
    }
    // Default names keep the input's extension as written.
    Copy("chelsea.jpg", "UPPER.JPG");
    const CliResult r = Run({"UPPER.JPG"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Signature(ReadFileBytes(dir_ / "sketch_UPPER.JPG")), "jpeg");
}

TEST_F(CliRunTest, FormatOptionOverridesTheExtension) {
    Copy("chelsea.png", "cat.png");
    Copy("chelsea.jpg", "dog.JPEG");
    // -f decides the content and -o the name: named.png really holds a JPEG. The format's name is
    // taken in either letter case, as BMP shows next.
    CliResult r = Run({"-f", "jpeg", "-o", "named.png", "cat.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Signature(ReadFileBytes(dir_ / "named.png")), "jpeg");
    r = Run({"-f", "BMP", "-o", "noextension", "cat.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Signature(ReadFileBytes(dir_ / "noextension")), "bmp");

    // A derived name takes the format's extension unless it already names it.
    r = Run({"-f", "bmp", "cat.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Signature(ReadFileBytes(dir_ / "sketch_cat.bmp")), "bmp");
    // cat.png becomes sketch_cat.jpg, but dog.JPEG already names the format and keeps its
    // extension and letter case.
    r = Run({"-f", "jpg", "cat.png", "dog.JPEG"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Signature(ReadFileBytes(dir_ / "sketch_cat.jpg")), "jpeg");
    EXPECT_EQ(Signature(ReadFileBytes(dir_ / "sketch_dog.JPEG")), "jpeg");
    EXPECT_EQ(Listing(dir_.path()),
              (std::set<std::string>{"cat.png", "dog.JPEG", "named.png", "noextension",
                                     "sketch_cat.bmp", "sketch_cat.jpg", "sketch_dog.JPEG"}));
}

TEST_F(CliRunTest, InputsWithoutAnEncoderGivePng) {
    // The decoder goes by content, the output name by extension.
    Copy("chelsea.png", "phone.HEIC");
    Copy("chelsea.png", "camera.avif");
    Copy("chelsea.png", "noextension");
    const CliResult r = Run({"phone.HEIC", "camera.avif", "noextension"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"sketch_phone.png", "sketch_camera.png", "sketch_noextension.png"})
        EXPECT_EQ(Signature(ReadFileBytes(dir_ / name)), "png") << name;

    // The command line takes .tif for TIFF, both ways, and -f tif as -f tiff.
    Copy("chelsea.png", "scan.tif");
    Copy("chelsea.png", "other.TIF");
    ASSERT_EQ(Run({"scan.tif", "-f", "tiff", "other.TIF"}).status, 0);
    EXPECT_EQ(Signature(ReadFileBytes(dir_ / "sketch_scan.tif")), "tiff");
    EXPECT_EQ(Signature(ReadFileBytes(dir_ / "sketch_other.TIF")), "tiff");
    for (const char* format : {"tif", "TIF"}) {
        const CliResult asTiff = Run({"-f", format, "-d", format, "scan.tif", "phone.HEIC"});
        EXPECT_EQ(asTiff.status, 0) << asTiff.err;
        EXPECT_EQ(Signature(ReadFileBytes(dir_ / format / "sketch_scan.tif")), "tiff");
        EXPECT_EQ(Signature(ReadFileBytes(dir_ / format / "sketch_phone.tiff")), "tiff");
    }
}

// ---- standard streams --------------------------------------------------------

TEST_F(CliRunTest, StandardInputAndOutput) {
    const fs::path png = Copy("chelsea.png", "cat.png");
    const Picture gray = Drawing(png, RenderMode::Grayscale);

    // With standard input as the one input and no -o, the drawing goes to standard output as PNG.
    // The empty message text matters too, since messages and picture must not mix.
    CliResult r = Run({"-"}, {.cwd = {}, .in = png, .appendOut = {}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Signature(r.out), "png");
    EXPECT_EQ(DecodedBgr(r.out), gray);

    r = Run({"-o", "-", "cat.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(DecodedBgr(r.out), gray);

    // A stream has no extension to go by, so -f is the way to choose its format.
    r = Run({"-f", "bmp", "-m", "mono", "-"}, {.cwd = {}, .in = png, .appendOut = {}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Signature(r.out), "bmp");
    EXPECT_EQ(DecodedBgr(r.out), Drawing(png, RenderMode::Monochrome));

    r = Run({"-o", "from-stdin.jpg", "-"}, {.cwd = {}, .in = png, .appendOut = {}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(Signature(ReadFileBytes(dir_ / "from-stdin.jpg")), "jpeg");

    // Standard input goes to standard output while the files go beside themselves.
    r = Run({"cat.png", "-"}, {.cwd = {}, .in = png, .appendOut = {}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(DecodedBgr(r.out), gray);
    EXPECT_EQ(DecodedBgr(dir_ / "sketch_cat.png"), gray);

    // A picture is never poured onto a terminal.
    const CliStreams onTerminal{.cwd = {}, .in = png, .appendOut = {}, .outOnTerminal = true};
    // Once the terminal is the default target and once it is named by -o.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-"}, {"-o", "-", "cat.png"}}) {
        r = Run(args, onTerminal);
        // Status 2, because this is refused as a wrong use of the command line and not as the
        // failure of a file.
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(r.err.find("will not write a picture to a terminal"), std::string::npos) << r.err;
    }

    // Nor read from one.
    r = Run({"-o", "x.png", "-"}, {.cwd = {}, .in = {}, .appendOut = {}, .inOnTerminal = true});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "tracel-cli: will not read a picture from a terminal; redirect standard input\n");
    EXPECT_FALSE(fs::exists(dir_ / "x.png"));

    // An empty stream that is not a terminal is a bad picture and not bad usage, hence status 1.
    r = Run({"-"}, {.cwd = {}, .in = fs::path("/dev/null"), .appendOut = {}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tracel-cli: standard input: empty file\n");
    EXPECT_TRUE(r.out.empty());
}

// ---- pictures that are not 24-bit --------------------------------------------

TEST_F(CliRunTest, OtherPixelFormatsAreWrittenAsDecodedWithAWarning) {
    Picture transparent = RandomPicture(37, 21, PixelFormat32bppARGB, 7);
    // Every fourth byte is an alpha value. Clearing its top bit keeps it at 127 or below, 200
    // becoming 72, so no pixel is fully opaque.
    for (std::size_t i = 3; i < transparent.pixels.size(); i += 4) transparent.pixels[i] &= 0x7F;
    const fs::path argb = Write(transparent, "alpha.png", u"image/png");
    const fs::path palette =
        Write(RandomPicture(19, 23, PixelFormat8bppIndexed, 8), "palette.gif", u"image/gif");
    // Makes sure that the files still have these formats after saving and decoding. If one came
    // back as 24-bit, the test would pass through the ordinary drawing and prove nothing.
    ASSERT_EQ(Decoded(argb).format, PixelFormat32bppARGB);
    ASSERT_EQ(Decoded(palette).format, PixelFormat8bppIndexed);

    CliResult r = Run({"alpha.png", "palette.gif"});
    // A picture that is passed on undrawn counts as success, with a warning.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tracel-cli: alpha.png: warning: not drawn, written as decoded: the "
                         "picture has transparency\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tracel-cli: palette.gif: warning: not drawn, written as decoded: the "
                         "picture has a palette\n"),
              std::string::npos)
        << r.err;
    // The PNG must match in format and in each byte, alpha included. The GIF is compared by format
    // and visible colours, which leaves the encoder free to arrange its palette.
    EXPECT_EQ(Decoded(dir_ / "sketch_alpha.png"), Decoded(argb));
    const Picture palettePicture = Decoded(dir_ / "sketch_palette.gif");
    EXPECT_EQ(palettePicture.format, PixelFormat8bppIndexed);
    EXPECT_EQ(AsBgr(palettePicture), AsBgr(Decoded(palette)));

    // -q drops the warnings but not the files. The new folder avoids a clash with the outputs of
    // the first run.
    r = Run({"-q", "-d", "quiet", "alpha.png", "palette.gif"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::exists(dir_ / "quiet/sketch_alpha.png"));
}

// With --flatten such pictures are drawn: exactly as a 24-bit file holding
// their pixels put over white would be.
TEST_F(CliRunTest, FlattenDrawsThemOverWhite) {
    Picture transparent = RandomPicture(37, 21, PixelFormat32bppARGB, 7);
    // Here i steps through the alpha bytes and n counts pixels. Of every five pixels one is fully
    // transparent, one opaque, and the other three take n times 37 cut to a byte: pixel 7 gets
    // 259, which is 3. So both ends of the range and values between them are tried.
    for (std::size_t i = 3, n = 0; i < transparent.pixels.size(); i += 4, ++n)
        transparent.pixels[i] = static_cast<std::uint8_t>(n % 5 == 0   ? 0
                                                          : n % 5 == 1 ? 255
                                                                       : n * 37);
    Write(transparent, "alpha.png", u"image/png");
    Picture palette = RandomPicture(19, 23, PixelFormat8bppIndexed, 8);
    palette.palette[3] &= 0x00FFFFFFu;  // one colour fully transparent
    Write(palette, "palette.gif", u"image/gif");
    Write(RandomPicture(29, 13, PixelFormat24bppRGB, 9), "photo.bmp", u"image/bmp");

    // BMP output is lossless, so the drawings can be compared exactly.
    const CliResult r =
        Run({"--flatten", "-f", "bmp", "-d", "out", "alpha.png", "palette.gif", "photo.bmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // drawn, so nothing to warn of
    for (const std::string name : {"alpha", "palette", "photo"}) {
        SCOPED_TRACE(name);
        const fs::path input = dir_ / (name == "alpha"     ? "alpha.png"
                                       : name == "palette" ? "palette.gif"
                                                           : "photo.bmp");
        BitmapPtr decoded;
        ASSERT_EQ(DecodeFile(input, decoded), Gdiplus::Ok);
        // Asking for 32-bit pixels turns palette and 24-bit pictures into colour and alpha as
        // well, so one loop flattens all three.
        const Picture argb = ReadPicture(decoded.get(), PixelFormat32bppARGB);
        Picture flat = MakePicture(argb.width, argb.height, PixelFormat24bppRGB);
        for (std::uint32_t y = 0; y < argb.height; ++y)
            for (std::uint32_t x = 0; x < argb.width; ++x) {
                const std::uint8_t* p = argb.At(x, y);
                // Alpha as a share from 0 to 1: the pixel keeps that share of its colour and white
                // fills the rest. A value of 100 with alpha 51 gives 0.2 times 100 plus 0.8 times
                // 255, which is 224.
                const double a = p[3] / 255.0;
                for (int c = 0; c < 3; ++c)
                    flat.At(x, y)[c] =
                        static_cast<std::uint8_t>(std::lround(p[c] * a + 255.0 * (1.0 - a)));
            }
        // Written to a file and drawn from there, so the expected drawing starts from a real
        // 24-bit picture, as the rule for --flatten demands.
        const fs::path flatFile = Write(flat, "flat/" + name + ".bmp", u"image/bmp");
        EXPECT_EQ(DecodedBgr(dir_ / "out" / ("sketch_" + name + ".bmp")),
                  Drawing(flatFile, RenderMode::Grayscale));
    }
}

// ---- names -------------------------------------------------------------------

TEST_F(CliRunTest, JapaneseNamesSpacesAndNonUtf8Bytes) {
    Copy("chelsea.png", "写 真/猫の写真 1.png");
    Copy("chelsea.jpg", "-dash.jpg");
    // The bytes FF and FE do not occur in UTF-8. The program must carry such a name through byte
    // by byte, since a conversion to text and back would lose it.
    const std::string stray = "\xff\xfe photo.png";  // not UTF-8
    Copy("chelsea.png", stray);
    // After -- a word that starts with a dash is a file name and no longer an option.
    const CliResult r = Run({"写 真/猫の写真 1.png", "--", "-dash.jpg", stray});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(DecodedBgr(dir_ / "写 真/sketch_猫の写真 1.png"),
              Drawing(dir_ / "写 真/猫の写真 1.png", RenderMode::Grayscale));
    EXPECT_EQ(Signature(ReadFileBytes(dir_ / "sketch_-dash.jpg")), "jpeg");
    EXPECT_TRUE(fs::exists(dir_ / ("sketch_" + stray)));

    const CliResult missing = Run({"写 真/ない.png"});
    EXPECT_EQ(missing.err, "tracel-cli: 写 真/ない.png: no such file\n");
}

// ---- progress ----------------------------------------------------------------

TEST_F(CliRunTest, ProgressBarOnlyOnATerminalAndNeverInsideAMessage) {
    Copy("chelsea.png", "a.png");
    Copy("chelsea.jpg", "b.jpg");
    WriteFileBytes(dir_ / "bad.png", Bytes{'x'});
    CliStreams terminal{
        .cwd = {}, .in = {}, .appendOut = {}, .outOnTerminal = false, .errOnTerminal = true};
    // One job at a time makes the bad file's message come while the bar is on the screen.
    CliResult r = Run({"-j", "1", "a.png", "bad.png", "b.jpg"}, terminal);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("3/3 files"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MP/s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("left"), std::string::npos) << r.err;
    // The message clears the bar's line first, and the bar is gone at the end.
    EXPECT_NE(r.err.find("\r\x1b[Ktracel-cli: bad.png: not a picture in a known format\r\n"),
              std::string::npos)
        << r.err;
    // The last four bytes return to the start of the line and erase it.
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\x1b[K") << r.err;

    // --force is needed because the first run already wrote the drawings; without it, messages
    // about existing files would come on top.
    r = Run({"-q", "--force", "a.png", "bad.png", "b.jpg"}, terminal);
    EXPECT_EQ(r.status, 1);
    // The terminal turns each line feed into a carriage return and a line feed, so the expected
    // end differs from that of the tests without a terminal.
    EXPECT_EQ(r.err, "tracel-cli: bad.png: not a picture in a known format\r\n");

    r = Run({"--force", "a.png", "b.jpg"});  // not a terminal: silent
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// In a narrow terminal every drawing of the bar fits on its one line: a line
// that wrapped would leave a line on the screen per update.
TEST_F(CliRunTest, ProgressBarFitsANarrowTerminal) {
    std::vector<std::string> args{"-j", "2", "-d", "out"};
    for (int i = 0; i < 12; ++i) {
        args.push_back("photo" + std::to_string(i) + ".jpg");
        Copy("chelsea.jpg", args.back());
    }
    WriteFileBytes(dir_ / "bad.png", Bytes{'x'});
    args.push_back("bad.png");
    for (const unsigned short columns : {std::uint16_t{40}, std::uint16_t{20}}) {
        SCOPED_TRACE(std::to_string(columns) + " columns");
        CliStreams terminal;
        terminal.errOnTerminal = true;
        terminal.terminalColumns = columns;
        const CliResult r = Run(args, terminal);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("13/13 files"), std::string::npos) << r.err;
        std::size_t bars = 0;
        for (std::size_t at = 0; (at = r.err.find("\r\x1b[K", at)) != std::string::npos;) {
            at += 4;
            const std::size_t end = std::min(r.err.find('\r', at), r.err.size());
            const std::string line = r.err.substr(at, end - at);
            if (line.rfind("tracel-cli: ", 0) == 0) continue;  // a message, on its own line
            EXPECT_LT(line.size(), columns) << line;
            bars += !line.empty();
        }
        EXPECT_GE(bars, 2u);
    }
}

// ---- parallel jobs -------------------------------------------------------------

TEST_F(CliRunTest, ParallelJobsWriteTheSameBytesAsOne) {
    std::vector<std::string> inputs;
    // Photos in two formats come first and small noise pictures of six sizes follow, from 97 x 61
    // to 162 x 96. With such different amounts of work, jobs can finish in another order than they
    // started.
    for (int i = 0; i < 6; ++i) {
        inputs.push_back("in/photo" + std::to_string(i) + (i % 2 ? ".jpg" : ".png"));
        Copy(i % 2 ? "chelsea.jpg" : "chelsea.png", inputs.back());
    }
    for (std::uint32_t i = 0; i < 6; ++i) {
        inputs.push_back("in/noise" + std::to_string(i) + ".bmp");
        Write(RandomPicture(97 + i * 13, 61 + i * 7, PixelFormat24bppRGB, 100 + i), inputs.back(),
              u"image/bmp");
    }
    for (const char* mode : {"gray", "mono"}) {
        std::vector<std::string> one{"-j", "1", "-m", mode, "-d", std::string("one-") + mode};
        std::vector<std::string> many{"-j", "8", "-m", mode, "-d", std::string("many-") + mode};
        one.insert(one.end(), inputs.begin(), inputs.end());
        many.insert(many.end(), inputs.begin(), inputs.end());
        ASSERT_EQ(Run(one).status, 0);
        ASSERT_EQ(Run(many).status, 0);
        // The single-job folder is the reference. Its count must equal that of the inputs, so a
        // file that both runs lost cannot go unnoticed.
        const std::set<std::string> names = Listing(dir_ / (std::string("one-") + mode));
        EXPECT_EQ(names.size(), inputs.size());
        EXPECT_EQ(Listing(dir_ / (std::string("many-") + mode)), names);
        for (const std::string& name : names)
            EXPECT_EQ(ReadFileBytes(dir_ / (std::string("one-") + mode) / name),
                      ReadFileBytes(dir_ / (std::string("many-") + mode) / name))
                << mode << " " << name;
    }
}

// ---- what a failure says -------------------------------------------------------

TEST_F(CliRunTest, ReasonsSayWhatHappenedAndNamesStayOnOneLine) {
    // The two links lead to each other, so following them never reaches a file.
    fs::create_symlink("loop-b.png", dir_ / "loop-a.png");
    fs::create_symlink("loop-a.png", dir_ / "loop-b.png");
    // Too long for one name on the usual file systems, which allow 255 bytes. The path built next
    // has short names, but in total passes the 4096 bytes Linux allows: 586 times 7 is 4102.
    const std::string longName(300, 'n');
    std::string deepPath;
    while (deepPath.size() <= 4096) deepPath += "deeper/";
    Copy("chelsea.png", "c\nd.png");
    WriteFileBytes(dir_ / "sketch_c\nd.png", Bytes{'o', 'l', 'd'});
    // The name holds the terminal sequence that clears the screen; printed raw, it would wipe out
    // the user's earlier output.
    WriteFileBytes(dir_ / "\x1b[2Jclear.png", Bytes{'x'});
    struct Row {
        std::string input;
        std::string says;
    };
    // Names with control characters are shown in the shell's $'...' form, with quotes inside them
    // escaped; others are shown as they are. Without this a line break in a name would split one
    // message into two.
    const Row rows[] = {
        {"loop-a.png", "tracel-cli: loop-a.png: too many levels of symbolic links\n"},
        {longName + ".png", "tracel-cli: " + longName + ".png: file name too long\n"},
        {deepPath + "x.png", "tracel-cli: " + deepPath + "x.png: file name too long\n"},
        {"a\nb.png", "tracel-cli: $'a\\nb.png': no such file\n"},
        {"\x1b[2Jclear.png", "tracel-cli: $'\\E[2Jclear.png': not a picture in a known format\n"},
        {"c\nd.png",
         "tracel-cli: $'c\\nd.png': $'sketch_c\\nd.png' exists; use --force to "
         "replace it\n"},
        {"it's\ttab.png", "tracel-cli: $'it\\'s\\ttab.png': no such file\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.says);
        const CliResult r = Run({"-q", row.input});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, row.says);
    }
}

// A folder -d cannot make is a failure of the file system, not of the usage.
TEST_F(CliRunTest, AnOutputFolderThatCannotBeMadeIsAnInputOutputFailure) {
    Copy("chelsea.png", "cat.png");
    struct Row {
        std::string folder;
        std::string told;  // the start of the message
    };
    const Row rows[] = {
        // Made when the drawing is put there: the file's failure.
        {"/sys/tracel-out", "tracel-cli: cat.png: cannot make the folder '/sys/tracel-out': "},
        // A file in its path: it could never be made, and nothing is drawn.
        {"cat.png/out", "tracel-cli: cannot make the folder 'cat.png/out': "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder);
        const CliResult r = Run({"-d", row.folder, "cat.png"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(row.told, 0), 0u) << r.err;
    }
    EXPECT_EQ(Listing(dir_.path()), std::set<std::string>{"cat.png"});
}

// A missing -d is made when the first drawing is put there: a run that
// draws nothing leaves no folder behind.
TEST_F(CliRunTest, TheOutputFolderIsMadeOnlyForADrawing) {
    Copy("chelsea.png", "cat.png");
    CliResult r = Run({"-d", "made/a/b", "missing.jpg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Listing(dir_.path()), std::set<std::string>{"cat.png"});
    r = Run({"-d", "made/a/b", "missing.jpg", "cat.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Listing(dir_ / "made/a/b"), std::set<std::string>{"sketch_cat.png"});
}

// A name under /dev or /proc that is standard input is read as `-`; no
// drawing is ever put among the system's devices beside such an input.
TEST_F(CliRunTest, StandardInputByADeviceNameIsStandardInput) {
    const fs::path photo = Copy("chelsea.png", "cat.png");
    const Bytes expected = [&] {
        const CliResult r = Run({"-"}, {.cwd = {}, .in = photo, .appendOut = {}});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }();
    ASSERT_FALSE(expected.empty());
    const std::set<std::string> devices = Listing("/dev");
    for (const char* name : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
        SCOPED_TRACE(name);
        const CliResult r = Run({name}, {.cwd = {}, .in = photo, .appendOut = {}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
    // Another device's name is no picture's folder.
    const CliResult r = Run({"/dev/zero"}, {.cwd = {}, .in = photo, .appendOut = {}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tracel-cli: /dev/zero: will not write '/dev/sketch_zero.png' among the "
              "system's devices; use -o FILE or -d DIR\n");
    EXPECT_EQ(Listing("/dev"), devices);
    EXPECT_EQ(Listing(dir_.path()), std::set<std::string>{"cat.png"});
}

// Paths whose status cannot be read, given to every option that takes a
// path: each is a reason on one line and exit 1, never an abort.
TEST_F(CliRunTest, PathsThatCannotBeReadAreReasonsForEveryOption) {
    // A user other than root meets the locked folder as it is; root is let
    // in anywhere, so it runs the program as nobody, from a copy that user can
    // reach (the build tree may sit in a folder closed to it).
    constexpr unsigned kNobody = 65534;
    const bool asRoot = ::geteuid() == 0;
    fs::permissions(dir_.path(), fs::perms::all);
    fs::permissions(Copy("chelsea.jpg", "cat.jpg"), fs::perms::all);
    const fs::path program = dir_ / "tracel-cli";
    fs::copy_file(TRACEL_CLI, program);
    fs::permissions(program,
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::create_symlink("loop-b", dir_ / "loop-a");
    fs::create_symlink("loop-a", dir_ / "loop-b");
    fs::create_directories(dir_ / "locked/inner");
    fs::permissions(dir_ / "locked", asRoot ? fs::perms::owner_all : fs::perms::none);
    std::string deep;
    while (deep.size() <= 4096) deep += "deeper/";
    struct Row {
        std::string folder;  // the paths below it are given
        std::string reason;  // as the system says it
    };
    const Row rows[] = {
        {"loop-a/sub", "Too many levels of symbolic links"},
        {std::string(300, 'n'), "File name too long"},
        {deep, "File name too long"},
        {"locked/inner", "Permission denied"},
    };
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    for (const Row& row : rows) {
        const std::string at = row.folder + "/x.jpg";
        const struct {
            std::vector<std::string> args;
            std::string says;
        } cases[] = {
            {{"-d", row.folder + "/out", "cat.jpg"},
             "tracel-cli: cannot make the folder " + ("'" + row.folder + "/out'") + ": " +
                 row.reason + "\n"},
            {{"-d", row.folder, "cat.jpg"},
             "tracel-cli: cannot make the folder " + ("'" + row.folder + "'") + ": " + row.reason +
                 "\n"},
            {{"-o", at, "cat.jpg"},
             "tracel-cli: cat.jpg: cannot write '" + at + "': " + row.reason + "\n"},
            {{"--force", "-o", at, "cat.jpg"},
             "tracel-cli: cat.jpg: cannot write '" + at + "': " + row.reason + "\n"},
            {{at}, "tracel-cli: " + at + ": " + lower(row.reason) + "\n"},
            {{"-d", "out", at}, "tracel-cli: " + at + ": " + lower(row.reason) + "\n"},
        };
        for (const auto& c : cases) {
            std::string shown;
            for (const std::string& a : c.args) shown += a.substr(0, 40) + " ";
            SCOPED_TRACE(shown);
            CliStreams streams;
            streams.program = program;
            if (asRoot) streams.user = kNobody;
            const CliResult r = Run(c.args, streams);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.says);
        }
    }
    fs::permissions(dir_ / "locked", fs::perms::owner_all);
    EXPECT_TRUE(!fs::exists(dir_ / "out") || Listing(dir_ / "out").empty());
    EXPECT_EQ(Listing(dir_ / "locked/inner"), std::set<std::string>{});
}

// A file size limit (ulimit -f) fails the one file that would grow past it,
// with a reason, and the others are still drawn: the signal it sends would
// end the run unannounced.
TEST_F(CliRunTest, AFileSizeLimitFailsOnlyTheFilesPastIt) {
    Copy("chelsea.jpg", "big.jpg");
    Write(RandomPicture(8, 8, PixelFormat24bppRGB, 7), "small.bmp", u"image/bmp");
    CliStreams limited;
    limited.fileSize = 64 << 10;  // below the photo as a BMP (451 x 300 x 3 bytes), above 8 x 8
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const std::string out = std::string("out") + jobs;
        const CliResult r =
            Run({"-f", "bmp", "-j", jobs, "-d", out, "big.jpg", "small.bmp"}, limited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tracel-cli: big.jpg: cannot write '" + out +
                             "/sketch_big.bmp': file too large for this process's limit\n");
        EXPECT_EQ(Listing(dir_ / out), std::set<std::string>{"sketch_small.bmp"});
    }
    const fs::path stream = dir_ / "stream.bmp";
    WriteFileBytes(stream, Bytes{});
    CliStreams toFile = limited;
    toFile.in = dir_ / "big.jpg";
    toFile.appendOut = stream;
    const CliResult r = Run({"-f", "bmp", "-"}, toFile);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "tracel-cli: standard input: cannot write standard output: file too large for this "
              "process's limit\n");
}

// A small picture at the start of a huge file costs what the picture costs:
// the file is mapped, and nothing after the picture's end is read.
TEST_F(CliRunTest, MemoryFollowsThePictureNotTheFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory hides the program's";
#endif
    Copy("chelsea.png", "small.png");
    Copy("chelsea.jpg", "small.jpg");
    ASSERT_EQ(Run({"-d", "reference", "small.png", "small.jpg"}).status, 0);
    // Sparse: the file system stores only the picture.
    Copy("chelsea.png", "huge.png");
    // About 1.9 and 2.3 thousand million bytes, on either side of the largest signed 32-bit
    // number, so sizes beyond that are covered as well.
    fs::resize_file(dir_ / "huge.png", std::uintmax_t(1900) << 20);
    Copy("chelsea.jpg", "huge.jpg");
    fs::resize_file(dir_ / "huge.jpg", std::uintmax_t(2200) << 20);
    // Two jobs, so that both huge files can be in use at once.
    const CliResult r = Run({"-j", "2", "huge.png", "huge.jpg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(dir_ / "sketch_huge.png"),
              ReadFileBytes(dir_ / "reference/sketch_small.png"));
    EXPECT_EQ(ReadFileBytes(dir_ / "sketch_huge.jpg"),
              ReadFileBytes(dir_ / "reference/sketch_small.jpg"));
    // The limit of 200 MB is far below the size of either file. Reading one of them whole into
    // memory would go over it.
    EXPECT_LT(r.peakMemoryKb, 200 * 1024);
}

// The same from standard input: a file redirected in is read as a named one
// is, not whole (it was: a 1 GB file through `<` held 1 GB).
TEST_F(CliRunTest, MemoryFollowsThePictureOnStandardInputFromAFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory hides the program's";
#endif
    Copy("chelsea.png", "small.png");
    ASSERT_EQ(Run({"-o", "reference.png", "small.png"}).status, 0);
    Copy("chelsea.png", "huge.png");
    fs::resize_file(dir_ / "huge.png", std::uintmax_t(1024) << 20);  // sparse
    CliStreams fromFile;
    fromFile.in = dir_ / "huge.png";
    const CliResult r = Run({"-o", "drawing.png", "-"}, fromFile);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(dir_ / "drawing.png"), ReadFileBytes(dir_ / "reference.png"));
    EXPECT_LT(r.peakMemoryKb, 200 * 1024);
}

// Through a pipe, in pieces as a slow writer sends them, pictures are drawn
// as the named files are: an upright JPEG while it arrives, a turned one
// from the same one reading, a PNG as it arrives, a BMP read whole.
TEST_F(CliRunTest, PipedPicturesAreDrawnAsNamedOnes) {
    Copy("chelsea.jpg", "cat.jpg");
    Copy("chelsea.png", "cat.png");
    WriteFileBytes(dir_ / "turned.jpg", WithOrientation(ReadFileBytes(dir_ / "cat.jpg"), 6));
    fs::copy_file(Fixture("bmp/flat-rle8-2040x2040-runs-of-255.bmp"), dir_ / "flat.bmp");
    for (const char* name : {"cat.jpg", "turned.jpg", "cat.png", "flat.bmp"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Run({"--force", "-o", "named.png", name}).status, 0);
        const std::vector<PipeFeed::Part> bytes{{ReadFileBytes(dir_ / name)}};
        CliStreams piped;
        piped.inPipe = bytes;
        piped.inPiece = 4093;
        CliResult r = Run({"--force", "-o", "piped.png", "-"}, piped);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFileBytes(dir_ / "piped.png"), ReadFileBytes(dir_ / "named.png"));
        r = Run({"-f", "png", "-"}, piped);  // and on to standard output
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ReadFileBytes(dir_ / "named.png"));
    }
}

// A pipe that ends before the picture does fails as a cut file does, and
// writes nothing.
TEST_F(CliRunTest, APipeCutShortIsADamagedPicture) {
    for (const char* sample : {"chelsea.jpg", "chelsea.png"}) {
        SCOPED_TRACE(sample);
        const std::vector<std::uint8_t> whole = ReadFileBytes(Copy(sample, "photo"));
        CliStreams cut;
        cut.inPipe = {
            {std::vector<std::uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2))}};
        cut.inPiece = 1000;
        const CliResult r = Run({"-o", "drawing.png", "-"}, cut);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tracel-cli: standard input: damaged or truncated picture\n");
        EXPECT_FALSE(fs::exists(dir_ / "drawing.png"));
    }
}

// Through a pipe a picture costs what it costs by name, not what was sent:
// a JPEG after 512 MiB of comments and a PNG after 512 MiB of text chunks
// (read whole, each held over 512 MB).
TEST_F(CliRunTest, MemoryFollowsThePictureThroughAPipe) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory hides the program's";
#endif
    const std::vector<std::uint8_t> jpeg = ReadFileBytes(Copy("chelsea.jpg", "cat.jpg"));
    const std::vector<std::uint8_t> png = ReadFileBytes(Copy("chelsea.png", "cat.png"));
    std::vector<std::uint8_t> comment = {0xFF, 0xFE, 0xFF, 0xFF};  // COM, 65,533 bytes
    comment.resize(65537, 'c');
    // A tEXt chunk of 1 MiB; its CRC is not checked (an ancillary chunk skipped).
    std::vector<std::uint8_t> text = {0x00, 0x10, 0x00, 0x00, 't', 'E', 'X', 't'};
    text.resize(8 + (1 << 20) + 4, 't');
    const std::size_t afterIhdr = 8 + 25;
    const std::vector<PipeFeed::Part> cases[] = {
        {{{jpeg.begin(), jpeg.begin() + 2}}, {comment, 8192}, {{jpeg.begin() + 2, jpeg.end()}}},
        {{{png.begin(), png.begin() + afterIhdr}},
         {text, 512},
         {{png.begin() + afterIhdr, png.end()}}}};
    const char* const names[] = {"cat.jpg", "cat.png"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_EQ(Run({"--force", "-o", "named.png", names[i]}).status, 0);
        CliStreams piped;
        piped.inPipe = cases[i];
        const CliResult r = Run({"--force", "-o", "piped.png", "-"}, piped);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFileBytes(dir_ / "piped.png"), ReadFileBytes(dir_ / "named.png"));
        EXPECT_LT(r.peakMemoryKb, 100 * 1024);
    }
}

// ---- hostile surroundings ------------------------------------------------------

// Messages for the junk inputs must never land in a drawing being encoded,
// and a picture is never read from or written to a stream that was closed.
TEST_F(CliRunTest, ClosedStandardStreamsNeverReceiveAFile) {
    std::vector<std::string> inputs;
    for (int i = 0; i < 12; ++i) {
        // Good and junk files alternate, so messages are being written while other jobs encode
        // their drawings.
        inputs.push_back("good" + std::to_string(i) + ".png");
        Copy("chelsea.png", inputs.back());
        inputs.push_back("junk" + std::to_string(i) + ".png");
        WriteFileBytes(dir_ / inputs.back(), Bytes{'x'});
    }
    std::vector<std::string> reference{"-j", "1", "-q", "-f", "bmp", "-d", "reference"};
    reference.insert(reference.end(), inputs.begin(), inputs.end());
    // Status 1 is right here: the junk files fail. All good inputs are copies of one picture, so a
    // single drawing serves as the reference for all twelve.
    ASSERT_EQ(Run(reference).status, 1);
    const Bytes drawing = ReadFileBytes(dir_ / "reference/sketch_good0.bmp");
    ASSERT_FALSE(drawing.empty());

    CliStreams noErrors;
    // A new file gets the lowest free descriptor. With standard error closed that could be number
    // 2, and a message would then be written into whatever file was opened there.
    noErrors.closeErr = true;
    // Whether a message meets an open drawing is a matter of timing, so the run is repeated to
    // give it more chances.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string out = "out" + std::to_string(round);
        std::vector<std::string> args{"-j", "4", "-f", "bmp", "-d", out};
        args.insert(args.end(), inputs.begin(), inputs.end());
        EXPECT_EQ(Run(args, noErrors).status, 1);
        // Twelve good inputs, twelve files: nothing from the junk and no temporary files.
        EXPECT_EQ(Listing(dir_ / out).size(), 12u);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(ReadFileBytes(dir_ / out / ("sketch_good" + std::to_string(i) + ".bmp")),
                      drawing)
                << i;
    }

    CliStreams noOutput;
    noOutput.closeOut = true;
    CliResult r = Run({"-o", "-", "good0.png"}, noOutput);
    // A closed stream is a failure of that one file, with its reason, and not a usage error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tracel-cli: good0.png: standard output is closed\n");
    CliStreams noInput;
    noInput.closeIn = true;
    r = Run({"-o", "from-input.png", "-"}, noInput);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tracel-cli: standard input: standard input is closed\n");
    EXPECT_FALSE(fs::exists(dir_ / "from-input.png"));
}

// Whatever signal ends a run, the outputs folder holds whole drawings (or the
// files they were to replace) and nothing else.
TEST_F(CliRunTest, InterruptedRunsLeaveOnlyWholeDrawings) {
    std::vector<std::string> inputs;
    constexpr int kInputs = 120;
    for (int i = 0; i < kInputs; ++i) {
        inputs.push_back("in/photo" + std::to_string(i) + ".jpg");
        Copy("chelsea.jpg", inputs.back());
    }
    ASSERT_EQ(Run({"-q", "-o", "reference.jpg", inputs[0]}).status, 0);
    const Bytes drawing = ReadFileBytes(dir_ / "reference.jpg");
    const Bytes old{'o', 'l', 'd'};
    struct Row {
        int signal;  // SIGPIPE: the reader of standard error goes away
        bool force;  // over existing outputs
    };
    for (const Row row : {Row{SIGKILL, false}, Row{SIGINT, false}, Row{SIGTERM, true},
                          Row{SIGHUP, true}, Row{SIGINT, true}, Row{SIGPIPE, true}}) {
        SCOPED_TRACE(std::string(strsignal(row.signal)) + (row.force ? ", --force" : ""));
        const fs::path out = dir_ / ("out-" + std::to_string(row.signal) + (row.force ? "f" : ""));
        fs::create_directories(out);
        if (row.force)
            for (int i = 0; i < kInputs; ++i)
                WriteFileBytes(out / ("sketch_photo" + std::to_string(i) + ".jpg"), old);
        const bool brokenPipe = row.signal == SIGPIPE;
        // Standard input, one of the inputs, holds the run open until the
        // test is done with it: the signal always finds the program running.
        int inPipe[2], errPipe[2];
        ASSERT_EQ(::pipe(inPipe), 0);
        ASSERT_EQ(::pipe(errPipe), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(inPipe[0], STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(brokenPipe ? errPipe[1] : null, STDERR_FILENO);
            for (const int fd : {inPipe[0], inPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
            std::vector<std::string> args{TRACEL_CLI, "-j", "4", "-d", out.string()};
            if (row.force) args.push_back("--force");
            args.insert(args.end(), inputs.begin(), inputs.end());
            args.insert(args.begin() + long(args.size()) - 100, "-");
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(TRACEL_CLI, argv.data());
            ::_exit(127);
        }
        ASSERT_GT(child, 0);
        // Stopped once the first drawing is in place, with many still to come
        // (waiting up to a minute: a loaded machine's fsync can take seconds).
        constexpr int kWaits = 120000;
        auto placed = [&] {
            for (const std::string& name : Listing(out))
                if (name.rfind("sketch_photo", 0) == 0) return true;
            return false;
        };
        for (int i = 0; !row.force && i < kWaits && !placed(); ++i) ::usleep(500);
        // A drawing in place under its own name: a staged file on its way in
        // (another name, already whole) does not count.
        auto changed = [&] {
            std::error_code gone;  // a name on its way in
            for (const std::string& name : Listing(out))
                if (name.rfind("sketch_photo", 0) == 0 &&
                    fs::file_size(out / name, gone) != old.size() && !gone)
                    return true;
            return false;
        };
        for (int i = 0; row.force && i < kWaits && !changed(); ++i) ::usleep(500);
        ::close(inPipe[0]);
        ::close(errPipe[1]);
        ::close(errPipe[0]);
        // The reader of standard error is gone; what standard input holds is
        // not a picture, and saying so breaks the pipe.
        if (brokenPipe && ::write(inPipe[1], "x", 1) != 1) ADD_FAILURE() << "cannot feed the input";
        if (!brokenPipe) ::kill(child, row.signal);
        ::close(inPipe[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << status;
        std::size_t drawn = 0;
        for (const std::string& name : Listing(out)) {
            EXPECT_EQ(name.rfind("sketch_photo", 0), 0u) << name;
            const Bytes bytes = ReadFileBytes(out / name);
            EXPECT_TRUE(bytes == drawing || (row.force && bytes == old)) << name;
            drawn += bytes == drawing;
        }
        EXPECT_GE(drawn, 1u);
    }
}

// The program looks for these where a user's shell would.
bool OnPath(const std::string& program) {
    // Looks for an executable file in a fixed list of folders. When a tool is not found, the test
    // that needs it is skipped and does not fail.
    for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"})
        if (::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    return false;
}

// A FAT file system, where Cat and cat are one name, mounted through FUSE
// for the life of the object.
class FatMount {
  public:
    // Leaves mounted_ false and a reason in why_ when a tool is absent or a command fails; the
    // test passes the reason on to GTEST_SKIP. An object without a mount is therefore normal, and
    // callers ask mounted() first.
    explicit FatMount(const fs::path& dir) : image_(dir / "fat.img"), at_(dir / "fat") {
        if (!fs::exists("/dev/fuse") || !OnPath("fusefat") || !OnPath("mkfs.fat") ||
            !OnPath("fusermount")) {
            why_ = "needs /dev/fuse, fusefat, mkfs.fat and fusermount";
            return;
        }
        fs::create_directories(at_);
        const std::string make = "mkfs.fat -C '" + image_.string() + "' 8192 >/dev/null 2>&1";
        const std::string mount =
            "fusefat -o rw+ '" + image_.string() + "' '" + at_.string() + "' >/dev/null 2>&1";
        // The mount is tried just when the image was made, because the second command needs the
        // file the first one creates.
        if (std::system(make.c_str()) != 0 || std::system(mount.c_str()) != 0) {
            why_ = "FUSE does not mount here";
            return;
        }
        mounted_ = true;
    }
    ~FatMount() {
        // Unmounts just what the constructor mounted. In the test below the object is a local, so
        // this happens before the fixture removes the scratch folder in which the mount lies.
        if (mounted_)
            (void)std::system(("fusermount -u '" + at_.string() + "' >/dev/null 2>&1").c_str());
    }
    // A copy would unmount the same folder a second time.
    FatMount(const FatMount&) = delete;
    FatMount& operator=(const FatMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const fs::path& at() const { return at_; }

  private:
    fs::path image_;
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

// A view of a folder mounted again through bindfs (FUSE): each file there
// has other numbers than the same file seen directly.
class BindMount {
  public:
    BindMount(const fs::path& from, const fs::path& at) : at_(at) {
        if (!fs::exists("/dev/fuse") || !OnPath("bindfs") || !OnPath("fusermount")) {
            why_ = "needs /dev/fuse, bindfs and fusermount";
            return;
        }
        fs::create_directories(at_);
        const std::string mount =
            "bindfs '" + from.string() + "' '" + at_.string() + "' >/dev/null 2>&1";
        if (std::system(mount.c_str()) != 0) {
            why_ = "FUSE does not mount here";
            return;
        }
        mounted_ = true;
    }
    ~BindMount() {
        if (mounted_)
            (void)std::system(("fusermount -u '" + at_.string() + "' >/dev/null 2>&1").c_str());
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

  private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

// Where a file system gives one file other numbers for each spelling (FAT,
// which ignores letter case) or each mount (bindfs), an input is still
// known, by its size, time and first bytes, and never overwritten.
TEST_F(CliRunTest, AnInputUnderAnotherLetterCaseOrMountIsNeverOverwritten) {
    struct Row {
        std::vector<std::string> args;
        std::string output;  // as the message names it
        std::string victim;
    };
    std::vector<Row> rows;
    const FatMount fat(dir_.path());
    const std::string m = fat.at().string();
    if (fat.mounted()) {
        fs::create_directories(fat.at() / "a");
        fs::create_directories(fat.at() / "b");
        // Written, not copied: fusefat has no copy_file_range.
        WriteFileBytes(fat.at() / "a/cat.jpg", ReadFileBytes(kSamples / "chelsea.jpg"));
        WriteFileBytes(fat.at() / "b/x.jpg", ReadFileBytes(kSamples / "chelsea.jpg"));
        WriteFileBytes(fat.at() / "b/SKETCH_X.JPG", ReadFileBytes(kSamples / "chelsea.png"));
        rows.push_back({{"--force", "-o", m + "/a/CAT.JPG", m + "/a/cat.jpg"},
                        m + "/a/CAT.JPG",
                        m + "/a/cat.jpg"});
        rows.push_back({{"-j", "1", "--force", m + "/b/x.jpg", m + "/b/SKETCH_X.JPG"},
                        m + "/b/sketch_x.jpg",
                        m + "/b/SKETCH_X.JPG"});
    }
    Copy("chelsea.jpg", "photos/cat.jpg");
    const BindMount view(dir_ / "photos", dir_ / "view");
    if (view.mounted()) {
        rows.push_back({{"--force", "-o", "view/cat.jpg", "photos/cat.jpg"},
                        "view/cat.jpg",
                        "photos/cat.jpg"});
        rows.push_back({{"--force", "-o", "photos/cat.jpg", "view/cat.jpg"},
                        "photos/cat.jpg",
                        "photos/cat.jpg"});
    }
    if (rows.empty()) GTEST_SKIP() << fat.why() << "; " << view.why();
    for (const Row& row : rows) {
        std::string shown;
        for (const auto& a : row.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const fs::path victim =
            fs::path(row.victim).is_absolute() ? fs::path(row.victim) : dir_ / row.victim;
        const Bytes before = ReadFileBytes(victim);
        const CliResult r = Run(row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("'" + row.output + "' is an input; inputs are never overwritten"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(ReadFileBytes(victim), before);
    }
    if (!fat.mounted()) GTEST_SKIP() << fat.why();
    if (!view.mounted()) GTEST_SKIP() << view.why();
}

// Where letter case is ignored, two inputs whose outputs differ only in case
// would share one file: the second is refused, never written over the first.
TEST_F(CliRunTest, OutputsThatOneFileSystemTakesForOneNameCollide) {
    const FatMount fat(dir_.path());
    if (!fat.mounted()) GTEST_SKIP() << fat.why();
    Copy("chelsea.jpg", "A/Cat.jpg");
    Copy("chelsea.png", "B/cat.jpg");  // another picture
    const std::string out = (fat.at() / "out").string();
    // One job keeps the order, so Cat.jpg is the one that owns the output. The folder is still
    // empty, so the clash cannot be seen from existing files. --force is given, so the refusal
    // must come from the clash and not from an existing file.
    CliResult r = Run({"--force", "-j", "1", "-d", out, "A/Cat.jpg", "B/cat.jpg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tracel-cli: B/cat.jpg: '" + out +
                         "/sketch_cat.jpg' is already the output of 'A/Cat.jpg'\n");
    EXPECT_EQ(Listing(out).size(), 1u);  // in the letter case the file system keeps
    const Bytes first = ReadFileBytes(fs::path(out) / "sketch_Cat.jpg");
    // Drawn again outside the FAT folder. The two inputs are different pictures, so equal bytes
    // prove that the second one left nothing in the shared file.
    ASSERT_EQ(Run({"-o", "reference.jpg", "A/Cat.jpg"}).status, 0);
    EXPECT_EQ(first, ReadFileBytes(dir_ / "reference.jpg"));

    // Now that it exists, both names find the one file while planning.
    r = Run({"--force", "-j", "2", "-d", out, "A/Cat.jpg", "B/cat.jpg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tracel-cli: B/cat.jpg: '" + out +
                         "/sketch_cat.jpg' is already the output of 'A/Cat.jpg'\n");
    EXPECT_EQ(Listing(out).size(), 1u);
    // This time --force did replace the file, and it must again hold the first input's drawing.
    EXPECT_EQ(ReadFileBytes(fs::path(out) / "sketch_Cat.jpg"), first);
}

// Where memory, threads or open files are limited, a run uses fewer threads and draws
// every file as it would with all of them; it never ends in an abort, also
// when two runs of one user share the process limit (a thread of the
// library's that fails to start would end the process).
TEST_F(CliRunTest, LimitedMemoryThreadsOrFilesMeanFewerThreadsNeverAFailure) {
    // The process limit counts every process of the user: it is tried as a
    // user no other process has (no account needs to exist for it), to which
    // the folder is open.
    const unsigned alone = 2'000'000'000u + static_cast<unsigned>(::getpid());
    fs::permissions(dir_.path(), fs::perms::all);
    std::vector<std::string> inputs;
    for (int i = 0; i < 30; ++i) {
        inputs.push_back("photo" + std::to_string(i) + ".jpg");
        fs::permissions(Copy("chelsea.jpg", inputs.back()), fs::perms::all);
    }
    ASSERT_EQ(Run({"-q", "-o", "reference.jpg", inputs[0]}).status, 0);
    const Bytes drawing = ReadFileBytes(dir_ / "reference.jpg");
    // The build tree may sit in a folder that user cannot enter: it runs a copy.
    const fs::path program = dir_ / "tracel-cli";
    fs::copy_file(TRACEL_CLI, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    struct Row {
        std::string what;
        std::optional<std::uint64_t> megabytes;
        std::optional<std::uint64_t> processes;
        int runs = 1;  // at the same time, by the same user
        std::optional<std::uint64_t> openFiles = std::nullopt;
    };
    std::vector<Row> rows;
#if defined(__SANITIZE_ADDRESS__)
    std::printf("address space limits not tried: AddressSanitizer needs more than any leaves\n");
#else
    // Around 200 MB, 15 threads started and the pictures found no room.
    for (const std::uint64_t megabytes : {100u, 150u, 190u, 194u, 198u, 202u, 206u, 210u, 300u})
        rows.push_back({std::to_string(megabytes) + " MB", megabytes, std::nullopt});
#endif
    // Fewer open files than 15 jobs would hold at once.
    for (const std::uint64_t files : {7u, 12u, 16u, 24u})
        rows.push_back(
            {std::to_string(files) + " open files", std::nullopt, std::nullopt, 1, files});
    if (::geteuid() == 0) {
        for (const std::uint64_t processes : {3u, 6u, 35u, 50u}) {
            rows.push_back({std::to_string(processes) + " processes", std::nullopt, processes});
            rows.push_back(
                {std::to_string(processes) + " processes, two runs", std::nullopt, processes, 2});
        }
    } else {
        std::printf("process limits not tried: only root can run the program as another user\n");
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CliStreams limited;
        if (row.megabytes) limited.addressSpace = *row.megabytes << 20;
        limited.openFiles = row.openFiles;
        if (row.processes) {
            limited.processes = row.processes;
            limited.user = alone;
            limited.program = program;
            // The leak check at exit needs a thread of its own, which the
            // other run may have taken.
            limited.environment = {"ASAN_OPTIONS=detect_leaks=0"};
        }
        std::vector<std::future<CliResult>> runs;
        for (int n = 0; n < row.runs; ++n) {
            const std::string out = "out " + row.what + " " + std::to_string(n);
            fs::create_directory(dir_ / out);
            fs::permissions(dir_ / out, fs::perms::all);
            std::vector<std::string> args{"-j", "15", "-d", out};
            args.insert(args.end(), inputs.begin(), inputs.end());
            runs.push_back(
                std::async(std::launch::async, [=, this] { return Run(args, limited); }));
        }
        for (int n = 0; n < row.runs; ++n) {
            const CliResult r = runs[std::size_t(n)].get();
            EXPECT_EQ(r.status, 0) << r.err;
            // Said once, if at all.
            for (const char* said :
                 {"threads can start here", "memory ran short", "can be open at once"}) {
                const std::size_t at = r.err.find(said);
                EXPECT_TRUE(at == std::string::npos ||
                            r.err.find(said, at + 1) == std::string::npos)
                    << r.err;
            }
            const std::string out = "out " + row.what + " " + std::to_string(n);
            for (const std::string& input : inputs)
                EXPECT_EQ(ReadFileBytes(dir_ / out / ("sketch_" + input)), drawing) << input;
        }
    }
}

// HEIF is decoded on the run's own threads: under a process limit that
// leaves none to spare, a HEIC or AVIF is drawn (libheif's own HEVC decoder
// waited forever for a worker that could not start, or failed "Resource
// temporarily unavailable"; its dav1d decoder, which takes alpha planes,
// failed "damaged or truncated picture").
TEST_F(CliRunTest, HeifUnderAProcessLimitIsDrawnOnTheRunsOwnThreads) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run the program as another user";
    // The limit counts every process of the user: a user no other process
    // has (other tests run the program as nobody at the same time).
    const unsigned alone = 2'000'000'000u + static_cast<unsigned>(::getpid());
    fs::permissions(dir_.path(), fs::perms::all);
    const fs::path program = dir_ / "tracel-cli";
    fs::copy_file(TRACEL_CLI, program);
    fs::permissions(program,
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    for (const char* name :
         {"opaque-q90.heic", "alpha-q90.heic", "opaque-q90.avif", "alpha-q90.avif"}) {
        const fs::path input = dir_ / name;
        fs::copy_file(kSamples / "../fuzz/corpus/heif" / name, input);
        fs::permissions(input, fs::perms::all);
        const CliResult reference =
            Run({"-q", "--flatten", "--force", "-o", "reference.png", name});
        ASSERT_EQ(reference.status, 0) << reference.err;
        const Bytes drawing = ReadFileBytes(dir_ / "reference.png");
        for (const std::uint64_t processes : {2u, 3u}) {
            SCOPED_TRACE(std::string(name) + " under " + std::to_string(processes) + " processes");
            CliStreams limited;
            limited.processes = processes;
            limited.user = alone;
            limited.program = program;
            // The leak check at exit needs a thread of its own, which the limit leaves none for.
            limited.environment = {"ASAN_OPTIONS=detect_leaks=0"};
            fs::remove(dir_ / "out.png");
            const CliResult r = Run({"-q", "--flatten", "-j", "1", "-o", "out.png", name}, limited);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ReadFileBytes(dir_ / "out.png"), drawing);
        }
    }
}

// Out of memory is told as out of memory by the decoders: under address
// space limits from too little to enough, a valid file of each format is
// drawn or fails "out of memory", never as damaged or of an unknown format.
// A lossless WebP that cannot have the memory libwebp needs (13 bytes a
// pixel for a drawing of many grays) is refused before it starts, saying
// so, where the same drawing is written as PNG; without the limit it is
// written.
TEST_F(CliRunTest, AWebpThatCannotHaveItsMemoryIsRefusedSayingWhy) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than any such limit leaves";
#endif
    Write(RandomPicture(2000, 2000, PixelFormat24bppRGB, 3), "noise.jpg", u"image/jpeg");
    bool refusedWherePngFits = false;
    for (std::uint64_t megabytes = 32; megabytes <= 96; megabytes += 16) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        CliStreams limited;
        limited.addressSpace = megabytes << 20;
        const CliResult png = Run({"-q", "--force", "-o", "out.png", "noise.jpg"}, limited);
        const CliResult webp = Run({"-q", "--force", "-o", "out.webp", "noise.jpg"}, limited);
        if (png.status != 0 || webp.status == 0) continue;  // short before the encode, or room
        EXPECT_EQ(webp.status, 1);
        EXPECT_NE(webp.err.find("tracel-cli: noise.jpg: cannot write 'out.webp': out of memory (a "
                                "lossless WebP takes about 13 bytes a pixel to write; PNG far "
                                "less)\n"),
                  std::string::npos)
            << webp.err;
        refusedWherePngFits = true;
    }
    EXPECT_TRUE(refusedWherePngFits);
    const CliResult unlimited = Run({"-q", "--force", "-o", "out.webp", "noise.jpg"});
    EXPECT_EQ(unlimited.status, 0) << unlimited.err;
}

TEST_F(CliRunTest, MemoryRunningOutIsToldAsSuchByTheDecoders) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than any such limit leaves";
#endif
    const fs::path corpus = kSamples / "../fuzz/corpus";
    // AVIF between 40 and 56 MB was "damaged" (libheif's libaom and dav1d
    // decoders say only that they failed); TIFF at 16 MB finds no room to load
    // libtiff.
    const char* const files[] = {"heif/opaque-q90.heic",    "heif/alpha-q90.heic",
                                 "heif/opaque-q90.avif",    "heif/alpha-q90.avif",
                                 "jpeg/progressive-64.jpg", "png/rgb16.png",
                                 "gif/interlaced.gif",      "bmp/rle8.bmp",
                                 "webp/lossless.webp",      "webp/lossy.webp",
                                 "tiff/rgb8-lzw.tif",       "tiff/gray8-deflate.tif"};
    for (const char* file : files) {
        const fs::path input = dir_ / fs::path(file).filename();
        fs::copy_file(corpus / file, input);
        for (std::uint64_t megabytes = 16; megabytes <= 96; megabytes += 8) {
            SCOPED_TRACE(std::string(file) + " under " + std::to_string(megabytes) + " MB");
            CliStreams limited;
            limited.addressSpace = megabytes << 20;
            const CliResult r =
                Run({"-q", "--flatten", "--force", "-o", "out.png", input.filename()}, limited);
            if (r.status == 0) continue;
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
            for (const char* wrong : {"damaged", "known format", "unexpected", "terminate"})
                EXPECT_EQ(r.err.find(wrong), std::string::npos) << r.err;
        }
    }
}

}  // namespace
}  // namespace tracel::test
