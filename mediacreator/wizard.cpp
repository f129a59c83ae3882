/*
 * Builds a property sheet from the kPages table and runs it modally. runWizard turns each table
 * row into a page handle, fills the sheet header, sets the shared titleFont and then blocks in
 * propertySheet until the sheet ends. Afterwards endSheetFrame tells whether the sheet was ever
 * set up, and the font is deleted. The library calls come from wizardCalls, and a missing one
 * gives false before any page is created.
 */
#include "mediacreator/wizard.h"

#include <commctrl.h>
#include <string.h>

#include "base/text.h"
#include "mediacreator/choosepages.h"
#include "mediacreator/jobsettings.h"
#include "mediacreator/runpages.h"
#include "mediacreator/wizardcalls.h"
#include "mediacreator/wizardframe.h"

namespace {

const DWORD kSheetFlags =
    PSH_WIZARD97 | PSH_STRETCHWATERMARK | PSH_HEADER | PSH_WATERMARK | PSH_USECALLBACK;
const int kWatermarkBitmapId = 124;
const int kPageCount = 9;
// Zero-based position of the kPageProgress row in kPages. When rows are added or moved before it,
// this must change too, or the run that starts at the progress page opens on another one.
const int kProgressPageIndex = 7;
// The size of NONCLIENTMETRICSA that every system knows (without the
// padded border width that later systems add).
const UINT kOldMetricsSize = 340;

struct PageEntry {
  int dialogId;
  DLGPROC procedure;
  DWORD flags;
  int titleId;     // 0: none
  int subtitleId;  // 0: none
  bool subtitleWithAppName;
};

// Row order is the sheet's page order, because the handles are stored by row index. Where
// subtitleWithAppName is true, the subtitle id names a text to be formatted first, not one the
// sheet loads itself.
const PageEntry kPages[kPageCount] = {
    {kPageWelcome, &welcomePageProc, PSP_HIDEHEADER | PSP_HASHELP, 0, 0, false},
    {kPageRecorderSearch, &recorderSearchPageProc, PSP_USEHEADERTITLE | PSP_HASHELP, 46, 0, false},
    {kPageMediaType, &mediaTypePageProc,
     PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE | PSP_HASHELP, 34, 35, false},
    {kPageNetwork, &networkPageProc, PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE | PSP_HASHELP, 67,
     68, true},
    {kPageTroubleshooting, &troubleshootingPageProc,
     PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE | PSP_HASHELP, 52, 53, true},
    {kPageLicence, &licenseAgreementPageProc,
     PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE | PSP_HASHELP, 30, 31, false},
    {kPageReady, &readyPageProc, PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE | PSP_HASHELP, 4, 5,
     true},
    {kPageProgress, &progressPageProc, PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE, 6, 7, false},
    {kPageFinish, &finishPageProc, PSP_HIDEHEADER, 0, 0, false},
};

HFONT makeTitleFont() {
  NONCLIENTMETRICSA metrics;
  memset(&metrics, 0, sizeof metrics);
  metrics.cbSize = kOldMetricsSize;
  if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, kOldMetricsSize, &metrics, 0)) {
    return nullptr;
  }
  LOGFONTA font = metrics.lfMessageFont;
  font.lfWeight = FW_BOLD;
  copyText(font.lfFaceName, "Verdana Bold", sizeof font.lfFaceName);
  HDC screen = GetDC(nullptr);
  // A negative height asks for a character height instead of a cell height. At 96 dots per inch,
  // 12 points give 96 * 12 / 72 = 16, so lfHeight becomes -16.
  font.lfHeight = -(GetDeviceCaps(screen, LOGPIXELSY) * 12 / 72);
  ReleaseDC(nullptr, screen);
  return CreateFontIndirectA(&font);
}

}  // namespace

bool runWizard(HINSTANCE instance) {
  const WizardCalls& calls = wizardCalls();
  if (!calls.createPropertySheetPage || !calls.propertySheet) return false;
  // Formatted once; the sheet reads them while it lives.
  char subtitles[kPageCount][256];
  HPROPSHEETPAGE pages[kPageCount];
  int made = 0;
  for (int i = 0; i < kPageCount; ++i) {
    const PageEntry& entry = kPages[i];
    PROPSHEETPAGEA page;
    memset(&page, 0, sizeof page);
    page.dwSize = sizeof page;
    page.dwFlags = entry.flags;
    page.hInstance = instance;
    page.pszTemplate = MAKEINTRESOURCEA(entry.dialogId);
    page.pfnDlgProc = entry.procedure;
    if (entry.titleId) page.pszHeaderTitle = MAKEINTRESOURCEA(entry.titleId);
    if (entry.subtitleWithAppName) {
      loadTextWithAppName(UINT(entry.subtitleId), subtitles[i], sizeof subtitles[i]);
      page.pszHeaderSubTitle = subtitles[i];
    } else if (entry.subtitleId) {
      page.pszHeaderSubTitle = MAKEINTRESOURCEA(entry.subtitleId);
    }
    pages[i] = calls.createPropertySheetPage(&page);
    if (pages[i]) ++made;
  }
  if (made != kPageCount) return false;

  PROPSHEETHEADERA sheet;
  memset(&sheet, 0, sizeof sheet);
  sheet.dwSize = sizeof sheet;
  sheet.dwFlags = kSheetFlags;
  sheet.hInstance = instance;
  sheet.pszbmWatermark = MAKEINTRESOURCEA(kWatermarkBitmapId);
  sheet.pfnCallback = &propertySheetCallback;
  sheet.nStartPage = commandLineMode == kModeMakeIsoWizard ? kProgressPageIndex : 0;
  sheet.nPages = kPageCount;
  sheet.phpage = pages;

  // The result may be null; the sheet still runs then, and the deletion below is skipped.
  titleFont = makeTitleFont();
  INT_PTR ended = calls.propertySheet(&sheet);
  // Without a display the sheet ends at once, as if closed, without ever
  // having been set up.
  bool started = endSheetFrame();
  if (titleFont) DeleteObject(titleFont);
  titleFont = nullptr;
  // A negative result means that propertySheet failed. Zero or more still gives false when
  // endSheetFrame reports that the sheet was never set up.
  return ended >= 0 && started;
}
