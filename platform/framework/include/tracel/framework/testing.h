// SPDX-License-Identifier: GPL-3.0-or-later
// Seams through which tests answer modal dialogs and supply the lock keys'
// state. While a seam is empty the real dialog is shown. Tests set the seams
// and the framework's own sources read them; program code never includes
// this header.
#pragma once

#include <tracel/framework/cstring.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

class CDialog;

namespace tracel::fw {

struct MessageBoxRequest {
    HWND owner;
    CString text;
    CString caption;
    UINT type;
};

// What the file dialog is asked to show.
struct FileDialogRequest {
    bool open;
    QStringList nameFilters;
    QString defaultSuffix;  // without a dot
    QString initialName;
    QString directory;
    DWORD flags;
    HWND owner;
};

// What the user answered: the name typed or picked, and the position in
// `nameFilters` of the file type chosen.
struct FileDialogAnswer {
    FileDialogAnswer(QString typed, int chosenFilter = 0)
        : name(std::move(typed)), nameFilter(chosenFilter) {}
    QString name;
    int nameFilter;
};

struct Seams {
    // Returns the id of the button pressed.
    static inline std::function<int(const MessageBoxRequest&)> messageBox;
    // Returns the user's answer, or nullopt for cancel.
    static inline std::function<std::optional<FileDialogAnswer>(const FileDialogRequest&)>
        fileDialog;
    // Gets the built dialog and returns the result DoModal gives.
    static inline std::function<INT_PTR(CDialog&)> dialog;
    // Whether the lock of an indicator (ID_INDICATOR_CAPS...) is on; nullopt
    // when unknown.
    static inline std::function<std::optional<bool>(UINT indicatorId)> lockKeyState;

    static void Reset() {
        messageBox = nullptr;
        fileDialog = nullptr;
        dialog = nullptr;
        lockKeyState = nullptr;
    }
};

}  // namespace tracel::fw
