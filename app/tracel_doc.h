// SPDX-License-Identifier: GPL-3.0-or-later
// The application's one document: the current picture and the file it came
// from. It has no file format of its own.
#pragma once

#include <tracel/framework.h>

#include <memory>

#include "tracel/image_objects.h"

class CTracelDoc : public CDocument {
    DECLARE_DYNCREATE(CTracelDoc)
    DECLARE_MESSAGE_MAP()
  public:
    CTracelDoc();
    ~CTracelDoc() override;

    void Serialize(CArchive& ar) override;
    BOOL OnNewDocument() override;

    void OnFileOpen();
    void OnFileSave();

    // Gives the picture back to the imaging library. The view calls this
    // before it shuts the library down, so no picture outlives it.
    void ReleaseImage() { m_pImage.reset(); }

    // The current picture, none until the first rendering.
    std::unique_ptr<Gdiplus::Bitmap> m_pImage;
    // The source file as last opened or dropped; never emptied again.
    CString m_strPath;
};
