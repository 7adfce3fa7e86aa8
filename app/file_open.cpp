// SPDX-License-Identifier: GPL-3.0-or-later
#include "render_drawing.h"
#include "tracel_doc.h"
#include "window_texts.h"

// Stores the chosen path before drawing, since a null path makes RenderDrawing use m_strPath;
// cancelling changes nothing.
void CTracelDoc::OnFileOpen() {
    CFileDialog dialog(TRUE, nullptr, nullptr, 0, tracel::app::text::kOpenFilter, nullptr, 0, TRUE);
    if (dialog.DoModal() != static_cast<INT_PTR>(IDOK)) return;
    m_strPath = dialog.GetPathName();
    RenderDrawing(this, nullptr);
}
