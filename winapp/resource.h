// The identifiers of Lumvex.exe's resources (lumvex.rc) and of the dialog's controls.
// Read by the resource compiler and by the program alike, so plain #defines only.
#pragma once

#define IDD_LUMVEX_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_PATCH_PROGRESS 1000
#define IDC_PATCH_BUTTON 1001
