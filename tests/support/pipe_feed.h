// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes written into a pipe from a thread of their own, as a slow writer
// sends them: in pieces, each written only once the reader has taken all of
// the one before, so no read returns more than one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace tracel::test {

class PipeFeed {
  public:
    // A part of what is sent: its bytes, `times` over.
    struct Part {
        std::vector<std::uint8_t> bytes;
        std::size_t times = 1;
    };
    // `piece` 0: as fast as the pipe takes them, without waiting.
    PipeFeed(std::vector<Part> parts, std::size_t piece);
    PipeFeed(const std::vector<std::uint8_t>& bytes, std::size_t piece)
        : PipeFeed(std::vector<Part>{Part{bytes, 1}}, piece) {}
    // Closes the read end when still open and waits for the writer.
    ~PipeFeed();
    PipeFeed(const PipeFeed&) = delete;
    PipeFeed& operator=(const PipeFeed&) = delete;

    // The read end; the reader may stop before the end (the writer then stops too).
    int fd() const { return read_; }
    // Closes the read end here (after handing it to a child process, say).
    void CloseReadEnd();

  private:
    void Write();

    std::vector<Part> parts_;
    std::size_t piece_;
    int read_ = -1;
    int write_ = -1;
    std::thread writer_;
};

}  // namespace tracel::test
