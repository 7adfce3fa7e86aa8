// SPDX-License-Identifier: GPL-3.0-or-later
#include <tracel/framework/app.h>
#include <tracel/framework/frame.h>
#include <tracel/framework/texts.h>
#include <tracel/framework/view.h>

#include <cerrno>
#include <climits>

#include "internal.h"
#include "paths.h"
#include "tracel/staged_file.h"
#include "tracel/target_check.h"
#include "tracel/write_all.h"

// Moves documents between disk and the views that show them, and builds a document together with
// its frame. Opening runs through CSingleDocTemplate::OpenDocumentFile, which first offers to save
// the current document, then reuses or creates document and frame, loads through Serialize and
// lets the frame initialise its views. Saving runs Serialize the other way, into a staged file
// that replaces the target on commit. Views and document point at each other, as do document and
// single template, so a link has to be changed on both sides. The modified flag also tells a
// failed open whether the old contents survived.
IMPLEMENT_DYNAMIC(CDocument, CCmdTarget)

BEGIN_MESSAGE_MAP(CDocument, CCmdTarget)
END_MESSAGE_MAP()

CDocument::CDocument() = default;

// Clears the back pointers of views that outlive the document, then leaves the template, so that
// neither keeps a pointer to freed memory.
CDocument::~CDocument() {
    for (CView* view : m_views) view->m_pDocument = nullptr;
    if (m_pDocTemplate) m_pDocTemplate->RemoveDocument(this);
}

// Frames are reached through the views, and a view without a parent frame is skipped. With no
// views yet the title is only stored; a frame reads it later in OnUpdateFrameTitle.
void CDocument::SetTitle(LPCTSTR lpszTitle) {
    m_strTitle = lpszTitle;
    for (CView* view : m_views) {
        if (CFrameWnd* frame = view->GetParentFrame()) frame->OnUpdateFrameTitle(TRUE);
    }
}

// Makes a path absolute by text alone: the file need not exist and links are not followed, so
// "/a/link/../b" becomes "/a/b" wherever link points. A path it refuses ends in a badPath
// exception that carries the path as given.
CString CDocument::FullPath(LPCTSTR path) {
    const CString given(path);
    auto bad = [&given]() -> CFileException {
        return CFileException(CFileException::badPath, -1, given);
    };
    // The path's bytes; a lone surrogate has no name in the file system.
    std::optional<std::string> bytes = tracel::fw::detail::PathBytes(given);
    if (given.IsEmpty() || !bytes) throw bad();
    // A relative path is joined to the current directory; an answer that is empty or not absolute
    // cannot serve as a base and is refused.
    if (bytes->front() != '/') {
        std::string full = tracel::fw::detail::CurrentDirectoryBytes();
        if (full.empty() || full.front() != '/') throw bad();
        full += '/';
        full += *bytes;
        bytes = std::move(full);
    }
    // Lexical resolution of "." and "..", as the full-path rule of the system.
    std::vector<std::string_view> parts;
    // For "/a/./b/../c" the parts grow to a, b, lose b at ".." and end as a, c. Doubled slashes
    // give empty parts, which are skipped, and ".." at the root has nothing to pop. The parts are
    // views into bytes, which must stay unchanged until full is built.
    for (std::size_t start = 0; start < bytes->size();) {
        std::size_t end = bytes->find('/', start);
        if (end == std::string::npos) end = bytes->size();
        const std::string_view part(bytes->data() + start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // The kernel's limits count bytes, with PATH_MAX including the terminator.
    std::string full;
    for (std::string_view part : parts) {
        if (part.size() > NAME_MAX) throw bad();
        full.push_back('/');
        full.append(part);
    }
    // No parts left, as for "/" or "/..", means the root itself.
    if (full.empty()) full.push_back('/');
    // size() leaves out the terminator, so PATH_MAX - 1 bytes is the longest path that passes.
    if (full.size() >= PATH_MAX) throw bad();
    return CString::FromUtf8(full);
}

// FullPath may throw, and it runs before a member is assigned, so a refused path leaves path,
// title and recent file list as they were.
void CDocument::SetPathName(LPCTSTR lpszPathName, BOOL bAddToMRU) {
    const CString full = FullPath(lpszPathName);
    m_strPathName = full;
    // A full path starts with a slash, so the search finds one: "/home/a.txt" gives 5, and Mid(6)
    // makes the title "a.txt".
    const int slash = full.ReverseFind(u'/');
    SetTitle(full.Mid(slash + 1));
    if (bAddToMRU) {
        if (CWinApp* app = AfxGetApp()) app->AddToRecentFileList(m_strPathName);
    }
}

// A view belongs to one document at a time, so it leaves its old one before joining this one.
// Adding a view that is already here does nothing, which keeps duplicates out of m_views.
void CDocument::AddView(CView* pView) {
    if (!pView || pView->m_pDocument == this) return;
    if (pView->m_pDocument) pView->m_pDocument->RemoveView(pView);
    m_views.push_back(pView);
    pView->m_pDocument = this;
}

// The back pointer is cleared only if it still names this document; a view that has moved
// elsewhere keeps its new link.
void CDocument::RemoveView(CView* pView) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), pView), m_views.end());
    if (pView && pView->m_pDocument == this) pView->m_pDocument = nullptr;
}

// A null pSender leaves out no view. The loop walks a copy because OnUpdate may add or remove
// views, which would invalidate iterators into m_views.
void CDocument::UpdateAllViews(CView* pSender, LPARAM lHint, CObject* pHint) {
    const std::vector<CView*> views = m_views;
    for (CView* view : views) {
        if (view != pSender) view->OnUpdate(pSender, lHint, pHint);
    }
}

// The flag is cleared last, so a change noted while the contents are emptied does not stick. With
// the path empty, SaveModified asks for a file name.
BOOL CDocument::OnNewDocument() {
    DeleteContents();
    m_strPathName.Empty();
    SetModifiedFlag(FALSE);
    return TRUE;
}

// On failure the modified flag tells the caller how far this got: untouched if the file could not
// be opened, set once the old contents were being replaced. OpenDocumentFile relies on that
// difference.
BOOL CDocument::OnOpenDocument(LPCTSTR lpszPathName) {
    CFile file;
    CFileException error;
    if (!file.Open(lpszPathName, CFile::modeRead | CFile::shareDenyWrite, &error)) {
        ReportSaveLoadException(lpszPathName, &error, FALSE, 0);
        return FALSE;
    }
    DeleteContents();
    // Dirty while reading: a failure from here on has spoilt the old contents.
    SetModifiedFlag(TRUE);
    try {
        // An empty file has nothing for Serialize to read, so it opens as the empty document that
        // DeleteContents left.
        if (file.GetLength() != 0) {
            CArchive archive(&file, CArchive::load);
            archive.m_pDocument = this;
            Serialize(archive);
            archive.Close();
        }
        file.Close();
    } catch (const CException& e) {
        // Abort closes without throwing, and DeleteContents drops whatever was read before the
        // failure, so no half-loaded document stays.
        file.Abort();
        DeleteContents();
        ReportSaveLoadException(lpszPathName, &e, FALSE, 0);
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    return TRUE;
}

namespace {

// The archive's way into a staged file, whose descriptor the StagedFile keeps.
class StagedArchiveFile final : public CFile {
  public:
    // The descriptor kept here is apart from the one in CFile, so the inherited Close and Abort do
    // not act on it. The StagedFile must outlive this object.
    StagedArchiveFile(int fd, const CString& name) : m_fd(fd), m_strName(name) {}
    void Write(const void* buffer, UINT count) override {
        if (const int err = tracel::WriteAll(m_fd, buffer, count))
            throw CFileException(CFileException::OsErrorToException(err), err, m_strName);
    }

  private:
    int m_fd;
    CString m_strName;
};

}  // namespace

BOOL CDocument::OnSaveDocument(LPCTSTR lpszPathName) {
    // The document goes into a file of its own beside the target that takes
    // the target's place only once complete: a failed save never leaves half
    // a document behind, and nothing already there, a link included, is opened.
    const CString target(lpszPathName);
    // The path's bytes; a lone surrogate names no file (not the U+FFFD one).
    const std::string path = tracel::fw::detail::PathBytes(target).value_or(std::string());
    // Throws into the handler below, so system errors and exceptions from Serialize end in the
    // same report.
    auto fail = [&](int err) {
        throw CFileException(CFileException::OsErrorToException(err), err, target);
    };
    try {
        if (path.empty()) fail(EINVAL);
        const tracel::TargetCheck check = tracel::CheckTarget(path, true);
        if (!check.MayWrite()) fail(check.Errno());
        // Declared before the file and the archive that write to its descriptor, so it is
        // destroyed after them, also when an exception unwinds the block.
        tracel::StagedFile staged;
        if (const int err = staged.Create(path, check.Placement(), check.state.Kept())) fail(err);
        StagedArchiveFile file(staged.fd(), target);
        CArchive archive(&file, CArchive::store);
        archive.m_pDocument = this;
        Serialize(archive);
        // The archive is closed before Commit, so that whatever closing it still writes lands in
        // the staged file before that file becomes the target.
        archive.Close();
        if (const int err = staged.Commit()) fail(err);
        if (const int err = tracel::SyncFolderOf(path)) fail(err);
    } catch (const CException& e) {
        ReportSaveLoadException(lpszPathName, &e, TRUE, 0);
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    return TRUE;
}

void CDocument::OnCloseDocument() {
    // Keep this document alive while its frames go.
    const BOOL autoDelete = m_bAutoDelete;
    m_bAutoDelete = FALSE;
    // Destroying a frame may take several views with it, so the front view is fetched afresh on
    // each pass. The loop ends only because destroyed views leave m_views.
    while (!m_views.empty()) {
        CView* view = m_views.front();
        if (CFrameWnd* frame = view->GetParentFrame()) {
            frame->DestroyWindow();
        } else {
            delete view;
        }
    }
    m_bAutoDelete = autoDelete;
    DeleteContents();
    // This has to be the last step, since no member may be touched afterwards. Callers must treat
    // the document as gone unless m_bAutoDelete is off.
    if (m_bAutoDelete) delete this;
}

// TRUE means the caller may discard the contents: nothing was modified, the user answered No, or
// the save worked. Cancelling either dialog or failing to save gives FALSE. Answering No leaves
// the modified flag set.
BOOL CDocument::SaveModified() {
    if (!IsModified()) return TRUE;
    const CString name = m_strPathName.IsEmpty() ? m_strTitle : m_strPathName;
    const int answer =
        AfxMessageBox(tracel::fw::detail::Substitute(tracel::fw::text::kSaveChangesTo, name),
                      MB_YESNOCANCEL | MB_ICONWARNING);
    if (answer == static_cast<int>(IDCANCEL)) return FALSE;
    if (answer == static_cast<int>(IDNO)) return TRUE;
    CString path = m_strPathName;
    if (path.IsEmpty()) {
        CFileDialog dialog(FALSE, nullptr, m_strTitle, OFN_OVERWRITEPROMPT, nullptr);
        if (dialog.DoModal() != static_cast<INT_PTR>(IDOK)) return FALSE;
        path = dialog.GetPathName();
    }
    return OnSaveDocument(path);
}

void CDocument::ReportSaveLoadException(LPCTSTR lpszPathName, const CException* e, BOOL bSaving,
                                        UINT) {
    CString text = tracel::fw::detail::Substitute(
        bSaving ? tracel::fw::text::kCannotSave : tracel::fw::text::kCannotOpen,
        CString(lpszPathName));
    if (e) text += u"\n" + e->GetErrorMessage();
    AfxMessageBox(text, MB_OK | MB_ICONERROR);
}

// --- document templates -----------------------------------------------------

IMPLEMENT_DYNAMIC(CDocTemplate, CCmdTarget)
IMPLEMENT_DYNAMIC(CSingleDocTemplate, CDocTemplate)

CDocTemplate::CDocTemplate(UINT nIDResource, const CRuntimeClass* pDocClass,
                           const CRuntimeClass* pFrameClass, const CRuntimeClass* pViewClass)
    : m_nIDResource(nIDResource),
      m_pDocClass(pDocClass),
      m_pFrameClass(pFrameClass),
      m_pViewClass(pViewClass) {
    m_strDocStrings.LoadString(nIDResource);
}

// Fields are separated by newlines and counted from 0. In "A\nB\nC", index 1 starts at 2 and ends
// before 3, giving "B"; index 2 finds no further newline and takes the rest; index 3 returns FALSE
// with an empty string.
BOOL CDocTemplate::GetDocString(CString& rString, DocStringIndex index) const {
    rString.Empty();
    int start = 0;
    for (int field = 0; field < static_cast<int>(index); ++field) {
        const int next = m_strDocStrings.Find(u'\n', start);
        if (next < 0) return FALSE;
        start = next + 1;
    }
    const int end = m_strDocStrings.Find(u'\n', start);
    rString = end < 0 ? m_strDocStrings.Mid(start) : m_strDocStrings.Mid(start, end - start);
    return TRUE;
}

void CDocTemplate::SetDefaultTitle(CDocument* pDocument) {
    CString title;
    if (!GetDocString(title, docName) || title.IsEmpty()) title = tracel::fw::text::kUntitled;
    pDocument->SetTitle(title);
}

// An object of the wrong class is deleted here, because no one else holds it. AddDocument links
// the new document to the template, which ~CDocument later uses to sign off.
CDocument* CDocTemplate::CreateNewDocument() {
    if (!m_pDocClass) return nullptr;
    CObject* object = m_pDocClass->CreateObject();
    auto* doc = dynamic_cast<CDocument*>(object);
    if (!doc) {
        delete object;
        return nullptr;
    }
    AddDocument(doc);
    return doc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* pDoc, CFrameWnd*) {
    if (!m_pFrameClass) return nullptr;
    // The context lives on this stack frame, so it is valid only while LoadFrame runs and creates
    // the view.
    CCreateContext context;
    context.m_pNewViewClass = m_pViewClass;
    context.m_pCurrentDoc = pDoc;
    context.m_pNewDocTemplate = this;
    CObject* object = m_pFrameClass->CreateObject();
    auto* frame = dynamic_cast<CFrameWnd*>(object);
    if (!frame) {
        delete object;
        return nullptr;
    }
    context.m_pCurrentFrame = frame;
    if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) {
        delete frame;
        return nullptr;
    }
    return frame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* pFrame, CDocument* pDoc, BOOL bMakeVisible) {
    pFrame->InitialUpdateFrame(pDoc, bMakeVisible);
}

void CDocTemplate::AddDocument(CDocument* pDoc) {
    pDoc->m_pDocTemplate = this;
}

void CDocTemplate::RemoveDocument(CDocument* pDoc) {
    if (pDoc->m_pDocTemplate == this) pDoc->m_pDocTemplate = nullptr;
}

// With no document open there is nothing to lose, so the answer is TRUE.
BOOL CDocTemplate::SaveAllModified() {
    CDocument* doc = GetOnlyDocument();
    return doc ? doc->SaveModified() : TRUE;
}

void CDocTemplate::CloseAllDocuments(BOOL) {
    if (CDocument* doc = GetOnlyDocument()) doc->OnCloseDocument();
}

CSingleDocTemplate::CSingleDocTemplate(UINT nIDResource, const CRuntimeClass* pDocClass,
                                       const CRuntimeClass* pFrameClass,
                                       const CRuntimeClass* pViewClass)
    : CDocTemplate(nIDResource, pDocClass, pFrameClass, pViewClass) {}

// The link is cut before closing, so that the document's destructor does not call back into a
// template that is being destroyed.
CSingleDocTemplate::~CSingleDocTemplate() {
    if (m_pOnlyDoc) {
        CDocument* doc = m_pOnlyDoc;
        RemoveDocument(doc);
        doc->OnCloseDocument();
    }
}

void CSingleDocTemplate::AddDocument(CDocument* pDoc) {
    CDocTemplate::AddDocument(pDoc);
    m_pOnlyDoc = pDoc;
}

void CSingleDocTemplate::RemoveDocument(CDocument* pDoc) {
    CDocTemplate::RemoveDocument(pDoc);
    if (m_pOnlyDoc == pDoc) m_pOnlyDoc = nullptr;
}

// Returns the open document, or nullptr if the user cancelled or a step failed. An existing
// document is reused with its frame; only what this call created is torn down again on failure.
CDocument* CSingleDocTemplate::OpenDocumentFile(LPCTSTR lpszPathName, BOOL bMakeVisible) {
    CDocument* doc = m_pOnlyDoc;
    CFrameWnd* frame = nullptr;
    bool created = false;
    if (doc) {
        if (!doc->SaveModified()) return nullptr;
        if (!doc->GetViews().empty()) frame = doc->GetViews().front()->GetParentFrame();
    } else {
        doc = CreateNewDocument();
        if (!doc) {
            AfxMessageBox(tracel::fw::text::kCannotCreateDocument, MB_OK | MB_ICONERROR);
            return nullptr;
        }
        created = true;
    }
    if (!frame) {
        frame = CreateNewFrame(doc, nullptr);
        if (!frame) {
            AfxMessageBox(tracel::fw::text::kCannotCreateWindow, MB_OK | MB_ICONERROR);
            if (created) delete doc;
            return nullptr;
        }
    }
    // DestroyWindow frees the frame and its views but not the document, which is therefore deleted
    // separately, after the views are gone.
    auto discard = [&] {
        if (created) {
            frame->DestroyWindow();
            delete doc;
        }
    };
    if (!lpszPathName) {
        SetDefaultTitle(doc);
        if (!doc->OnNewDocument()) {
            discard();
            return nullptr;
        }
    } else {
        // The flag is cleared so that, after a failed open, a set flag can only come from the load
        // itself. If it is still clear, the old contents are intact and get their former state
        // back.
        const BOOL wasModified = doc->IsModified();
        doc->SetModifiedFlag(FALSE);
        if (!doc->OnOpenDocument(lpszPathName)) {
            if (created) {
                discard();
            } else if (!doc->IsModified()) {
                doc->SetModifiedFlag(wasModified);  // untouched
            } else {
                SetDefaultTitle(doc);  // its contents are gone: start it anew
                doc->OnNewDocument();
            }
            return nullptr;
        }
        // The file has been read by now, but its path may still be refused, for instance when it
        // is relative and the current directory cannot be determined.
        try {
            doc->SetPathName(lpszPathName);
        } catch (const CException& e) {
            e.ReportError();
            if (created) {
                discard();
            } else {
                SetDefaultTitle(doc);
                doc->OnNewDocument();
            }
            return nullptr;
        }
    }
    // Done only after loading succeeded, so a frame that discard destroys is not made the main
    // window here.
    if (created) {
        if (CWinApp* app = AfxGetApp(); app && !app->m_pMainWnd) app->m_pMainWnd = frame;
    }
    InitialUpdateFrame(frame, doc, bMakeVisible);
    return doc;
}
