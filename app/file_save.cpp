// SPDX-License-Identifier: GPL-3.0-or-later
#include "messages.h"
#include "tracel/drawing_name.h"
#include "tracel/encoder_lookup.h"
#include "tracel_doc.h"
#include "window_texts.h"

void CTracelDoc::OnFileSave() {
    const tracel::DrawingProposal proposal = tracel::ProposeDrawingName(m_strPath.str());
    const CString defaultName(proposal.baseName);
    const CString defaultExt(proposal.extension);
    // Replacing a file, the source photo included, takes the dialog's question.
    CFileDialog dialog(FALSE, defaultExt, defaultName, OFN_OVERWRITEPROMPT,
                       tracel::app::text::kSaveFilter, nullptr, 0, TRUE);
    // Beside the source photo, however long its folder's path; the current
    // folder when there is none.
    dialog.m_strInitialDir = CString(tracel::SplitPath(m_strPath.str()).directory);
    if (dialog.DoModal() != static_cast<INT_PTR>(IDOK)) return;

    const CString target = dialog.GetPathName();
    const tracel::PathParts chosen = tracel::SplitPathInBuffers(target.str());
    // The one rule of every part of the program: letter case ignored (the
    // proposal for X.PNG is sketch_X.PNG) and .tif taken as TIFF.
    const CString mime(tracel::FileNameMime(chosen.extension));
    Gdiplus::CLSID encoder{};
    if (tracel::FindEncoderByMimeType(mime, &encoder) < 0 || !m_pImage) {
        tracel::app::ReportSaveFailure();
        return;
    }
    // The encoder writes beside the target and renames: a failure leaves any
    // existing file whole, and is told like a missing encoder.
    const Gdiplus::Status status = m_pImage->RecordStatus(
        GdipSaveImageToFile(m_pImage->GetNativeImage(), target, &encoder, nullptr));
    if (status != Gdiplus::Ok) tracel::app::ReportSaveFailure();
}
