/*
 * Runs connection calls of mpr.dll and netapi32.dll for 8-bit and UTF-16 callers. The short forms
 * for connections, users and enumeration pass a NetCallContext to the longer overloads, which
 * check the wrapper and the required arguments before calling through a bound pointer. Without
 * wide entry points, a UTF-16 request goes through AnsiArgument on the way in and
 * convertAnswerToWide on the way out. Enumeration is a template over resource width and record
 * width, in which ResourceWalk recurses into containers and appends to the caller's list. The use
 * state goes the other way: 8-bit names are widened, since NetUseGetInfo takes UTF-16 only.
 */
#include "platform/netconnect.h"

#include <lmcons.h>
#include <lmuse.h>
#include <winnetwk.h>

#include <cstdlib>
#include <cstring>

#include "base/allocation.h"
#include "base/textconv.h"
#include "platform/file_internal.h"
#include "platform/osinfo.h"

// The function pointers start as null, so the operations below test isOk() before they call
// through any of them.
CZWNetApi::CZWNetApi() : CADllApi("mpr.dll") {
  ok = bindInOrder(entry(WNetAddConnection3A, "WNetAddConnection3A"),
                   entry(WNetAddConnection3W, "WNetAddConnection3W"),
                   entry(WNetAddConnection2A, "WNetAddConnection2A"),
                   entry(WNetAddConnection2W, "WNetAddConnection2W"),
                   entry(WNetCancelConnection2A, "WNetCancelConnection2A"),
                   entry(WNetCancelConnection2W, "WNetCancelConnection2W"),
                   entry(WNetGetConnectionA, "WNetGetConnectionA"),
                   entry(WNetGetConnectionW, "WNetGetConnectionW"),
                   entry(WNetGetUserA, "WNetGetUserA"),
                   entry(WNetGetUserW, "WNetGetUserW"),
                   entry(WNetOpenEnumA, "WNetOpenEnumA"),
                   entry(WNetOpenEnumW, "WNetOpenEnumW"),
                   entry(WNetEnumResourceA, "WNetEnumResourceA"),
                   entry(WNetEnumResourceW, "WNetEnumResourceW"),
                   entry(WNetCloseEnum, "WNetCloseEnum"));
}

CZNetUseApi::CZNetUseApi() : CADllApi("netapi32.dll") {
  ok = bindInOrder(entry(NetUseGetInfo, "NetUseGetInfo"),
                   entry(NetApiBufferFree, "NetApiBufferFree"));
}

const CZWNetApi& getWNetApi() {
  static const CZWNetApi api;
  return api;
}

const CZNetUseApi& getNetUseApi() {
  static const CZNetUseApi api;
  return api;
}

namespace {

// The code for a refused request: an unusable wrapper, a missing required argument or an unknown
// scope. The system can return the same value itself, so a caller cannot tell the two apart.
constexpr uint32_t kInvalidParameter = ERROR_INVALID_PARAMETER;

template <typename CharT>
bool isEmptyText(const CharT* text) {
  return text == nullptr || *text == 0;
}

// The context only refers to its wrapper. That works for the temporary returned here because
// getWNetApi() hands out a static object that outlives the call.
NetCallContext systemContext() { return NetCallContext{getWNetApi(), hasUnicodeApi()}; }

// An optional UTF-16 argument in the ANSI code page: null stays null and
// the empty text stays empty (the converter yields nothing for it, and an
// empty password is not the same as none).
class AnsiArgument {
 public:
  // The initializers of converted_ read given_ and empty_, so those two members must stay declared
  // before it: members are initialized in declaration order, not in the order of this list.
  explicit AnsiArgument(const wchar_t* text)
      : given_(text != nullptr), empty_(text != nullptr && *text == 0),
        converted_(given_ && !empty_ ? text : nullptr, textConvAnsi) {}
  // Only a non-empty text can fail. Null and empty texts skip the converter, so their null
  // converted_ is no error.
  bool failed() const { return given_ && !empty_ && converted_.get() == nullptr; }
  // The pointer may lead into converted_, so the AnsiArgument must live until the system call that
  // uses it has returned.
  const char* get() const { return !given_ ? nullptr : empty_ ? "" : converted_.get(); }

 private:
  bool given_;
  bool empty_;
  NarrowText converted_;
};

// Copies length units of an 8-bit answer into a UTF-16 buffer of capacity
// units, terminated; 234 when the converted text had to be cut.
uint32_t convertAnswerToWide(const char* answer, int32_t length, wchar_t* buffer,
                             uint32_t capacity) {
  // Needs a capacity of at least 1. Terminating first means that the early returns below leave an
  // empty text rather than whatever the buffer held.
  buffer[0] = 0;
  if (length <= 0) return 0;
  int32_t units = 0;
  wchar_t* wide = textToWideAlloc(answer, length, textConvAnsi, &units, 0, -1);
  if (wide == nullptr) return ERROR_NO_UNICODE_TRANSLATION;
  // units counts the terminator the copy added.
  const uint32_t textUnits = units > 0 ? static_cast<uint32_t>(units - 1) : 0;
  // One unit is kept back for the terminator. With capacity 256, a text of 255 units is kept whole
  // and gives 0; one of 256 or 300 units is cut to 255 and gives 234.
  const uint32_t kept = textUnits < capacity ? textUnits : capacity - 1;
  memcpy(buffer, wide, kept * sizeof(wchar_t));
  buffer[kept] = 0;
  free(wide);
  return kept < textUnits ? ERROR_MORE_DATA : 0;
}

// --- Connections ------------------------------------------------------------------------

uint32_t addConnectionNarrow(const CZWNetApi& api, const char* localName,
                             const char* remoteName, const char* userName, const char* password,
                             bool interactive, HWND owner) {
  // Zeroing leaves dwType at RESOURCETYPE_ANY and lpProvider null, so the request is not limited
  // to disks and the system picks the network provider. The casts are needed because the
  // structure's name fields are not const.
  NETRESOURCEA resource = {};
  resource.lpLocalName = const_cast<char*>(localName);
  resource.lpRemoteName = const_cast<char*>(remoteName);
  const DWORD flags = interactive ? CONNECT_INTERACTIVE : 0;
  // The variant with an owner window is used only when there is one. Both calls take the password
  // before the user name, the reverse of this function's own parameters, and swapping them would
  // still compile.
  if (owner != nullptr) {
    return api.WNetAddConnection3A(owner, &resource, password, userName, flags);
  }
  return api.WNetAddConnection2A(&resource, password, userName, flags);
}

// The answer of WNetGetConnectionA or WNetGetUserA for a UTF-16 caller: read
// into an 8-bit buffer of its own, then converted.
using NarrowQuery = DWORD(WINAPI*)(LPCSTR, LPSTR, LPDWORD);
constexpr DWORD kNarrowAnswerUnits = 512;

// Serves both queries because WNetGetConnectionA and WNetGetUserA share one signature. The answer
// is read at full width first, so a small caller buffer is handled by the conversion: for an
// answer of 7 characters and a capacity of 4, the caller gets the first 3, a terminator and 234.
uint32_t queryNarrowForWide(NarrowQuery query, const wchar_t* name, wchar_t* buffer,
                            uint32_t capacity) {
  AnsiArgument narrowName(name);
  if (narrowName.failed()) return ERROR_NO_UNICODE_TRANSLATION;
  char answer[kNarrowAnswerUnits] = {};
  DWORD size = kNarrowAnswerUnits;
  const DWORD code = query(narrowName.get(), answer, &size);
  // A failed query, including one whose answer exceeds the 512 bytes here, leaves the caller an
  // empty text and the system's code.
  if (code != 0) {
    buffer[0] = 0;
    return code;
  }
  // Guarantees that strlen stops inside the array whatever the query wrote.
  answer[kNarrowAnswerUnits - 1] = 0;
  return convertAnswerToWide(answer, static_cast<int32_t>(strlen(answer)), buffer, capacity);
}

// --- Enumeration --------------------------------------------------------------------------

constexpr DWORD kEnumBufferSize = 16384;
// Bounds the recursion where containers nest deeply or lead back to each other. The top runs at
// depth 0 and the deepest container at depth 16, so at most 17 enumeration buffers of 16384 bytes,
// 272 KB in all, exist at once.
constexpr int kMaxContainerDepth = 16;

// Applied to the scope each record reports, which need not be the scope that was asked for; values
// outside the three known ones become kNetworkScopeOther.
uint32_t scopeKindOf(DWORD scope) {
  switch (scope) {
    case RESOURCE_CONNECTED: return kNetworkScopeConnected;
    case RESOURCE_GLOBALNET: return kNetworkScopeGlobal;
    case RESOURCE_REMEMBERED: return kNetworkScopeRemembered;
    default: return kNetworkScopeOther;
  }
}

// The inverse of scopeKindOf for the three scopes that can be requested. kNetworkScopeOther is
// only an answer, so asking for it fails here, and *scope is then left as it was.
bool systemScopeOf(uint32_t scopeKind, DWORD* scope) {
  switch (scopeKind) {
    case kNetworkScopeRemembered: *scope = RESOURCE_REMEMBERED; return true;
    case kNetworkScopeConnected: *scope = RESOURCE_CONNECTED; return true;
    case kNetworkScopeGlobal: *scope = RESOURCE_GLOBALNET; return true;
    default: return false;
  }
}

// The entry points of one width.
template <typename Resource>
struct EnumEntryPoints;

template <>
struct EnumEntryPoints<NETRESOURCEA> {
  using Char = char;
  // A usage of 0 puts no limit on the kind of resource, so containers are returned as well as
  // connectable shares; the walk depends on receiving both.
  static DWORD open(const CZWNetApi& api, DWORD scope, NETRESOURCEA* container, HANDLE* handle) {
    return api.WNetOpenEnumA(scope, RESOURCETYPE_DISK, 0, container, handle);
  }
  static DWORD next(const CZWNetApi& api, HANDLE handle, DWORD* count, void* buffer,
                    DWORD* size) {
    return api.WNetEnumResourceA(handle, count, buffer, size);
  }
};

template <>
struct EnumEntryPoints<NETRESOURCEW> {
  using Char = wchar_t;
  static DWORD open(const CZWNetApi& api, DWORD scope, NETRESOURCEW* container, HANDLE* handle) {
    return api.WNetOpenEnumW(scope, RESOURCETYPE_DISK, 0, container, handle);
  }
  static DWORD next(const CZWNetApi& api, HANDLE handle, DWORD* count, void* buffer,
                    DWORD* size) {
    return api.WNetEnumResourceW(handle, count, buffer, size);
  }
};

// The units of a text that the enumeration placed in [begin, end) before
// its terminator; -1 when it starts outside or runs past the end. A null
// text has 0 units.
template <typename CharT>
int32_t boundedLength(const CharT* text, const uint8_t* begin, const uint8_t* end) {
  if (text == nullptr) return 0;
  const uint8_t* at = reinterpret_cast<const uint8_t*>(text);
  if (at < begin || at >= end) return -1;
  // The division rounds down, so a unit that only partly lies in the buffer is not read: with 5
  // bytes left, a 2-byte wchar_t text has room for 2 units.
  const size_t room = static_cast<size_t>(end - at) / sizeof(CharT);
  for (size_t i = 0; i < room; ++i) {
    if (text[i] == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// Copies a name of length units into a record field, cut to its capacity.
void copyName(const char* name, int32_t length, char* field) {
  // A length of 255 is kept whole and 256 is cut to 255, which leaves room for the terminator. The
  // cast keeps the comparison signed.
  const int32_t kept = length < int32_t(kNetworkNameCapacity) ? length : kNetworkNameCapacity - 1;
  // A length of 0 can come with a null name, which must not reach memcpy.
  if (kept > 0) memcpy(field, name, kept);
  field[kept] = 0;
}
void copyName(const wchar_t* name, int32_t length, wchar_t* field) {
  const int32_t kept = length < int32_t(kNetworkNameCapacity) ? length : kNetworkNameCapacity - 1;
  if (kept > 0) memcpy(field, name, kept * sizeof(wchar_t));
  field[kept] = 0;
}
// Used when 8-bit resources fill UTF-16 records. The conversion's code is dropped on purpose of
// the signature: a long name is cut, and a name that cannot be converted leaves the field empty
// while the record is still listed.
void copyName(const char* name, int32_t length, wchar_t* field) {
  convertAnswerToWide(name, length, field, kNetworkNameCapacity);
}

// One walk over a scope: the enumeration of each container runs in a buffer
// of its own, since the records of the enumeration above it stay in use
// while it runs.
template <typename Resource, typename RecordChar>
class ResourceWalk {
  using Calls = EnumEntryPoints<Resource>;
  using Record = BasicNetworkResourceRecord<RecordChar>;

 public:
  // Keeps references only: the wrapper and the list belong to the caller and must outlive the
  // walk.
  ResourceWalk(const CZWNetApi& api, DWORD scope, CADynArray<Record>* resources)
      : api_(api), scope_(scope), resources_(resources) {}

  // The answer of the enumeration of container (null: the scope's top).
  uint32_t walk(Resource* container, int depth) {
    uint8_t* buffer = static_cast<uint8_t*>(memAlloc(kEnumBufferSize));
    if (buffer == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    HANDLE handle = nullptr;
    uint32_t code = Calls::open(api_, scope_, container, &handle);
    // Success without a handle counts as a failure, so the loop below does not run on a null
    // handle.
    if (code == 0 && handle == nullptr) code = kInvalidParameter;
    if (code != 0) {
      memFree(buffer);
      return code;
    }
    for (;;) {
      // Clears the previous batch. A record that is counted but was not filled in then reads as
      // zeros, which is neither a container nor a disk, and takeRecords skips it.
      memset(buffer, 0, kEnumBufferSize);
      // Asks for as many records as fit. Count and size are both overwritten by the call, so they
      // must be set again for each round.
      DWORD count = 0xFFFFFFFF;
      DWORD size = kEnumBufferSize;
      code = Calls::next(api_, handle, &count, buffer, &size);
      if (code != 0) break;
      // A provider that answers success with nothing would keep the loop
      // going for ever: nothing more is coming.
      if (count == 0) {
        code = ERROR_NO_MORE_ITEMS;
        break;
      }
      code = takeRecords(buffer, count, depth);
      if (code != 0) break;
    }
    // Every way out of the loop arrives here, so the handle is closed and the buffer freed once,
    // after the last use of the records in it.
    api_.WNetCloseEnum(handle);
    memFree(buffer);
    // Running out of items is the normal end and becomes 0. Other codes pass through, and records
    // appended before the error stay in the list.
    return code == ERROR_NO_MORE_ITEMS ? 0 : code;
  }

 private:
  // 0, or 8 when the list cannot grow.
  uint32_t takeRecords(uint8_t* buffer, DWORD count, int depth) {
    const uint8_t* end = buffer + kEnumBufferSize;
    // The reported count is not relied on beyond what the buffer can hold. A NETRESOURCE takes 32
    // bytes in a 32-bit build and 48 in a 64-bit one, which gives limits of 512 and 341 records.
    const DWORD fitting = kEnumBufferSize / sizeof(Resource);
    const DWORD usable = count < fitting ? count : fitting;
    for (DWORD i = 0; i < usable; ++i) {
      Resource* resource = reinterpret_cast<Resource*>(buffer) + i;
      // A container is only entered and gets no record of its own, even if its type is disk. At
      // depth 16 it is neither entered nor recorded.
      if (resource->dwUsage & RESOURCEUSAGE_CONTAINER) {
        // A domain or server that cannot be walked is passed over; only a
        // list that cannot grow ends the whole walk.
        if (depth < kMaxContainerDepth &&
            walk(resource, depth + 1) == ERROR_NOT_ENOUGH_MEMORY) {
          return ERROR_NOT_ENOUGH_MEMORY;
        }
        continue;
      }
      if (resource->dwType != RESOURCETYPE_DISK) continue;
      const int32_t localLength = boundedLength(resource->lpLocalName, buffer, end);
      const int32_t remoteLength = boundedLength(resource->lpRemoteName, buffer, end);
      // Drops a record if either name starts outside this buffer or has no terminator within it. A
      // null local name has length 0 and passes, which keeps resources without a local device.
      if (localLength < 0 || remoteLength < 0) continue;
      // The zeroed record leaves no stale stack bytes behind the terminators when it is appended
      // to the list.
      Record record = {};
      record.scope = scopeKindOf(resource->dwScope);
      copyName(resource->lpLocalName, localLength, record.localName);
      copyName(resource->lpRemoteName, remoteLength, record.remoteName);
      if (!resources_->append(record)) return ERROR_NOT_ENOUGH_MEMORY;
    }
    return 0;
  }

  const CZWNetApi& api_;
  DWORD scope_;
  CADynArray<Record>* resources_;
};

// Resource picks the entry points and RecordChar the text of the result, so 8-bit resources can
// fill UTF-16 records. The list is emptied before the wrapper and scope are checked; a refused
// request therefore leaves it empty instead of holding older results.
template <typename Resource, typename RecordChar>
uint32_t enumerate(const CZWNetApi& api, uint32_t scopeKind,
                   CADynArray<BasicNetworkResourceRecord<RecordChar>>* resources) {
  if (resources == nullptr) return kInvalidParameter;
  resources->clear();
  DWORD scope = 0;
  if (!api.isOk() || !systemScopeOf(scopeKind, &scope)) return kInvalidParameter;
  return ResourceWalk<Resource, RecordChar>(api, scope, resources).walk(nullptr, 0);
}

// --- Use state -------------------------------------------------------------------------

NetUseState useStateOf(DWORD status) {
  switch (status) {
    case USE_SESSLOST: return kNetUseSessionLost;
    case USE_PAUSED: return kNetUsePaused;
    case USE_CONN:
    case USE_RECONN: return kNetUseConnecting;
    case USE_OK: return kNetUseConnected;
    default: return kNetUseUnknown;
  }
}

}  // namespace

// --- Over a given wrapper ----------------------------------------------------------------

uint32_t addNetworkConnection(const NetCallContext& context, const char* localName,
                              const char* remoteName, const char* userName,
                              const char* password, bool interactive, HWND owner) {
  // Only the remote name is required. The local name, user name and password go on as given, since
  // null and empty differ in meaning for the password.
  if (!context.api.isOk() || isEmptyText(remoteName)) return kInvalidParameter;
  return addConnectionNarrow(context.api, localName, remoteName, userName, password,
                             interactive, owner);
}

uint32_t addNetworkConnection(const NetCallContext& context, const wchar_t* localName,
                              const wchar_t* remoteName, const wchar_t* userName,
                              const wchar_t* password, bool interactive, HWND owner) {
  const CZWNetApi& api = context.api;
  if (!api.isOk() || isEmptyText(remoteName)) return kInvalidParameter;
  if (!context.unicode) {
    // All four conversions are checked before the system is called, so a text that does not
    // convert leaves no connection half requested. The objects stay in scope until the call
    // returns, as their pointers are used there.
    AnsiArgument local(localName), remote(remoteName), user(userName), secret(password);
    if (local.failed() || remote.failed() || user.failed() || secret.failed()) {
      return ERROR_NO_UNICODE_TRANSLATION;
    }
    return addConnectionNarrow(api, local.get(), remote.get(), user.get(), secret.get(),
                               interactive, owner);
  }
  NETRESOURCEW resource = {};
  resource.lpLocalName = const_cast<wchar_t*>(localName);
  resource.lpRemoteName = const_cast<wchar_t*>(remoteName);
  const DWORD flags = interactive ? CONNECT_INTERACTIVE : 0;
  if (owner != nullptr) {
    return api.WNetAddConnection3W(owner, &resource, password, userName, flags);
  }
  return api.WNetAddConnection2W(&resource, password, userName, flags);
}

uint32_t cancelNetworkConnection(const NetCallContext& context, const char* name, bool force) {
  if (!context.api.isOk() || isEmptyText(name)) return kInvalidParameter;
  // The flags of 0 leave the user's profile alone: a remembered connection is cancelled for now
  // but is restored at the next logon.
  return context.api.WNetCancelConnection2A(name, 0, force);
}

uint32_t cancelNetworkConnection(const NetCallContext& context, const wchar_t* name,
                                 bool force) {
  if (!context.api.isOk() || isEmptyText(name)) return kInvalidParameter;
  if (!context.unicode) {
    AnsiArgument narrow(name);
    if (narrow.failed()) return ERROR_NO_UNICODE_TRANSLATION;
    return context.api.WNetCancelConnection2A(narrow.get(), 0, force);
  }
  return context.api.WNetCancelConnection2W(name, 0, force);
}

uint32_t getNetworkConnection(const NetCallContext& context, const char* localName,
                              char* buffer, uint32_t capacity) {
  if (!context.api.isOk() || isEmptyText(localName) || buffer == nullptr || capacity == 0) {
    return kInvalidParameter;
  }
  // The call writes the size it needs back through this pointer. The local copy absorbs it, so a
  // caller that gets 234 is not told how large the buffer should be.
  DWORD size = capacity;
  return context.api.WNetGetConnectionA(localName, buffer, &size);
}

uint32_t getNetworkConnection(const NetCallContext& context, const wchar_t* localName,
                              wchar_t* buffer, uint32_t capacity) {
  if (!context.api.isOk() || isEmptyText(localName) || buffer == nullptr || capacity == 0) {
    return kInvalidParameter;
  }
  if (!context.unicode) {
    // The 8-bit path always terminates the caller's buffer, on failure too; the wide call below
    // leaves the buffer to the system.
    return queryNarrowForWide(context.api.WNetGetConnectionA, localName, buffer, capacity);
  }
  DWORD size = capacity;
  return context.api.WNetGetConnectionW(localName, buffer, &size);
}

uint32_t getNetworkUser(const NetCallContext& context, const char* name, char* buffer,
                        uint32_t capacity) {
  // WNetGetUser takes a null name as a question about the current user of the process. Refusing
  // null and empty names keeps that answer from being mistaken for the user of a connection.
  if (!context.api.isOk() || isEmptyText(name) || buffer == nullptr || capacity == 0) {
    return kInvalidParameter;
  }
  DWORD size = capacity;
  return context.api.WNetGetUserA(name, buffer, &size);
}

uint32_t getNetworkUser(const NetCallContext& context, const wchar_t* name, wchar_t* buffer,
                        uint32_t capacity) {
  if (!context.api.isOk() || isEmptyText(name) || buffer == nullptr || capacity == 0) {
    return kInvalidParameter;
  }
  if (!context.unicode) {
    return queryNarrowForWide(context.api.WNetGetUserA, name, buffer, capacity);
  }
  DWORD size = capacity;
  return context.api.WNetGetUserW(name, buffer, &size);
}

uint32_t enumNetworkResources(const NetCallContext& context, uint32_t scopeKind,
                              CADynArray<NetworkResourceRecord>* resources) {
  // Stays with the 8-bit entry points even when context.unicode is set, so records need no
  // conversion.
  return enumerate<NETRESOURCEA, char>(context.api, scopeKind, resources);
}

uint32_t enumNetworkResources(const NetCallContext& context, uint32_t scopeKind,
                              CADynArray<NetworkResourceRecordW>* resources) {
  if (context.unicode) return enumerate<NETRESOURCEW, wchar_t>(context.api, scopeKind, resources);
  // Enumerates in 8 bits and widens each name while it is copied into its record.
  return enumerate<NETRESOURCEA, wchar_t>(context.api, scopeKind, resources);
}

NetUseState getNetworkUseState(const CZNetUseApi& api, bool isNt, const wchar_t* name) {
  // On a system outside the NT family the answer is unknown and the function is not called at all.
  if (!api.isOk() || !isNt || isEmptyText(name)) return kNetUseUnknown;
  LPBYTE answer = nullptr;
  // Level 1 makes the answer a USE_INFO_1, the structure read below; another level would need
  // another cast.
  const DWORD code = api.NetUseGetInfo(nullptr, name, 1, &answer);
  NetUseState state = kNetUseUnknown;
  if (code == 0 && answer != nullptr) {
    state = useStateOf(reinterpret_cast<const USE_INFO_1*>(answer)->ui1_status);
  }
  // The system allocated the answer, so it goes back through NetApiBufferFree, whatever the code
  // was. The status has been copied into state by then.
  if (answer != nullptr) api.NetApiBufferFree(answer);
  return state;
}

NetUseState getNetworkUseState(const CZNetUseApi& api, bool isNt, const char* name) {
  // Repeats the checks of the UTF-16 form so that a request it would refuse costs no conversion.
  if (!api.isOk() || !isNt || isEmptyText(name)) return kNetUseUnknown;
  WideText wide(name, textConvAnsi);
  if (wide.get() == nullptr) return kNetUseUnknown;
  // The wide argument selects the UTF-16 overload above, so this is no recursion. The converted
  // name lives until that call returns.
  return getNetworkUseState(api, isNt, wide.get());
}

// --- Over the system's wrappers ------------------------------------------------------------

uint32_t addNetworkConnection(const char* localName, const char* remoteName,
                              const char* userName, const char* password, bool interactive,
                              HWND owner) {
  // The context argument selects the longer overload. The temporary lasts until the end of the
  // full expression, which covers the whole call.
  return addNetworkConnection(systemContext(), localName, remoteName, userName, password,
                              interactive, owner);
}
uint32_t addNetworkConnection(const wchar_t* localName, const wchar_t* remoteName,
                              const wchar_t* userName, const wchar_t* password,
                              bool interactive, HWND owner) {
  return addNetworkConnection(systemContext(), localName, remoteName, userName, password,
                              interactive, owner);
}

uint32_t cancelNetworkConnection(const char* name, bool force) {
  return cancelNetworkConnection(systemContext(), name, force);
}
uint32_t cancelNetworkConnection(const wchar_t* name, bool force) {
  return cancelNetworkConnection(systemContext(), name, force);
}

uint32_t getNetworkConnection(const char* localName, char* buffer, uint32_t capacity) {
  return getNetworkConnection(systemContext(), localName, buffer, capacity);
}
uint32_t getNetworkConnection(const wchar_t* localName, wchar_t* buffer, uint32_t capacity) {
  return getNetworkConnection(systemContext(), localName, buffer, capacity);
}

uint32_t getNetworkUser(const char* name, char* buffer, uint32_t capacity) {
  return getNetworkUser(systemContext(), name, buffer, capacity);
}
uint32_t getNetworkUser(const wchar_t* name, wchar_t* buffer, uint32_t capacity) {
  return getNetworkUser(systemContext(), name, buffer, capacity);
}

// Needs no NetCallContext: it uses the netapi32 wrapper, and its choice depends on the system's
// family instead of the Unicode entry points.
NetUseState getNetworkUseState(const char* name) {
  return getNetworkUseState(getNetUseApi(), getOsInfo().isNt, name);
}
NetUseState getNetworkUseState(const wchar_t* name) {
  return getNetworkUseState(getNetUseApi(), getOsInfo().isNt, name);
}

uint32_t enumNetworkResources(uint32_t scopeKind, CADynArray<NetworkResourceRecord>* resources) {
  return enumNetworkResources(systemContext(), scopeKind, resources);
}
uint32_t enumNetworkResources(uint32_t scopeKind, CADynArray<NetworkResourceRecordW>* resources) {
  return enumNetworkResources(systemContext(), scopeKind, resources);
}
