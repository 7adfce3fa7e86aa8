// SPDX-License-Identifier: GPL-3.0-or-later
#include <tracel/framework/cstring.h>
#include <tracel/resource_tables.h>

#include "internal.h"

// Loads strings by ID from the resource table and fills in patterns; an unknown ID empties the
// string.
BOOL CString::LoadString(UINT id) {
    const std::u16string_view* text = tracel::res::FindString(id);
    if (!text) {
        Empty();
        return FALSE;
    }
    m_str = std::u16string(*text);
    return TRUE;
}

namespace tracel::fw::detail {

CString LoadResourceString(UINT id) {
    CString s;
    s.LoadString(id);
    return s;
}

CString Substitute(const WCHAR* pattern, const CString& arg) {
    CString out;
    for (const WCHAR* p = pattern; *p; ++p) {
        // Every "%1" is replaced, and a "%1" inside arg is not replaced again. Any other "%" is
        // copied.
        if (p[0] == u'%' && p[1] == u'1') {
            out += arg;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace tracel::fw::detail
