// SPDX-License-Identifier: GPL-3.0-or-later
#include "messages.h"
#include "tracel/drawing_name.h"
#include "tracel/encoder_lookup.h"
#include "tracel_doc.h"

void CTracelDoc::OnFileSave() {
    const tracel::PathParts source = tracel::SplitPathInBuffers(m_strPath.str());
    const CString defaultName(tracel::DrawingBaseNameInBuffer(m_strPath.str()));
    const CString defaultExt(source.extension);
    // Replacing a file, the source photo included, takes the dialog's question.
    CFileDialog dialog(FALSE, defaultExt, defaultName, OFN_OVERWRITEPROMPT,
                       u"JPEGファイル (*.jpg; *.jpeg)|*.jpg;*.jpeg|PNGファイル (*.png)|*.png|"
                       u"GIFファイル (*.gif)|*.gif|BMPファイル (*.bmp)|*.bmp||",
                       nullptr, 0, TRUE);
    // Beside the source photo; the current folder when there is none.
    dialog.m_strInitialDir = CString(source.directory);
    if (dialog.DoModal() != static_cast<INT_PTR>(IDOK)) return;

    const CString target = dialog.GetPathName();
    const tracel::PathParts chosen = tracel::SplitPathInBuffers(target.str());
    const CString mime(tracel::MimeTypeForExtension(chosen.extension));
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
