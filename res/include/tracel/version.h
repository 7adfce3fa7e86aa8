// The program's version record: read by the about box and by `--version`.
// Header only and free of Qt so that the command line can use it too.
#pragma once

namespace tracel::version {

inline constexpr int kMajor = 1;
inline constexpr int kMinor = 0;
inline constexpr int kPatch = 0;
inline constexpr int kBuild = 1;
inline constexpr char kVersionString[] = "1.0.0.1";
inline constexpr char16_t kVersionStringW[] = u"1.0.0.1";

inline constexpr char kProductName[] = "Tracel!";
inline constexpr char kInternalName[] = "Tracel.exe";
inline constexpr char kOriginalFilename[] = "Tracel.exe";
inline constexpr char kLegalCopyright[] = "Copyright (C) 2026 Tracel developers";
inline constexpr char16_t kLegalCopyrightW[] = u"Copyright (C) 2026 Tracel developers";
inline constexpr int kCopyrightYear = 2026;

// Japanese string block, code page 932.
inline constexpr unsigned kLanguageId = 0x0411;
inline constexpr unsigned kCodePage = 0x03A4;

}  // namespace tracel::version
