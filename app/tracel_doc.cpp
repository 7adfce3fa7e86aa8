// SPDX-License-Identifier: GPL-3.0-or-later
#include "tracel_doc.h"

// Connects the Open and Save commands to the document's handlers. Serialize stays empty:
// OnFileSave writes the drawing through the imaging library instead.
IMPLEMENT_DYNCREATE(CTracelDoc, CDocument)

BEGIN_MESSAGE_MAP(CTracelDoc, CDocument)
ON_COMMAND(ID_FILE_OPEN, &CTracelDoc::OnFileOpen)
ON_COMMAND(ID_FILE_SAVE, &CTracelDoc::OnFileSave)
END_MESSAGE_MAP()

CTracelDoc::CTracelDoc() = default;
CTracelDoc::~CTracelDoc() = default;

void CTracelDoc::Serialize(CArchive&) {}

BOOL CTracelDoc::OnNewDocument() {
    return CDocument::OnNewDocument() ? TRUE : FALSE;
}
