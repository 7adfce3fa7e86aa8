// SPDX-License-Identifier: GPL-3.0-or-later
#include "render_drawing.h"
#include "tracel_doc.h"

void CTracelDoc::OnFileOpen() {
    CFileDialog dialog(TRUE, nullptr, nullptr, 0,
                       u"画像ファイル (*.jpg; *.jpeg; *.png; *.gif; *.bmp)|*.jpg; *.jpeg; *.png; "
                       u"*.gif; *.bmp||",
                       nullptr, 0, TRUE);
    if (dialog.DoModal() != static_cast<INT_PTR>(IDOK)) return;
    m_strPath = dialog.GetPathName();
    RenderDrawing(this, nullptr);
}
