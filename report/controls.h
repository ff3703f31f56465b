// Resource, control and message ids shared by the window's wording of the
// engine's values (panel/), the UI and the resource script; the engine has none. Plain #defines only: windres reads this file too.
#ifndef QV_CONTROLS_H
#define QV_CONTROLS_H

// Strings, menu, accelerators, icons
#define IDS_APP_TITLE           103
#define IDR_MAINFRAME           109
#define IDI_APP                 107
#define IDI_SMALL               108
#define IDM_ABOUT               104
#define IDM_EXIT                105

// Dialogs and bitmaps
#define IDD_ABOUT               103
#define IDD_PANEL               129
#define IDD_PROGRESS            142
#define IDB_LOGO_SMALL          138
#define IDB_LOGO_LARGE          141

// Main panel
#define IDC_PATH                1001
#define IDC_BROWSE              1002
#define IDC_RATE_15000          1003
#define IDC_RATE_8000           1004
#define IDC_SIZE_480            1005
#define IDC_SIZE_720            1006
#define IDC_ASPECT_16_9         1007
#define IDC_ASPECT_4_3          1008
#define IDC_PATCH_NOW           1009
#define IDC_LOG                 1012
#define IDC_INFO_BITRATE        1013
#define IDC_INFO_SIZE           1014
#define IDC_INFO_FILESIZE       1015
#define IDC_INFO_FRAMERATE      1016
#define IDC_SIZE_352            1017
#define IDC_SIZE_704            1018
#define IDC_SIZE_544            1019
#define IDC_RATE_3500           1020
#define IDC_INFO_ASPECT         1021
#define IDC_LOGO                1022
#define IDC_MODE_FIRST          1023
#define IDC_MODE_ENTIRE         1024
#define IDC_SIZE_528            1033
#define IDC_SIZE_CUSTOM_WIDTH   1035
#define IDC_SIZE_CUSTOM         1037
#define IDC_RATE_CUSTOM         1038
#define IDC_RATE_CUSTOM_VALUE   1039

// Progress dialog
#define IDC_SEQ_COUNT           1028
#define IDC_ABORT               1041
#define IDC_PROGRESS            1042
#define IDC_BYTES               1044
#define IDC_START               1045
#define IDC_RUN_PATH            1046

// Private messages, always posted with wParam and lParam 0
#define WM_OPEN_PROGRESS        (0x0400 + 1001)
#define WM_PATCH_DONE           (0x0400 + 1002)

#endif
