// The progress dialog (dialog 142): shows the stream being patched, starts
// the patch worker on "Start", stops it on "Abort" and closes when the run
// has ended, after probing the file again.
#ifndef QV_PROGRESS_DIALOG_H
#define QV_PROGRESS_DIALOG_H

#include <windows.h>

// Runs dialog 142 modally, owned by owner (the main panel), and returns when
// it has closed; the caller logs "Ready" afterwards. While it is open
// ProgressWindow holds its handle. Registers the progress bar class first.
void RunProgressDialog(HWND owner);

INT_PTR CALLBACK ProgressDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);

#endif
