// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_session.h"

#include <sys/wait.h>
#include <tracel/framework/testing.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "bench_photo.h"
#include "tracel/encoder_lookup.h"
#include "tracel/utf16.h"

namespace tracel::bench {

std::string BenchJpegPath() {
    // The static's initializer runs once, so every call in the process gets the same path and the
    // photo is made at most once.
    static const std::string path = [] {
        // another benchmark's photo (the page's), for figures of the same file
        if (const char* given = std::getenv("TRACEL_BENCH_JPEG"); given && *given)
            return std::string(given);
        const char* tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/tracel-window-bench-" +
                        std::to_string(::getpid()) + ".jpg";
        // The name was built before the fork, so it carries the parent's process id and both sides
        // agree on it. Only the calling thread survives into the child, and a lock held by another
        // would stay locked there, hence the call before the window exists.
        const pid_t child = ::fork();
        if (child == 0) {
            StartImaging();
            auto photo = MakeBenchPhoto();
            Gdiplus::CLSID jpeg{};
            const std::u16string name = Utf8ToUtf16(p);
            const bool ok = FindEncoderByMimeType(u"image/jpeg", &jpeg) >= 0 &&
                            GdipSaveImageToFile(photo->GetNativeImage(), name.c_str(), &jpeg,
                                                nullptr) == Gdiplus::Ok;
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        // A failed fork is caught first, since waitpid with -1 would wait for any child.
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench: cannot write the 24-megapixel JPEG\n");
            std::exit(2);
        }
        std::atexit([] { ::unlink(BenchJpegPath().c_str()); });
        return p;
    }();
    return path;
}

WindowSession::WindowSession() {
    // Installed before the application starts, so a message box during startup is printed and
    // answered with OK instead of waiting for a user.
    tracel::fw::Seams::messageBox = [](const tracel::fw::MessageBoxRequest& r) {
        std::fprintf(stderr, "bench: message box: %s\n", r.text.ToUtf8().c_str());
        return static_cast<int>(IDOK);
    };
    app_ = std::make_unique<CTracelApp>();
    if (!app_->InitInstance()) {
        std::fprintf(stderr, "bench: the window did not start\n");
        std::exit(2);
    }
    QCoreApplication::processEvents();
}

WindowSession::~WindowSession() {
    // The seams are reset last, so a message box raised during shutdown is still answered.
    app_->ExitInstance();
    app_.reset();
    tracel::fw::Seams::Reset();
}

QWidget* WindowSession::Viewport() const {
    // The cast yields null for any other widget, so the view's widget must be a scroll area.
    return qobject_cast<QAbstractScrollArea*>(View()->GetSafeWidget())->viewport();
}

void WindowSession::Repaint() {
    // Unlike update(), repaint() paints before it returns, so a caller's timing includes the
    // paint.
    Viewport()->repaint();
}

void WindowSession::OpenAndShow(const std::string& path) {
    const QString answer = QString::fromStdString(path);
    // The answer is captured by value because the hook stays installed after this call returns.
    tracel::fw::Seams::fileDialog = [answer](const tracel::fw::FileDialogRequest&) {
        return std::optional<QString>(answer);
    };
    Frame()->ExecuteCommand(ID_FILE_OPEN);
    Repaint();
}

void WindowSession::CommandAndShow(UINT id) {
    Frame()->ExecuteCommand(id);
    Repaint();
}

void WindowSession::ResizeClient(int width, int height) {
    QWidget* window = Frame()->GetSafeWidget();
    // The window grows by what the viewport lacks: a viewport of 780 in a window of 800, asked for
    // 1920, gives a window of 1940. Layout can change the margins, for instance when scroll bars
    // come or go, so it measures again after the events are handled.
    for (int i = 0; i < 3; ++i) {
        const QSize client = Viewport()->size();
        window->resize(window->width() + width - client.width(),
                       window->height() + height - client.height());
        QCoreApplication::processEvents();
    }
}

}  // namespace tracel::bench
