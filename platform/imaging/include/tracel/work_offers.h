// SPDX-License-Identifier: GPL-3.0-or-later
// Work handed to the arena's threads is announced here, so that threads
// that sleep outside the arena while it has nothing for them (tracel-cli's
// own drawing threads, TBB starting none) are called in for it and go back
// to sleep once it has ended, instead of spinning in the arena between
// tasks. Where no one listens (TBB's own workers serve the window and
// Python), an announcement costs one load.
#pragma once

namespace tracel::imaging {

class WorkListener {
  public:
    // `tasks` more tasks that threads other than the announcer's may take.
    virtual void Offered(unsigned tasks) noexcept = 0;
    // `tasks` of those offered have ended.
    virtual void Ended(unsigned tasks) noexcept = 0;

  protected:
    ~WorkListener() = default;
};

// Who is told from now on (nullptr: no one). Set while no work runs.
void ListenForWork(WorkListener* listener) noexcept;

void OfferWork(unsigned tasks) noexcept;
void EndWork(unsigned tasks) noexcept;

// `tasks` on offer from here to the end of the scope: a parallel loop whose
// caller takes part, so one fewer than its pieces.
class OfferedWork {
  public:
    explicit OfferedWork(unsigned tasks) noexcept : tasks_(tasks) { OfferWork(tasks_); }
    ~OfferedWork() { EndWork(tasks_); }
    OfferedWork(const OfferedWork&) = delete;
    OfferedWork& operator=(const OfferedWork&) = delete;

  private:
    unsigned tasks_;
};

// The pieces a loop of `count` items, at least `grain` a piece, is cut into
// for others than its caller.
inline unsigned HelpersFor(unsigned long long count, unsigned long long grain = 1) noexcept {
    const unsigned long long pieces = grain == 0 ? 1 : (count + grain - 1) / grain;
    return pieces > 1 ? unsigned(pieces > 1024 ? 1023 : pieces - 1) : 0u;
}

}  // namespace tracel::imaging
