// The wizard's pages for running the job: the licence agreement with its
// notices dialog, the ready page (the ISO file's name, the floppy count or
// the removable disk's check), the progress page that starts and follows
// the job, and the finish page that reports what happened.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>
#include <commdlg.h>

INT_PTR CALLBACK licenseAgreementPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK readyPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK progressPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK finishPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK noticesDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The licence page's box that accepts the agreement; Next is offered only
// while it is checked.
inline constexpr int kLicenceAcceptBoxId = 1098;

// How long the progress page waits for a new job to signal that it runs.
inline constexpr uint32_t kJobStartLimitMs = 5000;

// The notices dialog's set-up: centred on its owner, captioned with text
// 66, the notices text in its edit control. TRUE.
INT_PTR initNoticesDialog(HWND dialog);
// The notices text (resource 159 of type "BINARIES", 1 byte to 1 MiB) as a
// terminated heap block the caller frees; null when absent or too large.
char* loadNoticesText();

// The licence text's bytes as the edit control is given them: the text
// after a UTF-16 little-endian mark, after a UTF-8 mark (converted), or the
// bytes from the ANSI code page, as a heap block the caller frees (null when
// there is nothing). plain is set, with a null result, when every byte is
// below 0x80 and the bytes are used as 8-bit text as they stand.
wchar_t* decodeLicenceText(const uint8_t* bytes, uint32_t size, bool* plain);

// The finish page's result for the job's outcome: the job's text id, 12
// when the job did not start in time, 10 after a cancel request, except
// that a job that finished its ISO image (the file is there) keeps its
// success.
uint32_t finalJobResult(uint32_t jobResult, bool cancelRequested, bool startTimedOut,
                        uint32_t mediaType, bool targetExists);

// The text id the finish page shows for a result and a media type.
uint32_t resultTextId(uint32_t result, uint32_t mediaType);

// The Save-As dialog's filter: text with every '%' turned into a zero byte,
// cut to capacity (the last two bytes stay zero).
void makeSaveFilter(const char* text, char* out, size_t capacity);

// The Save-As dialog's flags: the user names a new file or an existing one
// (then asked whether to replace it) in a folder that exists.
inline constexpr DWORD kSaveIsoFlags = OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
