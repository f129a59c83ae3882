// Mapped network drives and connections: add, cancel, query the remote name
// and the user of a connection, its network-use state, and the list of disk
// resources of a scope. The mpr and netapi32 functions are bound at run
// time.
//
// Results are Win32 codes (0 success) unless stated otherwise; 87 marks a
// missing name or buffer or an unusable wrapper. The UTF-16 twins call the
// wide entry points where the system has them (OsInfo::unicodeApi) and
// otherwise convert their texts to the ANSI code page and call the 8-bit
// ones (1113 when a text has no form there); the 8-bit twins always call
// the 8-bit entry points.
#pragma once

#include <windows.h>
#include <winnetwk.h>

#include <cstdint>

#include "base/dynarray.h"
#include "platform/dllapi.h"

// mpr's connection and enumeration functions; usable with all fifteen.
class CZWNetApi : public CADllApi {
 public:
  CZWNetApi();
  DWORD(WINAPI* WNetAddConnection3A)(HWND, LPNETRESOURCEA, LPCSTR, LPCSTR, DWORD) = nullptr;
  DWORD(WINAPI* WNetAddConnection3W)(HWND, LPNETRESOURCEW, LPCWSTR, LPCWSTR, DWORD) = nullptr;
  DWORD(WINAPI* WNetAddConnection2A)(LPNETRESOURCEA, LPCSTR, LPCSTR, DWORD) = nullptr;
  DWORD(WINAPI* WNetAddConnection2W)(LPNETRESOURCEW, LPCWSTR, LPCWSTR, DWORD) = nullptr;
  DWORD(WINAPI* WNetCancelConnection2A)(LPCSTR, DWORD, BOOL) = nullptr;
  DWORD(WINAPI* WNetCancelConnection2W)(LPCWSTR, DWORD, BOOL) = nullptr;
  DWORD(WINAPI* WNetGetConnectionA)(LPCSTR, LPSTR, LPDWORD) = nullptr;
  DWORD(WINAPI* WNetGetConnectionW)(LPCWSTR, LPWSTR, LPDWORD) = nullptr;
  DWORD(WINAPI* WNetGetUserA)(LPCSTR, LPSTR, LPDWORD) = nullptr;
  DWORD(WINAPI* WNetGetUserW)(LPCWSTR, LPWSTR, LPDWORD) = nullptr;
  DWORD(WINAPI* WNetOpenEnumA)(DWORD, DWORD, DWORD, LPNETRESOURCEA, LPHANDLE) = nullptr;
  DWORD(WINAPI* WNetOpenEnumW)(DWORD, DWORD, DWORD, LPNETRESOURCEW, LPHANDLE) = nullptr;
  DWORD(WINAPI* WNetEnumResourceA)(HANDLE, LPDWORD, LPVOID, LPDWORD) = nullptr;
  DWORD(WINAPI* WNetEnumResourceW)(HANDLE, LPDWORD, LPVOID, LPDWORD) = nullptr;
  DWORD(WINAPI* WNetCloseEnum)(HANDLE) = nullptr;
};

// netapi32's NetUseGetInfo and NetApiBufferFree; usable with both.
class CZNetUseApi : public CADllApi {
 public:
  CZNetUseApi();
  DWORD(WINAPI* NetUseGetInfo)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*) = nullptr;
  DWORD(WINAPI* NetApiBufferFree)(LPVOID) = nullptr;
};

// The process-wide instances, built on the first call.
const CZWNetApi& getWNetApi();
const CZNetUseApi& getNetUseApi();

// Where an enumerated resource was found.
constexpr uint32_t kNetworkScopeOther = 0;
constexpr uint32_t kNetworkScopeRemembered = 1;
constexpr uint32_t kNetworkScopeConnected = 2;
constexpr uint32_t kNetworkScopeGlobal = 3;

constexpr uint32_t kNetworkNameCapacity = 256;

// One disk resource of an enumeration; names are NUL-terminated and cut to
// 255 units, the local name is empty when the resource has none.
template <typename CharT>
struct BasicNetworkResourceRecord {
  uint32_t scope;  // kNetworkScope*
  CharT localName[kNetworkNameCapacity];
  CharT remoteName[kNetworkNameCapacity];
};

using NetworkResourceRecord = BasicNetworkResourceRecord<char>;
using NetworkResourceRecordW = BasicNetworkResourceRecord<wchar_t>;
static_assert(sizeof(NetworkResourceRecord) == 516 && sizeof(NetworkResourceRecordW) == 1028,
              "records keep the layout callers store");

// The state of a connection as NetUseGetInfo reports it.
enum NetUseState : uint32_t {
  kNetUseUnknown = 0,      // also every failure and USE_NETERR
  kNetUseSessionLost = 1,  // USE_SESSLOST
  kNetUsePaused = 2,       // USE_PAUSED
  kNetUseConnecting = 3,   // USE_CONN or USE_RECONN
  kNetUseConnected = 4,    // USE_OK
};

// Connects remoteName (required), as localName when given (a drive such as
// "Z:"; null or empty connects without one), with the given user and
// password (null: the logged-on user's). With interactive, the system may
// ask the user for credentials, in front of owner when one is given.
uint32_t addNetworkConnection(const char* localName, const char* remoteName,
                              const char* userName, const char* password, bool interactive,
                              HWND owner);
uint32_t addNetworkConnection(const wchar_t* localName, const wchar_t* remoteName,
                              const wchar_t* userName, const wchar_t* password,
                              bool interactive, HWND owner);

// Cancels the connection of a local device or a remote name; force cancels
// it even with open files.
uint32_t cancelNetworkConnection(const char* name, bool force);
uint32_t cancelNetworkConnection(const wchar_t* name, bool force);

// The remote name of the local device's connection, into buffer (capacity
// units, terminated). 234 (ERROR_MORE_DATA) when it does not fit; the
// buffer then holds as much as fits, terminated, where the answer had to be
// converted.
uint32_t getNetworkConnection(const char* localName, char* buffer, uint32_t capacity);
uint32_t getNetworkConnection(const wchar_t* localName, wchar_t* buffer, uint32_t capacity);

// The user name of the connection of a local device or a remote name, into
// buffer as above.
uint32_t getNetworkUser(const char* name, char* buffer, uint32_t capacity);
uint32_t getNetworkUser(const wchar_t* name, wchar_t* buffer, uint32_t capacity);

// The state of the connection of a local device or a remote name; only NT
// systems answer.
NetUseState getNetworkUseState(const char* name);
NetUseState getNetworkUseState(const wchar_t* name);

// Fills resources (emptied first) with the disk resources of a scope: 1
// remembered connections, 2 current connections, 3 the whole network, where
// containers (domains, servers) are walked down to 16 levels deep and a
// container that cannot be walked is passed over. 87 for another scope or
// a missing list, 8 without memory, the system's code when the enumeration
// cannot be opened or stops with an error; 0 when it ran to its end.
uint32_t enumNetworkResources(uint32_t scopeKind, CADynArray<NetworkResourceRecord>* resources);
uint32_t enumNetworkResources(uint32_t scopeKind, CADynArray<NetworkResourceRecordW>* resources);

// ---------------------------------------------------------------------------
// The same operations over a given wrapper and a given choice of entry
// points (unicode: the UTF-16 twins call the wide ones). The forms above
// pass the process-wide wrapper and the system's choice; these let a caller
// put a wrapper of its own in the system's place.

struct NetCallContext {
  const CZWNetApi& api;
  bool unicode;
};

uint32_t addNetworkConnection(const NetCallContext& context, const char* localName,
                              const char* remoteName, const char* userName,
                              const char* password, bool interactive, HWND owner);
uint32_t addNetworkConnection(const NetCallContext& context, const wchar_t* localName,
                              const wchar_t* remoteName, const wchar_t* userName,
                              const wchar_t* password, bool interactive, HWND owner);
uint32_t cancelNetworkConnection(const NetCallContext& context, const char* name, bool force);
uint32_t cancelNetworkConnection(const NetCallContext& context, const wchar_t* name,
                                 bool force);
uint32_t getNetworkConnection(const NetCallContext& context, const char* localName,
                              char* buffer, uint32_t capacity);
uint32_t getNetworkConnection(const NetCallContext& context, const wchar_t* localName,
                              wchar_t* buffer, uint32_t capacity);
uint32_t getNetworkUser(const NetCallContext& context, const char* name, char* buffer,
                        uint32_t capacity);
uint32_t getNetworkUser(const NetCallContext& context, const wchar_t* name, wchar_t* buffer,
                        uint32_t capacity);
uint32_t enumNetworkResources(const NetCallContext& context, uint32_t scopeKind,
                              CADynArray<NetworkResourceRecord>* resources);
uint32_t enumNetworkResources(const NetCallContext& context, uint32_t scopeKind,
                              CADynArray<NetworkResourceRecordW>* resources);

// isNt stands for the system's family (only NT systems answer).
NetUseState getNetworkUseState(const CZNetUseApi& api, bool isNt, const char* name);
NetUseState getNetworkUseState(const CZNetUseApi& api, bool isNt, const wchar_t* name);
