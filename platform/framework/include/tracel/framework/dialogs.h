// SPDX-License-Identifier: GPL-3.0-or-later
// Modal dialogs: dialogs from templates, the common file dialog, message
// boxes, and the wait cursor.
#pragma once

#include <tracel/framework/wnd.h>

#include <QStringList>
#include <memory>
#include <vector>

class QDialog;

class CDialog : public CWnd {
  public:
    DECLARE_DYNAMIC(CDialog)
    DECLARE_MESSAGE_MAP()
  public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Builds the dialog from its template and runs it; the button's id that
    // ended it, or -1 when the template is missing.
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int nResult);
    BOOL OnCommand(UINT nID) override;

    // The built dialog's controls in template order (valid during DoModal).
    const std::vector<QWidget*>& GetControls() const { return m_controls; }
    QDialog* GetDialogWidget() const;
    // Pixels per dialog unit come from the template's font; literal rule:
    // x * averageCharWidth / 4 and y * charHeight / 8, rounded.
    static int DialogUnitsX(int units, int baseX);
    static int DialogUnitsY(int units, int baseY);
    int GetBaseUnitX() const { return m_baseX; }
    int GetBaseUnitY() const { return m_baseY; }

  protected:
    UINT m_nIDHelp;
    CWnd* m_pParentWnd;

  private:
    BOOL Build();
    std::vector<QWidget*> m_controls;
    int m_baseX = 0;
    int m_baseY = 0;
    int m_nResult = -1;
};

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

class CFileDialog : public CDialog {
  public:
    DECLARE_DYNAMIC(CFileDialog)
    CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt = nullptr, LPCTSTR lpszFileName = nullptr,
                DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                LPCTSTR lpszFilter = nullptr, CWnd* pParentWnd = nullptr, DWORD dwSize = 0,
                BOOL bVistaStyle = TRUE);

    // IDOK with the chosen path, or IDCANCEL.
    INT_PTR DoModal() override;
    CString GetPathName() const { return m_strPathName; }
    CString GetFileName() const;
    CString GetFileExt() const;
    CString GetFileTitle() const;
    CString GetFolderPath() const;

    // "description|patterns|...||" as Qt name filters ("description (*.a *.b)").
    static QStringList ConvertFilter(LPCTSTR filter);
    // `name` with ".ext" appended when its last element has no extension.
    static CString ApplyDefaultExtension(const CString& name, const CString& defaultExt);
    // The extension a name typed without one gets while the Qt name filter
    // `nameFilter` of `nameFilters` is chosen: the default extension while the
    // first is, otherwise the chosen type's first pattern ("*.jpg *.jpeg"
    // gives jpg); none for a pattern that is not one plain extension.
    static CString ExtensionForType(const QStringList& nameFilters, int nameFilter,
                                    const CString& defaultExt);

    BOOL m_bOpenFileDialog;
    CString m_strDefExt;  // without a leading dot
    CString m_strFileName;
    DWORD m_dwFlags;
    CString m_strFilter;
    // The folder the dialog opens in when the file name names none; empty:
    // the current folder.
    CString m_strInitialDir;

  private:
    CString m_strPathName;
};

// Keeps the wait cursor from construction to destruction.
class CWaitCursor {
  public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

namespace tracel::fw {

// How many wait cursors are on now.
int WaitCursorDepth();
// Takes wait cursors off until `depth` remain.
void RestoreWaitCursorDepth(int depth);

}  // namespace tracel::fw
