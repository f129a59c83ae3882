// Stands in for MAPI32.DLL in the crash mail's tests (loaded in place of
// Wine's own through WINEDLLOVERRIDES=mapi32=n, from the test program's
// folder). MAPISendMail writes down the message it is handed and answers
// what the test asks for. Beside the library it appends to mapi_log.txt one
// record per call: the call's own arguments, the message fields, every
// recipient and every file, whether each file could be read then (its size,
// or "missing"); the note text goes to mapi_body.bin, the files' bytes to
// mapi_attachment_N.bin.
//
// Set by the test in its environment: SV_FAKE_MAPI_RESULT, the result
// (decimal, SUCCESS_SUCCESS without it); SV_FAKE_MAPI_HOLD, the name of an
// event the call waits for (at most 20 seconds) before it answers.
#include <windows.h>
#include <mapi.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace {

HMODULE ownModule = nullptr;
CRITICAL_SECTION logLock;

std::string ownFolder() {
  char path[MAX_PATH * 2];
  DWORD length = GetModuleFileNameA(ownModule, path, sizeof path);
  std::string folder(path, length);
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

const char* shown(const char* text) { return text != nullptr ? text : "(null)"; }

void recordFile(FILE* log, unsigned index, const char* path, const std::string& copyPath) {
  FILE* in = path != nullptr ? fopen(path, "rb") : nullptr;
  if (in == nullptr) {
    fprintf(log, "file%u.content=missing\n", index);
    return;
  }
  FILE* out = fopen(copyPath.c_str(), "wb");
  char block[65536];
  size_t n;
  unsigned long total = 0;
  while ((n = fread(block, 1, sizeof block, in)) > 0) {
    total += static_cast<unsigned long>(n);
    if (out != nullptr) fwrite(block, 1, n, out);
  }
  if (out != nullptr) fclose(out);
  fclose(in);
  fprintf(log, "file%u.content=%lu\n", index, total);
}

void recordMessage(FILE* log, const std::string& folder, LHANDLE session, ULONG_PTR uiParam,
                   const MapiMessage* message, FLAGS flags, ULONG reserved) {
  fprintf(log, "call\nsession=%lu\nuiparam=%lu\nflags=%lu\nreserved=%lu\n",
          static_cast<unsigned long>(session), static_cast<unsigned long>(uiParam),
          static_cast<unsigned long>(flags), static_cast<unsigned long>(reserved));
  if (message == nullptr) {
    fprintf(log, "message=(null)\nend\n");
    return;
  }
  fprintf(log, "message.reserved=%lu\nsubject=%s\n",
          static_cast<unsigned long>(message->ulReserved), shown(message->lpszSubject));
  if (message->lpszNoteText != nullptr) {
    size_t length = strlen(message->lpszNoteText);
    fprintf(log, "body=%u\n", static_cast<unsigned>(length));
    FILE* out = fopen((folder + "mapi_body.bin").c_str(), "wb");
    if (out != nullptr) {
      fwrite(message->lpszNoteText, 1, length, out);
      fclose(out);
    }
  } else {
    fprintf(log, "body=(null)\n");
  }
  fprintf(log, "messagetype=%s\ndate=%s\nconversation=%s\nmessage.flags=%lu\noriginator=%s\n",
          shown(message->lpszMessageType), shown(message->lpszDateReceived),
          shown(message->lpszConversationID), static_cast<unsigned long>(message->flFlags),
          message->lpOriginator != nullptr ? "set" : "(null)");
  fprintf(log, "recips=%lu\nrecips.pointer=%s\n", static_cast<unsigned long>(message->nRecipCount),
          message->lpRecips != nullptr ? "set" : "(null)");
  for (ULONG i = 0; message->lpRecips != nullptr && i < message->nRecipCount; ++i) {
    const MapiRecipDesc& r = message->lpRecips[i];
    fprintf(log,
            "recip%lu.reserved=%lu\nrecip%lu.class=%lu\nrecip%lu.name=%s\n"
            "recip%lu.address=%s\nrecip%lu.eidsize=%lu\nrecip%lu.eid=%s\n",
            i, static_cast<unsigned long>(r.ulReserved), i,
            static_cast<unsigned long>(r.ulRecipClass), i, shown(r.lpszName), i,
            shown(r.lpszAddress), i, static_cast<unsigned long>(r.ulEIDSize), i,
            r.lpEntryID != nullptr ? "set" : "(null)");
  }
  fprintf(log, "files=%lu\nfiles.pointer=%s\n", static_cast<unsigned long>(message->nFileCount),
          message->lpFiles != nullptr ? "set" : "(null)");
  for (ULONG i = 0; message->lpFiles != nullptr && i < message->nFileCount; ++i) {
    const MapiFileDesc& f = message->lpFiles[i];
    fprintf(log,
            "file%lu.reserved=%lu\nfile%lu.flags=%lu\nfile%lu.position=%lu\n"
            "file%lu.path=%s\nfile%lu.name=%s\nfile%lu.type=%s\n",
            i, static_cast<unsigned long>(f.ulReserved), i, static_cast<unsigned long>(f.flFlags),
            i, static_cast<unsigned long>(f.nPosition), i, shown(f.lpszPathName), i,
            shown(f.lpszFileName), i, f.lpFileType != nullptr ? "set" : "(null)");
    char copy[64];
    snprintf(copy, sizeof copy, "mapi_attachment_%lu.bin", i);
    recordFile(log, i, f.lpszPathName, folder + copy);
  }
  fprintf(log, "end\n");
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID);
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    ownModule = instance;
    InitializeCriticalSection(&logLock);
  } else if (reason == DLL_PROCESS_DETACH) {
    DeleteCriticalSection(&logLock);
  }
  return TRUE;
}

extern "C" ULONG WINAPI MAPISendMail(LHANDLE session, ULONG_PTR uiParam, lpMapiMessage message,
                                     FLAGS flags, ULONG reserved) {
  const std::string folder = ownFolder();
  EnterCriticalSection(&logLock);
  FILE* log = fopen((folder + "mapi_log.txt").c_str(), "ab");
  if (log != nullptr) {
    recordMessage(log, folder, session, uiParam, message, flags, reserved);
    fclose(log);
  }
  LeaveCriticalSection(&logLock);
  char hold[128];
  if (GetEnvironmentVariableA("SV_FAKE_MAPI_HOLD", hold, sizeof hold) > 0) {
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, hold);
    if (event != nullptr) {
      WaitForSingleObject(event, 20000);
      CloseHandle(event);
    }
  }
  char result[32];
  if (GetEnvironmentVariableA("SV_FAKE_MAPI_RESULT", result, sizeof result) > 0) {
    return strtoul(result, nullptr, 10);
  }
  return SUCCESS_SUCCESS;
}
