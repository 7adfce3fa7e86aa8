// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace tracel::test {

namespace {

// Runs a program as a child process and hands back its exit status, output bytes and peak memory.
// Each output stream gets a descriptor for the child before the fork; the child puts it in place,
// applies the limits and executes the program. The parent closes its copies, reads any output
// terminals until they end, and only then waits for the child. Capture files are read back last,
// when the child can no longer write to them.
std::vector<std::uint8_t> Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One standard stream of the child: a capture file, an appended file or a
// pseudo-terminal whose master side we read.
struct Stream {
    // mkstemp overwrites the X's in place, so this must be a writable array; Collect later finds
    // the file by the resulting name.
    char name[32] = "/tmp/tracel-cli-XXXXXX";
    bool temporary = false;
    int childFd = -1;
    int master = -1;
    std::vector<std::uint8_t> bytes;

    // A terminal takes precedence over an appended file.
    void Open(bool terminal, const std::optional<std::filesystem::path>& append,
              unsigned short columns) {
        if (terminal) {
            winsize size{};
            size.ws_row = 24;
            size.ws_col = columns;
            if (::openpty(&master, &childFd, nullptr, nullptr, &size) != 0)
                throw std::runtime_error("no pseudo-terminal");
        } else if (append) {
            // Without O_CREAT the file must already exist; otherwise the open fails and the check
            // below throws.
            childFd = ::open(append->c_str(), O_WRONLY | O_APPEND);
        } else {
            // Outside the folder under test, so it never shows among its files.
            childFd = ::mkstemp(name);
            temporary = true;
        }
        if (childFd < 0) throw std::runtime_error("cannot set up a stream");
    }
    // Call it after the child has exited, or a capture file may be read half written. Output
    // appended to a caller's file is neither read nor removed, so bytes stays empty.
    void Collect() {
        if (master >= 0) ::close(master);
        if (temporary) {
            bytes = Slurp(name);
            ::unlink(name);
        }
    }
};

// Reads the terminals while the child runs, so a full one never blocks it.
void Drain(Stream& a, Stream& b) {
    for (;;) {
        // poll skips negative descriptors and leaves their revents at 0, so a stream without a
        // terminal needs no special case.
        pollfd fds[2] = {{a.master, POLLIN, 0}, {b.master, POLLIN, 0}};
        int open = 0;
        for (const pollfd& p : fds) open += p.fd >= 0;
        if (open == 0 || ::poll(fds, 2, -1) < 0) return;
        Stream* streams[2] = {&a, &b};
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a hang-up can arrive alone, and the read below
            // then reports the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            std::uint8_t chunk[4096];
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                streams[i]->bytes.insert(streams[i]->bytes.end(), chunk, chunk + n);
            } else {  // EIO once the child has closed its side
                ::close(streams[i]->master);
                // Takes the stream out of the next poll and keeps Collect from closing the
                // descriptor a second time.
                streams[i]->master = -1;
            }
        }
    }
}

}  // namespace

CliResult RunCli(const std::vector<std::string>& args, const CliStreams& streams) {
    Stream out, err;
    const unsigned short columns = streams.terminalColumns.value_or(0);
    out.Open(streams.outOnTerminal, streams.appendOut, columns);
    err.Open(streams.errOnTerminal, std::nullopt, columns);
    int inMaster = -1;
    int inFd = -1;
    std::optional<PipeFeed> feed;
    if (streams.inPipe) {
        feed.emplace(*streams.inPipe, streams.inPiece);
        inFd = feed->fd();
    } else if (streams.inOnTerminal) {
        if (::openpty(&inMaster, &inFd, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("no pseudo-terminal");
    } else {
        inFd = ::open(streams.in ? streams.in->c_str() : "/dev/null", O_RDONLY);
    }
    if (inFd < 0) throw std::runtime_error("cannot open standard input");

    std::vector<char*> argv;
    std::string program = streams.program ? streams.program->string() : TRACEL_CLI;
    argv.push_back(program.data());
    // execv wants writable char pointers, hence the copies. The vector must not grow once argv
    // points into it.
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    // putenv keeps the pointer it is given instead of copying, so these strings must live until
    // execv.
    std::vector<std::string> environment = streams.environment;
    const pid_t child = ::fork();
    if (child == 0) {
        // Changing folder first means a relative program path is resolved from cwd. Setup failures
        // surface as the child's exit status: 126 here, 125 for limits, user or environment, 127
        // when execv fails.
        if (!streams.cwd.empty() && ::chdir(streams.cwd.c_str()) != 0) ::_exit(126);
        ::dup2(inFd, STDIN_FILENO);
        ::dup2(out.childFd, STDOUT_FILENO);
        ::dup2(err.childFd, STDERR_FILENO);
        ::closefrom(STDERR_FILENO + 1);
        // Closing comes after the dup2 calls, which would otherwise open the stream again.
        if (streams.closeIn) ::close(STDIN_FILENO);
        if (streams.closeOut) ::close(STDOUT_FILENO);
        if (streams.closeErr) ::close(STDERR_FILENO);
        if (streams.addressSpace) {
            const rlimit limit{*streams.addressSpace, *streams.addressSpace};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
        }
        if (streams.fileSize) {
            const rlimit limit{*streams.fileSize, *streams.fileSize};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
        }
        if (streams.openFiles) {
            const rlimit limit{*streams.openFiles, *streams.openFiles};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
        }
        if (streams.processes) {
            const rlimit limit{*streams.processes, *streams.processes};
            if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(125);
        }
        // The group changes first, because a process that has given up root may no longer change
        // it. The limits above are likewise set while the original privileges last.
        if (streams.user && (::setgid(*streams.user) != 0 || ::setuid(*streams.user) != 0))
            ::_exit(125);
        for (std::string& setting : environment)
            if (::putenv(setting.data()) != 0) ::_exit(125);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The child's read end is the only one left, so the writer learns when it is gone.
    if (feed)
        feed->CloseReadEnd();
    else
        ::close(inFd);
    // End of input, as Ctrl-D types it: a program that reads the terminal stops.
    if (inMaster >= 0 && ::write(inMaster, "\x04", 1) != 1)
        throw std::runtime_error("cannot type on the terminal");
    ::close(out.childFd);
    ::close(err.childFd);
    // Must come after closing the child's ends above: while the parent holds one, the master never
    // reports the end and this would hang. It must also precede wait4, since a child blocked on a
    // full terminal would never exit.
    Drain(out, err);

    CliResult result;
    int wstatus = 0;
    rusage usage{};
    // A failed fork leaves child at -1, which wait4 would take to mean any child. Then, or after
    // death by a signal, status keeps its -1.
    if (child > 0 && ::wait4(child, &wstatus, 0, &usage) == child && WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    result.peakMemoryKb = usage.ru_maxrss;
    // Held open until the child is gone, since closing the master earlier would hang up its input
    // terminal.
    if (inMaster >= 0) ::close(inMaster);
    out.Collect();
    err.Collect();
    result.out = std::move(out.bytes);
    result.err.assign(err.bytes.begin(), err.bytes.end());
    return result;
}

}  // namespace tracel::test
