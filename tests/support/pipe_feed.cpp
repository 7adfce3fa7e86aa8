// SPDX-License-Identifier: GPL-3.0-or-later
#include "pipe_feed.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace tracel::test {

// Sends the given parts through a pipe from a background thread while a test reads the other end.
// The constructor sets both descriptors before it starts the thread, because Write() uses write_
// at once. That thread closes write_ itself when done, which is how the reader sees the end.
PipeFeed::PipeFeed(std::vector<Part> parts, std::size_t piece)
    : parts_(std::move(parts)), piece_(piece) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    read_ = ends[0];
    write_ = ends[1];
    writer_ = std::thread([this] { Write(); });
}

PipeFeed::~PipeFeed() {
    // Closed before the join: a writer blocked on a full pipe fails once no reader is left, where
    // joining first could wait forever.
    CloseReadEnd();
    writer_.join();
}

void PipeFeed::CloseReadEnd() {
    if (read_ >= 0) ::close(read_);
    read_ = -1;
}

void PipeFeed::Write() {
    // A reader that stops early makes writes fail with EPIPE, not end the tests.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    bool open = true;
    for (const Part& part : parts_) {
        for (std::size_t round = 0; open && round < part.times; ++round) {
            std::size_t at = 0;
            while (open && at < part.bytes.size()) {
                // With piece_ 4, a part of 10 bytes goes out as 4, 4 and 2.
                const std::size_t n =
                    piece_ == 0 ? part.bytes.size() - at : std::min(piece_, part.bytes.size() - at);
                std::size_t done = 0;
                while (done < n) {
                    const ssize_t w = ::write(write_, part.bytes.data() + at + done, n - done);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) {
                        open = false;
                        break;
                    }
                    done += std::size_t(w);
                }
                at += n;
                // The next piece only once the reader has taken this one (or is gone).
                int unread = 0;
                while (open && piece_ != 0 && ::ioctl(write_, FIONREAD, &unread) == 0 &&
                       unread > 0) {
                    pollfd end{write_, POLLOUT, 0};
                    // POLLERR means that no read end is left; without this check, bytes nobody
                    // will take would keep the loop waiting.
                    if (::poll(&end, 1, 0) > 0 && (end.revents & POLLERR) != 0) open = false;
                    ::usleep(50);
                }
            }
        }
    }
    ::close(write_);
}

}  // namespace tracel::test
