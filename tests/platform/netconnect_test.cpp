/*
 * Checks the network drive layer against scripted fakes of the Windows WNet and NetUse functions,
 * and at the end against the running system itself. ScriptedWNetApi and ScriptedNetUseApi fill a
 * wrapper's function pointers with fakes and point a global at their own script. A test writes the
 * answers into that script, calls the layer with the wrapper, then reads back which entry points
 * were reached, in what order and with which arguments. Many WNet tests repeat over three twins,
 * so that the 8-bit and UTF-16 forms are held to the same rules. The globals net and useScript are
 * valid only while such a wrapper lives.
 */
#include "platform/netconnect.h"

#include <gtest/gtest.h>
#include <lmcons.h>
#include <lmuse.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/failing_heap.h"

namespace {

// --- Texts on both sides, converted by the system ------------------------------------------

std::string toAnsi(const std::wstring& text) {
  if (text.empty()) return std::string();
  char buffer[4096];
  // The length -1 converts up to and including the terminator, so n counts it: "Q:" gives 3. A
  // result of 0 is a failure, for instance a text too long for the buffer, and turns into a
  // visible marker rather than an empty string that might match by accident.
  const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buffer, sizeof(buffer),
                                    nullptr, nullptr);
  return n > 0 ? std::string(buffer) : std::string("<unconvertible>");
}

std::wstring fromAnsi(const std::string& text) {
  if (text.empty()) return std::wstring();
  wchar_t buffer[4096];
  // The last argument counts wchar_t units, not bytes, hence 4096 and not sizeof(buffer).
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, buffer, 4096);
  return n > 0 ? std::wstring(buffer) : std::wstring(L"<unconvertible>");
}

// An optional text as a call received it.
struct Given {
  // Keeps null apart from an empty text, which text alone cannot do: null gives {false, ""} and ""
  // gives {true, ""}. The password checks depend on the difference.
  bool present = false;
  std::wstring text;
};
// The text is copied during the call, because the caller's buffer may be gone when the test looks
// at it. The two overloads bring both character widths to UTF-16, so one comparison serves either
// side.
Given given(const wchar_t* text) { return text ? Given{true, text} : Given{}; }
Given given(const char* text) { return text ? Given{true, fromAnsi(text)} : Given{}; }

// --- The scripted mpr --------------------------------------------------------------------------

struct FakeResource {
  DWORD scope;
  DWORD type;
  DWORD usage;
  const wchar_t* local;  // null: none
  // Neither name is copied, so the text must stay valid until the enumeration has run. Literals
  // do, and so do strings the test declares before its script.
  const wchar_t* remote;
};

// What one enumeration (the top of the scope, or a container's) answers.
struct FakeEnumeration {
  // Anything but 0 is returned from the open itself; no handle is handed out then and the batches
  // are never reached.
  DWORD openAnswer = 0;
  bool nullHandle = false;
  // Each inner list answers one WNetEnumResource call. An empty inner list is a success that
  // reports no records, which is not the same as the end.
  std::vector<std::vector<FakeResource>> batches;
  DWORD endAnswer = ERROR_NO_MORE_ITEMS;
  DWORD extraCount = 0;  // reported beyond the records written
};

// One recorded WNetAddConnection2 or WNetAddConnection3 call. recordAdd fills it by position in a
// braced list, so the order of the fields matters: the six texts share a type, and swapping two of
// them would still compile.
struct AddCall {
  std::string entry;
  HWND window;
  NETRESOURCEW resource;  // names as texts below, pointers cleared
  Given local, remote, comment, provider, password, user;
  DWORD flags;
};

struct OpenCall {
  bool wide;
  DWORD scope, type, usage;
  // Tells an open of the top, with a null container, from one of a container; containerRemote is
  // empty for the top.
  bool container;
  std::wstring containerRemote;
  DWORD containerUsage;
};

// Carries traffic both ways: the answers a test sets before the call, and the arguments the fakes
// note during it. Adds and opens are kept one by one, while the cancel, query and enumeration size
// fields hold only the latest call.
struct NetScript {
  std::vector<std::string> entries;  // every entry point called, in order
  // Shared by the add, cancel and query fakes. The enumeration fakes ignore it and take their
  // answers from the enumerations map.
  DWORD answer = 0;
  std::vector<AddCall> adds;
  Given cancelName;
  // Starts at a value no test expects, as cancelForce does below with 2, which is neither TRUE nor
  // FALSE. A cancel that was never recorded therefore cannot pass for one with flags 0.
  DWORD cancelFlags = 0xFFFF;
  BOOL cancelForce = 2;
  Given queryName;
  DWORD querySize = 0;
  std::wstring queryAnswer;
  // Enumerations by the remote name of their container ("" for the top).
  std::map<std::wstring, FakeEnumeration> enumerations;
  std::vector<OpenCall> opens;
  std::vector<std::wstring> openHandles;  // handle n + 1 enumerates this key
  // Counted per handle and not per name, so a container opened a second time starts again at its
  // first batch. The test with a container that holds itself needs this.
  std::map<size_t, size_t> batchOf;       // next batch per handle
  std::vector<size_t> closed;
  DWORD enumSize = 0;
  DWORD enumCount = 0;
};

// The fakes are plain functions without a context argument, so they find their script through this
// pointer. The wrapper built last owns it.
NetScript* net = nullptr;

// Works for NETRESOURCEA and NETRESOURCEW alike, since the field names are the same and given()
// picks the conversion. The password and user arrive already converted because their types differ
// between the callers. The numeric fields are copied one by one, which leaves the pointers in
// call.resource null instead of dangling.
template <typename Resource>
void recordAdd(const char* entry, HWND window, const Resource* resource, Given password,
               Given user, DWORD flags) {
  AddCall call{entry, window, {}, given(resource->lpLocalName), given(resource->lpRemoteName),
               given(resource->lpComment), given(resource->lpProvider), password, user, flags};
  call.resource.dwScope = resource->dwScope;
  call.resource.dwType = resource->dwType;
  call.resource.dwDisplayType = resource->dwDisplayType;
  call.resource.dwUsage = resource->dwUsage;
  net->adds.push_back(call);
  net->entries.push_back(entry);
}

DWORD WINAPI fakeAdd3A(HWND window, LPNETRESOURCEA resource, LPCSTR password, LPCSTR user,
                       DWORD flags) {
  recordAdd("WNetAddConnection3A", window, resource, given(password), given(user), flags);
  return net->answer;
}
DWORD WINAPI fakeAdd3W(HWND window, LPNETRESOURCEW resource, LPCWSTR password, LPCWSTR user,
                       DWORD flags) {
  recordAdd("WNetAddConnection3W", window, resource, given(password), given(user), flags);
  return net->answer;
}
DWORD WINAPI fakeAdd2A(LPNETRESOURCEA resource, LPCSTR password, LPCSTR user, DWORD flags) {
  // This entry point has no window parameter, so null is recorded. A test can then compare the
  // window in the same way with and without an owner.
  recordAdd("WNetAddConnection2A", nullptr, resource, given(password), given(user), flags);
  return net->answer;
}
DWORD WINAPI fakeAdd2W(LPNETRESOURCEW resource, LPCWSTR password, LPCWSTR user, DWORD flags) {
  recordAdd("WNetAddConnection2W", nullptr, resource, given(password), given(user), flags);
  return net->answer;
}

// Records before it returns the scripted answer, so a test sees the arguments of a failing cancel
// too.
template <typename CharT>
DWORD recordCancel(const char* entry, const CharT* name, DWORD flags, BOOL force) {
  net->entries.push_back(entry);
  net->cancelName = given(name);
  net->cancelFlags = flags;
  net->cancelForce = force;
  return net->answer;
}
DWORD WINAPI fakeCancelA(LPCSTR name, DWORD flags, BOOL force) {
  return recordCancel("WNetCancelConnection2A", name, flags, force);
}
DWORD WINAPI fakeCancelW(LPCWSTR name, DWORD flags, BOOL force) {
  return recordCancel("WNetCancelConnection2W", name, flags, force);
}

// Answers the scripted text as the system does: ERROR_MORE_DATA with the
// size needed when it does not fit.
DWORD answerQuery(const char* entry, Given name, char* buffer, DWORD* size) {
  net->entries.push_back(entry);
  net->queryName = name;
  // Noted before the answer, because the ERROR_MORE_DATA path overwrites *size with the size
  // needed.
  net->querySize = *size;
  if (net->answer != 0) return net->answer;
  const std::string text = toAnsi(net->queryAnswer);
  // The size includes the terminator. A text of 20 bytes fits into 21, while a size of 20 gives
  // ERROR_MORE_DATA and sets *size to 21, with the buffer left untouched.
  if (text.size() + 1 > *size) {
    *size = static_cast<DWORD>(text.size() + 1);
    return ERROR_MORE_DATA;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}
// The UTF-16 form is chosen by the type of the buffer. Its size counts wchar_t units, and only the
// copy at the end has to turn that into bytes.
DWORD answerQuery(const char* entry, Given name, wchar_t* buffer, DWORD* size) {
  net->entries.push_back(entry);
  net->queryName = name;
  net->querySize = *size;
  if (net->answer != 0) return net->answer;
  const std::wstring& text = net->queryAnswer;
  if (text.size() + 1 > *size) {
    *size = static_cast<DWORD>(text.size() + 1);
    return ERROR_MORE_DATA;
  }
  memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return 0;
}
DWORD WINAPI fakeGetConnectionA(LPCSTR name, LPSTR buffer, LPDWORD size) {
  return answerQuery("WNetGetConnectionA", given(name), buffer, size);
}
DWORD WINAPI fakeGetConnectionW(LPCWSTR name, LPWSTR buffer, LPDWORD size) {
  return answerQuery("WNetGetConnectionW", given(name), buffer, size);
}
DWORD WINAPI fakeGetUserA(LPCSTR name, LPSTR buffer, LPDWORD size) {
  return answerQuery("WNetGetUserA", given(name), buffer, size);
}
DWORD WINAPI fakeGetUserW(LPCWSTR name, LPWSTR buffer, LPDWORD size) {
  return answerQuery("WNetGetUserW", given(name), buffer, size);
}

// Notes the open before deciding its answer, so a refused container still appears in opens. The
// answer is looked up by the container's remote name, with the empty name for the top.
template <typename Resource>
DWORD fakeOpen(const char* entry, DWORD scope, DWORD type, DWORD usage, Resource* container,
               HANDLE* handle) {
  net->entries.push_back(entry);
  // The operand of sizeof is not evaluated, so this is valid for a null container as well. The
  // size is 2 for wchar_t on Windows and 1 for char, which tells the two sides apart.
  OpenCall call{sizeof(*container->lpRemoteName) == 2, scope, type, usage, container != nullptr,
                {}, 0};
  if (container != nullptr) {
    call.containerRemote = given(container->lpRemoteName).text;
    call.containerUsage = container->dwUsage;
  }
  net->opens.push_back(call);
  auto found = net->enumerations.find(call.containerRemote);
  // A name without a script is refused like a locked container, so a test has to script the top
  // under the empty name before any walk can begin.
  if (found == net->enumerations.end()) return ERROR_ACCESS_DENIED;
  if (found->second.openAnswer != 0) return found->second.openAnswer;
  if (found->second.nullHandle) {
    *handle = nullptr;
    return 0;
  }
  // The key is stored first and the new length becomes the handle: the first open gets 1, the
  // second 2. A real handle is therefore never null, which stays reserved for the nullHandle case.
  net->openHandles.push_back(call.containerRemote);
  *handle = reinterpret_cast<HANDLE>(uintptr_t(net->openHandles.size()));
  return 0;
}
DWORD WINAPI fakeOpenA(DWORD scope, DWORD type, DWORD usage, LPNETRESOURCEA container,
                       LPHANDLE handle) {
  return fakeOpen("WNetOpenEnumA", scope, type, usage, container, handle);
}
DWORD WINAPI fakeOpenW(DWORD scope, DWORD type, DWORD usage, LPNETRESOURCEW container,
                       LPHANDLE handle) {
  return fakeOpen("WNetOpenEnumW", scope, type, usage, container, handle);
}

// Places a text at the end of the free part of the buffer, as the system
// does; null for none.
char* placeText(const wchar_t* text, uint8_t** end, char*) {
  if (text == nullptr) return nullptr;
  const std::string narrow = toAnsi(text);
  *end -= narrow.size() + 1;
  memcpy(*end, narrow.c_str(), narrow.size() + 1);
  return reinterpret_cast<char*>(*end);
}
// The unnamed last parameter only selects the overload by the type of the field being filled; its
// value is not used.
wchar_t* placeText(const wchar_t* text, uint8_t** end, wchar_t*) {
  if (text == nullptr) return nullptr;
  const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  *end -= bytes;
  memcpy(*end, text, bytes);
  return reinterpret_cast<wchar_t*>(*end);
}

// Lays out a batch as the system does: records grow upwards from the start of the buffer and their
// texts grow downwards from its end. Nothing here checks that the two keep apart, so a scripted
// batch has to be small enough for the caller's buffer.
template <typename Resource>
DWORD fakeEnum(const char* entry, HANDLE handle, DWORD* count, void* buffer, DWORD* size) {
  net->entries.push_back(entry);
  net->enumCount = *count;
  net->enumSize = *size;
  // Undoes the plus one of fakeOpen. A null handle wraps round to the largest size_t and is caught
  // by the range check as ERROR_INVALID_HANDLE.
  const size_t index = reinterpret_cast<uintptr_t>(handle) - 1;
  if (index >= net->openHandles.size()) return ERROR_INVALID_HANDLE;
  const FakeEnumeration& enumeration = net->enumerations[net->openHandles[index]];
  // A reference into the map, so the increment below moves this handle on to its next batch. A
  // handle seen for the first time starts at 0.
  size_t& batch = net->batchOf[index];
  if (batch >= enumeration.batches.size()) return enumeration.endAnswer;
  const std::vector<FakeResource>& resources = enumeration.batches[batch++];
  // One past the last byte. placeText moves it down by the length of each text, terminator
  // included, before it copies: with a size of 16384, "X:" in 8-bit form takes 3 bytes and starts
  // at offset 16381.
  uint8_t* end = static_cast<uint8_t*>(buffer) + *size;
  Resource* records = static_cast<Resource*>(buffer);
  for (size_t i = 0; i < resources.size(); ++i) {
    Resource& record = records[i];
    memset(&record, 0, sizeof(record));
    record.dwScope = resources[i].scope;
    record.dwType = resources[i].type;
    record.dwUsage = resources[i].usage;
    record.lpLocalName = placeText(resources[i].local, &end, record.lpLocalName);
    record.lpRemoteName = placeText(resources[i].remote, &end, record.lpRemoteName);
  }
  *count = static_cast<DWORD>(resources.size()) + enumeration.extraCount;
  return 0;
}
DWORD WINAPI fakeEnumA(HANDLE handle, LPDWORD count, LPVOID buffer, LPDWORD size) {
  return fakeEnum<NETRESOURCEA>("WNetEnumResourceA", handle, count, buffer, size);
}
DWORD WINAPI fakeEnumW(HANDLE handle, LPDWORD count, LPVOID buffer, LPDWORD size) {
  return fakeEnum<NETRESOURCEW>("WNetEnumResourceW", handle, count, buffer, size);
}

DWORD WINAPI fakeClose(HANDLE handle) {
  net->entries.push_back("WNetCloseEnum");
  // The handle is kept as a number, so a test can compare it with the order of the opens: the
  // first handle is 1.
  net->closed.push_back(reinterpret_cast<uintptr_t>(handle));
  return 0;
}

// A wrapper whose entry points answer from the script; the script lives as
// long as the wrapper.
class ScriptedWNetApi : public CZWNetApi {
 public:
  // With usable false the pointers are still filled with working fakes. A call that slipped past
  // the layer's own check would thus be recorded and not crash.
  explicit ScriptedWNetApi(bool usable = true) {
    WNetAddConnection3A = fakeAdd3A;
    WNetAddConnection3W = fakeAdd3W;
    WNetAddConnection2A = fakeAdd2A;
    WNetAddConnection2W = fakeAdd2W;
    WNetCancelConnection2A = fakeCancelA;
    WNetCancelConnection2W = fakeCancelW;
    WNetGetConnectionA = fakeGetConnectionA;
    WNetGetConnectionW = fakeGetConnectionW;
    WNetGetUserA = fakeGetUserA;
    WNetGetUserW = fakeGetUserW;
    WNetOpenEnumA = fakeOpenA;
    WNetOpenEnumW = fakeOpenW;
    WNetEnumResourceA = fakeEnumA;
    WNetEnumResourceW = fakeEnumW;
    WNetCloseEnum = fakeClose;
    ok = usable;
    // Takes over from any wrapper built earlier in the same scope; calls made after that are
    // recorded here, whichever wrapper they go through.
    net = &script;
  }
  // Clears the pointer even if another wrapper is still alive, so no call may follow the end of
  // the wrapper that was built last.
  ~ScriptedWNetApi() override { net = nullptr; }
  NetScript script;
};

// The three ways to reach the system: the 8-bit twin, and the UTF-16 twin
// on a system with and without the wide functions.
enum class Twin { narrow, wideOnUnicode, wideOnAnsi };
// The order only decides which twin runs first; each run builds a wrapper of its own and shares no
// script with the others.
const Twin kTwins[] = {Twin::narrow, Twin::wideOnUnicode, Twin::wideOnAnsi};
const char* twinName(Twin twin) {
  return twin == Twin::narrow ? "8-bit" : twin == Twin::wideOnUnicode ? "UTF-16" : "UTF-16 on A";
}
// The entry point the twin must reach.
std::string entryFor(Twin twin, const std::string& stem) {
  // Only a UTF-16 call on a system with wide functions reaches a W entry point. For the stem
  // "WNetGetUser", wideOnAnsi expects "WNetGetUserA", the same as narrow.
  return stem + (twin == Twin::wideOnUnicode ? "W" : "A");
}

// Converts an optional argument to the 8-bit form for the 8-bit twin.
struct NarrowArgument {
  // Owns the converted text, so the pointer from get() is good only while this object lives. The
  // present flag is kept because a null argument would otherwise turn into an empty one.
  explicit NarrowArgument(const wchar_t* text)
      : present(text != nullptr), value(text ? toAnsi(text) : "") {}
  const char* get() const { return present ? value.c_str() : nullptr; }
  bool present;
  std::string value;
};

// --- Connections -----------------------------------------------------------------------------

TEST(AddNetworkConnection, TheResourceAndTheArgumentsReachTheRightEntryPoint) {
  struct Case {
    const wchar_t* local;
    const wchar_t* remote;
    const wchar_t* user;
    const wchar_t* password;
    bool interactive;
    bool withOwner;
  };
  // Between them the cases mix null, empty, plain and accented texts with the interactive flag and
  // the owner window both ways. The accented remote name shows whether the text went through the
  // ANSI code page.
  const Case cases[] = {
      {L"Z:", L"\\\\server\\share", L"alice", L"secret", false, false},
      {nullptr, L"\\\\server\\share", nullptr, nullptr, true, false},
      {L"Y:", L"\\\\host\\d\u00e9p\u00f4t", L"bob", L"", true, true},
      {L"", L"\\\\host\\x", L"", nullptr, false, true},
  };
  // Not a real window: the fakes only store the value, and it must come out as it went in.
  const HWND owner = reinterpret_cast<HWND>(uintptr_t(0x1234));
  for (const Case& c : cases) {
    for (Twin twin : kTwins) {
      SCOPED_TRACE(testing::Message() << twinName(twin) << " remote " << toAnsi(c.remote)
                                      << " owner " << c.withOwner);
      ScriptedWNetApi api;
      api.script.answer = 1219;  // passed back as it stands
      // The second field says whether the wide functions may be used. It is false for the 8-bit
      // twin too, whose calls must end at the A functions in any case.
      const NetCallContext context{api, twin == Twin::wideOnUnicode};
      const HWND window = c.withOwner ? owner : nullptr;
      uint32_t result;
      if (twin == Twin::narrow) {
        NarrowArgument local(c.local), remote(c.remote), user(c.user), password(c.password);
        result = addNetworkConnection(context, local.get(), remote.get(), user.get(),
                                      password.get(), c.interactive, window);
      } else {
        result = addNetworkConnection(context, c.local, c.remote, c.user, c.password,
                                      c.interactive, window);
      }
      EXPECT_EQ(result, 1219u);
      ASSERT_EQ(api.script.adds.size(), 1u);
      const AddCall& call = api.script.adds[0];
      // The owner window decides between the two functions, since only WNetAddConnection3 can take
      // one.
      EXPECT_EQ(call.entry, entryFor(twin, c.withOwner ? "WNetAddConnection3"
                                                       : "WNetAddConnection2"));
      EXPECT_EQ(call.window, window);
      // Any resource type, every field but the names 0.
      EXPECT_EQ(call.resource.dwScope, 0u);
      EXPECT_EQ(call.resource.dwType, 0u);
      EXPECT_EQ(call.resource.dwDisplayType, 0u);
      EXPECT_EQ(call.resource.dwUsage, 0u);
      EXPECT_FALSE(call.comment.present);
      EXPECT_FALSE(call.provider.present);
      // What reaches the system through the 8-bit side is what the ANSI code
      // page makes of the text.
      auto expected = [&](const wchar_t* text) {
        // Null must stay null on both paths. On the 8-bit path the expectation makes the same
        // round trip through the code page, so a character that page lacks does not count as a
        // failure.
        if (text == nullptr) return Given{};
        return Given{true, twin == Twin::wideOnUnicode ? std::wstring(text)
                                                       : fromAnsi(toAnsi(text))};
      };
      auto same = [](const Given& a, const Given& b) {
        return a.present == b.present && a.text == b.text;
      };
      EXPECT_TRUE(same(call.remote, expected(c.remote)));
      // An empty local name may reach the system as empty or as none: both
      // connect without a device.
      if (c.local != nullptr && *c.local == 0) {
        EXPECT_TRUE(call.local.text.empty());
      } else {
        EXPECT_TRUE(same(call.local, expected(c.local)));
      }
      // An empty password is no password, not the default one.
      EXPECT_TRUE(same(call.password, expected(c.password)));
      EXPECT_TRUE(same(call.user, expected(c.user)));
      EXPECT_EQ(call.flags, c.interactive ? DWORD(CONNECT_INTERACTIVE) : 0u);
    }
  }
}

TEST(AddNetworkConnection, WithoutARemoteNameOrAUsableWrapperNothingIsCalled) {
  for (Twin twin : kTwins) {
    SCOPED_TRACE(twinName(twin));
    ScriptedWNetApi api;
    const NetCallContext context{api, twin == Twin::wideOnUnicode};
    if (twin == Twin::narrow) {
      // The "Z:" literal selects the 8-bit overload, so the plain nullptr arguments after it are
      // not ambiguous.
      EXPECT_EQ(addNetworkConnection(context, "Z:", nullptr, nullptr, nullptr, false, nullptr),
                87u);
      EXPECT_EQ(addNetworkConnection(context, "Z:", "", nullptr, nullptr, false, nullptr), 87u);
    } else {
      EXPECT_EQ(addNetworkConnection(context, L"Z:", nullptr, nullptr, nullptr, false, nullptr),
                87u);
      EXPECT_EQ(addNetworkConnection(context, L"Z:", L"", nullptr, nullptr, false, nullptr),
                87u);
    }
    // Building this wrapper redirects net to its script, so the calls below would be noted there.
    ScriptedWNetApi unusable(false);
    const NetCallContext unusableContext{unusable, twin == Twin::wideOnUnicode};
    if (twin == Twin::narrow) {
      // The arguments are complete this time, so the 87 can only come from the wrapper that is not
      // ok.
      EXPECT_EQ(addNetworkConnection(unusableContext, "Z:", "\\\\s\\x", nullptr, nullptr, false,
                                     nullptr),
                87u);
    } else {
      EXPECT_EQ(addNetworkConnection(unusableContext, L"Z:", L"\\\\s\\x", nullptr, nullptr,
                                     false, nullptr),
                87u);
    }
    EXPECT_TRUE(unusable.script.entries.empty());
  }
}

TEST(CancelNetworkConnection, TheNameAndTheForceFlagReachTheRightEntryPoint) {
  for (Twin twin : kTwins) {
    for (bool force : {false, true}) {
      SCOPED_TRACE(testing::Message() << twinName(twin) << " force " << force);
      ScriptedWNetApi api;
      // A failure is scripted to show that the code is passed back unchanged, together with the
      // arguments that led to it.
      api.script.answer = ERROR_NOT_CONNECTED;
      const NetCallContext context{api, twin == Twin::wideOnUnicode};
      const wchar_t* name = L"\\\\server\\\u00e9t\u00e9";
      const uint32_t result = twin == Twin::narrow
                                  ? cancelNetworkConnection(context, toAnsi(name).c_str(), force)
                                  : cancelNetworkConnection(context, name, force);
      EXPECT_EQ(result, uint32_t(ERROR_NOT_CONNECTED));
      // Compares the whole list of calls: exactly one entry point, with no second try through the
      // other character width.
      ASSERT_EQ(api.script.entries, std::vector<std::string>{entryFor(twin,
                                                                      "WNetCancelConnection2")});
      EXPECT_EQ(api.script.cancelName.text,
                twin == Twin::wideOnUnicode ? std::wstring(name) : fromAnsi(toAnsi(name)));
      EXPECT_EQ(api.script.cancelFlags, 0u);
      EXPECT_EQ(api.script.cancelForce, force ? TRUE : FALSE);
    }
    ScriptedWNetApi api;
    const NetCallContext context{api, twin == Twin::wideOnUnicode};
    if (twin == Twin::narrow) {
      // The cast picks the overload. A bare nullptr would fit the 8-bit and the UTF-16 form
      // equally well and not compile.
      EXPECT_EQ(cancelNetworkConnection(context, static_cast<const char*>(nullptr), true), 87u);
      EXPECT_EQ(cancelNetworkConnection(context, "", true), 87u);
    } else {
      EXPECT_EQ(cancelNetworkConnection(context, static_cast<const wchar_t*>(nullptr), true),
                87u);
      EXPECT_EQ(cancelNetworkConnection(context, L"", true), 87u);
    }
    EXPECT_TRUE(api.script.entries.empty());
  }
}

// getNetworkConnection and getNetworkUser share their rules.
struct QueryForm {
  // The name without its A or W ending, which entryFor adds for each twin.
  const char* stem;
  uint32_t (*narrow)(const NetCallContext&, const char*, char*, uint32_t);
  uint32_t (*wide)(const NetCallContext&, const wchar_t*, wchar_t*, uint32_t);
};
// The same function name appears twice in each row, and the type of the field it initializes
// selects the 8-bit or the UTF-16 overload.
const QueryForm kQueries[] = {
    {"WNetGetConnection", getNetworkConnection, getNetworkConnection},
    {"WNetGetUser", getNetworkUser, getNetworkUser},
};

TEST(NetworkQueries, TheAnswerArrivesInTheCallersBuffer) {
  struct Case {
    std::wstring answer;
    uint32_t capacity;
    uint32_t expected;
    std::wstring expectedText;  // for the UTF-16 twins
  };
  const std::wstring name = L"\\\\fileserver\\m\u00fcnchen";
  // The name has 20 characters. A capacity of 21 holds it with its terminator, and 20 is the case
  // that is one unit short.
  const std::vector<Case> cases = {
      {name, 64, 0, name},
      {name, static_cast<uint32_t>(name.size() + 1), 0, name},
      // One unit short: the system says so, and the text that had to be
      // converted is cut, never left unterminated.
      {name, static_cast<uint32_t>(name.size()), ERROR_MORE_DATA, L""},
      {L"", 8, 0, L""},
  };
  for (const QueryForm& form : kQueries) {
    for (Twin twin : kTwins) {
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << form.stem << " " << twinName(twin) << " capacity "
                                        << c.capacity);
        ScriptedWNetApi api;
        api.script.queryAnswer = c.answer;
        const NetCallContext context{api, twin == Twin::wideOnUnicode};
        const std::wstring device = L"\u00c4:";
        if (twin == Twin::narrow) {
          // One element more than the capacity that is passed on. The '#' in it must survive,
          // which shows that nothing was written past the end the caller stated.
          std::vector<char> buffer(c.capacity + 1, '#');
          const uint32_t result =
              form.narrow(context, toAnsi(device).c_str(), buffer.data(), c.capacity);
          EXPECT_EQ(result, c.expected);
          EXPECT_EQ(api.script.querySize, c.capacity);
          // When the text does not fit, the fake leaves the '#' filling as it is, without a
          // terminator to stop at, so the buffer is read as a string only on success.
          if (result == 0) {
            EXPECT_EQ(std::string(buffer.data()), toAnsi(c.answer));
          }
          EXPECT_EQ(buffer[c.capacity], '#');
        } else {
          std::vector<wchar_t> buffer(c.capacity + 1, L'#');
          const uint32_t result = form.wide(context, device.c_str(), buffer.data(), c.capacity);
          EXPECT_EQ(result, c.expected);
          // On this path the caller's capacity goes straight to the system, and so does the answer
          // about it.
          if (twin == Twin::wideOnUnicode) {
            EXPECT_EQ(api.script.querySize, c.capacity);
          } else {
            // Read through an 8-bit buffer of its own, then converted.
            EXPECT_EQ(api.script.querySize, 512u);
          }
          if (result == 0) {
            EXPECT_EQ(std::wstring(buffer.data()), twin == Twin::wideOnUnicode
                                                       ? c.expectedText
                                                       : fromAnsi(toAnsi(c.expectedText)));
          }
          EXPECT_EQ(buffer[c.capacity], L'#');
          // The fake succeeds here because its text fits into the 512 bytes; the lack of room
          // shows only when the answer is converted for the caller. With capacity 20 the caller
          // gets the first 19 characters and a terminator.
          if (twin == Twin::wideOnAnsi && result == ERROR_MORE_DATA) {
            const std::wstring converted = fromAnsi(toAnsi(c.answer));
            EXPECT_EQ(std::wstring(buffer.data()), converted.substr(0, c.capacity - 1));
          }
        }
        // One call even when the text did not fit: the layer reports ERROR_MORE_DATA and does not
        // ask again with a larger buffer.
        ASSERT_EQ(api.script.entries, std::vector<std::string>{entryFor(twin, form.stem)});
        EXPECT_EQ(api.script.queryName.text,
                  twin == Twin::wideOnUnicode ? device : fromAnsi(toAnsi(device)));
      }
    }
  }
}

TEST(NetworkQueries, FailuresAndMissingArguments) {
  for (const QueryForm& form : kQueries) {
    for (Twin twin : kTwins) {
      SCOPED_TRACE(testing::Message() << form.stem << " " << twinName(twin));
      {
        ScriptedWNetApi api;
        api.script.answer = ERROR_NOT_CONNECTED;
        const NetCallContext context{api, twin == Twin::wideOnUnicode};
        char narrow[16];
        wchar_t wide[16];
        const uint32_t result = twin == Twin::narrow ? form.narrow(context, "Q:", narrow, 16)
                                                     : form.wide(context, L"Q:", wide, 16);
        EXPECT_EQ(result, uint32_t(ERROR_NOT_CONNECTED));
      }
      ScriptedWNetApi api;
      // Built after api, so a call through either wrapper would be recorded in this script. That
      // is why both lists are checked at the end.
      ScriptedWNetApi unusable(false);
      const NetCallContext context{api, twin == Twin::wideOnUnicode};
      const NetCallContext unusableContext{unusable, twin == Twin::wideOnUnicode};
      char narrow[16];
      wchar_t wide[16];
      if (twin == Twin::narrow) {
        // Each line spoils one thing only: name null, name empty, buffer null, capacity 0, wrapper
        // not ok. The calls need no casts, because the function pointers already fix the parameter
        // types.
        EXPECT_EQ(form.narrow(context, nullptr, narrow, 16), 87u);
        EXPECT_EQ(form.narrow(context, "", narrow, 16), 87u);
        EXPECT_EQ(form.narrow(context, "Q:", nullptr, 16), 87u);
        EXPECT_EQ(form.narrow(context, "Q:", narrow, 0), 87u);
        EXPECT_EQ(form.narrow(unusableContext, "Q:", narrow, 16), 87u);
      } else {
        EXPECT_EQ(form.wide(context, nullptr, wide, 16), 87u);
        EXPECT_EQ(form.wide(context, L"", wide, 16), 87u);
        EXPECT_EQ(form.wide(context, L"Q:", nullptr, 16), 87u);
        EXPECT_EQ(form.wide(context, L"Q:", wide, 0), 87u);
        EXPECT_EQ(form.wide(unusableContext, L"Q:", wide, 16), 87u);
      }
      EXPECT_TRUE(api.script.entries.empty());
      EXPECT_TRUE(unusable.script.entries.empty());
    }
  }
}

// --- Enumeration -------------------------------------------------------------------------------

// A resource list as the tests compare it: scope, local and remote name.
struct Found {
  uint32_t scope;
  std::wstring local;
  std::wstring remote;
  // Lets whole result lists be compared, so a test checks order and number along with the content.
  bool operator==(const Found& other) const {
    return scope == other.scope && local == other.local && remote == other.remote;
  }
};

// googletest prints mismatched elements through this operator. It has to stay in the namespace of
// Found to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Found& found) {
  return out << "{" << found.scope << ", " << toAnsi(found.local) << ", "
             << toAnsi(found.remote) << "}";
}

// Runs the twin's enumeration; the records it found in a common form.
uint32_t enumerateWith(Twin twin, const CZWNetApi& api, uint32_t kind, std::vector<Found>* found) {
  const NetCallContext context{api, twin == Twin::wideOnUnicode};
  found->clear();
  if (twin == Twin::narrow) {
    CADynArray<NetworkResourceRecord> list;
    // Starts with a record that must disappear. If the layer appended to the list or left it alone
    // on an error, scope 9 would turn up in the result and break the comparison.
    list.append(NetworkResourceRecord{9, "stale", "stale"});
    const uint32_t result = enumNetworkResources(context, kind, &list);
    for (unsigned i = 0; i < list.getCount(); ++i) {
      const NetworkResourceRecord& record = *list.at(i);
      // The last element must be 0 whatever the length of the name, since fromAnsi below reads up
      // to a terminator.
      EXPECT_EQ(record.localName[kNetworkNameCapacity - 1], 0);
      found->push_back({record.scope, fromAnsi(record.localName), fromAnsi(record.remoteName)});
    }
    return result;
  }
  CADynArray<NetworkResourceRecordW> list;
  list.append(NetworkResourceRecordW{9, L"stale", L"stale"});
  const uint32_t result = enumNetworkResources(context, kind, &list);
  for (unsigned i = 0; i < list.getCount(); ++i) {
    const NetworkResourceRecordW& record = *list.at(i);
    found->push_back({record.scope, record.localName, record.remoteName});
  }
  return result;
}

// The name as the twin's side of the system carries it.
std::wstring through(Twin twin, const std::wstring& text) {
  // Expected names take the same round trip through the code page as the answers, so the tests
  // hold under different ANSI code pages.
  return twin == Twin::wideOnUnicode ? text : fromAnsi(toAnsi(text));
}

// The layer's numbers differ from the system's: kind 2 asks for RESOURCE_CONNECTED, and a record
// of that scope comes back as 2. Scopes without a number of their own, such as RESOURCE_RECENT,
// come back as 0 and are still listed.
TEST(EnumNetworkResources, ScopesAreMappedBothWays) {
  struct Case {
    uint32_t kind;
    DWORD systemScope;
  };
  const Case cases[] = {{1, RESOURCE_REMEMBERED}, {2, RESOURCE_CONNECTED}, {3, RESOURCE_GLOBALNET}};
  for (const Case& c : cases) {
    for (Twin twin : kTwins) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << " " << twinName(twin));
      ScriptedWNetApi api;
      // The records deliberately carry scopes other than the one asked for, which shows that each
      // is mapped by its own field and not by the requested kind.
      api.script.enumerations[L""].batches = {{
          {RESOURCE_CONNECTED, RESOURCETYPE_DISK, RESOURCEUSAGE_CONNECTABLE, L"X:", L"\\\\a\\1"},
          {RESOURCE_GLOBALNET, RESOURCETYPE_DISK, RESOURCEUSAGE_CONNECTABLE, nullptr, L"\\\\a\\2"},
          {RESOURCE_REMEMBERED, RESOURCETYPE_DISK, 0, L"W:", L"\\\\a\\3"},
          {RESOURCE_RECENT, RESOURCETYPE_DISK, RESOURCEUSAGE_CONNECTABLE, L"V:", L"\\\\a\\4"},
          {RESOURCE_CONTEXT, RESOURCETYPE_DISK, RESOURCEUSAGE_CONNECTABLE, L"U:", L"\\\\a\\5"},
      }};
      std::vector<Found> found;
      EXPECT_EQ(enumerateWith(twin, api, c.kind, &found), 0u);
      const std::vector<Found> expected = {
          {2, L"X:", L"\\\\a\\1"}, {3, L"", L"\\\\a\\2"}, {1, L"W:", L"\\\\a\\3"},
          {0, L"V:", L"\\\\a\\4"}, {0, L"U:", L"\\\\a\\5"}};
      EXPECT_EQ(found, expected);
      ASSERT_EQ(api.script.opens.size(), 1u);
      const OpenCall& open = api.script.opens[0];
      EXPECT_EQ(open.wide, twin == Twin::wideOnUnicode);
      EXPECT_EQ(open.scope, c.systemScope);
      EXPECT_EQ(open.type, DWORD(RESOURCETYPE_DISK));
      EXPECT_EQ(open.usage, 0u);
      EXPECT_FALSE(open.container);
      // As many as fit, into the whole 16 KiB.
      EXPECT_EQ(api.script.enumCount, 0xFFFFFFFFu);
      EXPECT_EQ(api.script.enumSize, 16384u);
      // The braces make a list with the single element 1, the first handle fakeOpen gives out, not
      // a list of one zero.
      EXPECT_EQ(api.script.closed, std::vector<size_t>{1});
      // A named variable, because braces do not shield commas from the preprocessor: written
      // inside EXPECT_EQ, the list would fall apart into several macro arguments. The second
      // enumeration call is the one that learns there is nothing more.
      const std::vector<std::string> calls = {entryFor(twin, "WNetOpenEnum"),
                                              entryFor(twin, "WNetEnumResource"),
                                              entryFor(twin, "WNetEnumResource"),
                                              "WNetCloseEnum"};
      EXPECT_EQ(api.script.entries, calls);
    }
  }
}

TEST(EnumNetworkResources, AnUnknownScopeOrAnUnusableWrapperCallsNothing) {
  for (Twin twin : kTwins) {
    // The numbers on both sides of the valid range 1 to 3, and the largest value.
    for (uint32_t kind : {0u, 4u, 5u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " " << twinName(twin));
      ScriptedWNetApi api;
      // A record is ready to be found, so an empty result shows that the kind was refused before
      // any call.
      api.script.enumerations[L""].batches = {
          {{RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, L"X:", L"\\\\a\\1"}}};
      std::vector<Found> found;
      EXPECT_EQ(enumerateWith(twin, api, kind, &found), 87u);
      EXPECT_TRUE(found.empty());
      EXPECT_TRUE(api.script.entries.empty());
    }
    ScriptedWNetApi unusable(false);
    std::vector<Found> found;
    EXPECT_EQ(enumerateWith(twin, unusable, 2, &found), 87u);
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(unusable.script.entries.empty());
  }
  ScriptedWNetApi api;
  const NetCallContext context{api, true};
  // The casts choose between the two list types, which a bare nullptr would leave open.
  EXPECT_EQ(enumNetworkResources(context, 2, static_cast<CADynArray<NetworkResourceRecord>*>(
                                                 nullptr)),
            87u);
  EXPECT_EQ(enumNetworkResources(context, 2, static_cast<CADynArray<NetworkResourceRecordW>*>(
                                                 nullptr)),
            87u);
  EXPECT_TRUE(api.script.entries.empty());
}

TEST(EnumNetworkResources, OnlyDiskResourcesAreKeptAndNamesConvertedOrCut) {
  // This makes 309 characters, more than a record's name field can hold.
  const std::wstring longName = L"\\\\server\\" + std::wstring(300, L'n');
  const std::wstring accented = L"\\\\caf\u00e9\\r\u00e9sum\u00e9";
  for (Twin twin : kTwins) {
    SCOPED_TRACE(twinName(twin));
    ScriptedWNetApi api;
    // Two batches, so the walk has to go on after the first. The printer and the RESOURCETYPE_ANY
    // record are connectable and have local names like the others; only their type keeps them out.
    api.script.enumerations[L""].batches = {
        {
            {RESOURCE_CONNECTED, RESOURCETYPE_PRINT, RESOURCEUSAGE_CONNECTABLE, L"LPT1:",
             L"\\\\a\\printer"},
            {RESOURCE_CONNECTED, RESOURCETYPE_DISK, RESOURCEUSAGE_CONNECTABLE, L"X:",
             accented.c_str()},
            {RESOURCE_CONNECTED, RESOURCETYPE_ANY, RESOURCEUSAGE_CONNECTABLE, L"Y:", L"\\\\a\\any"},
        },
        {
            {RESOURCE_CONNECTED, RESOURCETYPE_DISK, RESOURCEUSAGE_CONNECTABLE, L"Z:",
             longName.c_str()},
        },
    };
    std::vector<Found> found;
    EXPECT_EQ(enumerateWith(twin, api, 2, &found), 0u);
    // 255 characters remain of the long name, which leaves room for the terminator.
    const std::vector<Found> expected = {
        {2, L"X:", through(twin, accented)},
        {2, L"Z:", through(twin, longName).substr(0, 255)},
    };
    EXPECT_EQ(found, expected);
  }
}

TEST(EnumNetworkResources, ContainersAreWalkedDownToSixteenLevels) {
  for (Twin twin : kTwins) {
    SCOPED_TRACE(twinName(twin));
    ScriptedWNetApi api;
    const DWORD container = RESOURCEUSAGE_CONTAINER;
    auto& enums = api.script.enumerations;
    // The container comes before the share on purpose, so the order of the results shows whether
    // the walk goes down at once or finishes the level first.
    enums[L""].batches = {{
        {RESOURCE_GLOBALNET, RESOURCETYPE_ANY, container, nullptr, L"Microsoft Windows Network"},
        {RESOURCE_GLOBALNET, RESOURCETYPE_DISK, RESOURCEUSAGE_CONNECTABLE, nullptr,
         L"\\\\top\\share"},
    }};
    enums[L"Microsoft Windows Network"].batches = {{
        {RESOURCE_GLOBALNET, RESOURCETYPE_ANY, container, nullptr, L"WORKGROUP"},
        {RESOURCE_GLOBALNET, RESOURCETYPE_ANY, container, nullptr, L"LOCKED"},
    }};
    // A domain that cannot be walked is passed over.
    enums[L"LOCKED"].openAnswer = ERROR_ACCESS_DENIED;
    // This record is both a disk resource and a container. It is walked but not listed itself, as
    // the expected result shows.
    enums[L"WORKGROUP"].batches = {{
        {RESOURCE_GLOBALNET, RESOURCETYPE_DISK, container, nullptr, L"\\\\server"},
    }};
    enums[L"\\\\server"].batches = {{
        {RESOURCE_GLOBALNET, RESOURCETYPE_DISK, RESOURCEUSAGE_CONNECTABLE, nullptr,
         L"\\\\server\\data"},
        {RESOURCE_GLOBALNET, RESOURCETYPE_PRINT, RESOURCEUSAGE_CONNECTABLE, nullptr,
         L"\\\\server\\printer"},
        {RESOURCE_GLOBALNET, RESOURCETYPE_DISK, RESOURCEUSAGE_CONNECTABLE, nullptr,
         L"\\\\server\\backup"},
    }};
    std::vector<Found> found;
    EXPECT_EQ(enumerateWith(twin, api, 3, &found), 0u);
    // Depth first: the shares of the server come before the top share, although that one is only
    // one level deep. The printer next to them is dropped as at the top.
    const std::vector<Found> expected = {
        {3, L"", L"\\\\server\\data"},
        {3, L"", L"\\\\server\\backup"},
        {3, L"", L"\\\\top\\share"}};
    EXPECT_EQ(found, expected);
    // LOCKED comes last because everything below WORKGROUP, listed ahead of it, is walked first.
    // It counts as an open although it was refused, so there are five opens and four closes.
    const std::vector<std::wstring> walked = {L"", L"Microsoft Windows Network", L"WORKGROUP",
                                              L"\\\\server", L"LOCKED"};
    ASSERT_EQ(api.script.opens.size(), walked.size());
    for (size_t i = 0; i < walked.size(); ++i) {
      const OpenCall& open = api.script.opens[i];
      EXPECT_EQ(open.containerRemote, walked[i]) << i;
      EXPECT_EQ(open.container, i > 0) << i;
      EXPECT_EQ(open.scope, DWORD(RESOURCE_GLOBALNET)) << i;
      EXPECT_EQ(open.type, DWORD(RESOURCETYPE_DISK)) << i;
      EXPECT_EQ(open.usage, 0u) << i;
      if (i > 0) {
        EXPECT_TRUE(open.containerUsage & RESOURCEUSAGE_CONTAINER) << i;
      }
    }
    // Every enumeration that was opened is closed; the refused one was not
    // opened.
    EXPECT_EQ(api.script.closed.size(), 4u);
  }
}

TEST(EnumNetworkResources, AContainerThatHoldsItselfEndsAfterSixteenLevels) {
  for (Twin twin : kTwins) {
    SCOPED_TRACE(twinName(twin));
    ScriptedWNetApi api;
    // The top holds nothing but the container, which is why 17 enumerations find only 16 shares.
    api.script.enumerations[L""].batches = {
        {{RESOURCE_GLOBALNET, RESOURCETYPE_ANY, RESOURCEUSAGE_CONTAINER, nullptr, L"LOOP"}}};
    // The container comes before the share, so the walk goes down to the limit first and collects
    // the shares on its way back. At the deepest level the container is passed over and the share
    // there is still listed.
    api.script.enumerations[L"LOOP"].batches = {{
        {RESOURCE_GLOBALNET, RESOURCETYPE_ANY, RESOURCEUSAGE_CONTAINER, nullptr, L"LOOP"},
        {RESOURCE_GLOBALNET, RESOURCETYPE_DISK, RESOURCEUSAGE_CONNECTABLE, nullptr,
         L"\\\\loop\\share"},
    }};
    std::vector<Found> found;
    EXPECT_EQ(enumerateWith(twin, api, 3, &found), 0u);
    // The top and sixteen levels below it, each finding the share once.
    EXPECT_EQ(api.script.opens.size(), 17u);
    EXPECT_EQ(found.size(), 16u);
    for (const Found& each : found) EXPECT_EQ(each.remote, L"\\\\loop\\share");
    EXPECT_EQ(api.script.closed.size(), 17u);
  }
}

TEST(EnumNetworkResources, TheFirstStoppingAnswerDecides) {
  struct Case {
    const char* what;
    DWORD openAnswer;
    bool nullHandle;
    DWORD endAnswer;
    uint32_t expected;
    size_t records;
    bool closes;
  };
  // The records found before an error are kept along with the error code. A null handle counts as
  // a failure although the open reported success, and nothing is closed in the two cases that
  // never got a handle.
  const Case cases[] = {
      {"the end", 0, false, ERROR_NO_MORE_ITEMS, 0, 2, true},
      {"an error after the first batch", 0, false, ERROR_EXTENDED_ERROR, ERROR_EXTENDED_ERROR, 2,
       true},
      {"no network", ERROR_NO_NETWORK, false, 0, ERROR_NO_NETWORK, 0, false},
      {"a null handle", 0, true, 0, 87, 0, false},
  };
  for (const Case& c : cases) {
    for (Twin twin : kTwins) {
      SCOPED_TRACE(testing::Message() << c.what << " " << twinName(twin));
      ScriptedWNetApi api;
      FakeEnumeration& top = api.script.enumerations[L""];
      top.openAnswer = c.openAnswer;
      top.nullHandle = c.nullHandle;
      top.endAnswer = c.endAnswer;
      top.batches = {{{RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, L"X:", L"\\\\a\\1"}},
                     {{RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, L"Y:", L"\\\\a\\2"}}};
      std::vector<Found> found;
      EXPECT_EQ(enumerateWith(twin, api, 2, &found), c.expected);
      EXPECT_EQ(found.size(), c.records);
      EXPECT_EQ(api.script.closed.size(), c.closes ? 1u : 0u);
    }
  }
}

TEST(EnumNetworkResources, ASuccessWithNothingEndsTheWalk) {
  ScriptedWNetApi api;
  FakeEnumeration& top = api.script.enumerations[L""];
  top.batches = {{{RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, L"X:", L"\\\\a\\1"}}};
  // Empty batches for ever: the walk must not wait for an end that never comes.
  for (int i = 0; i < 1000; ++i) top.batches.push_back({});
  std::vector<Found> found;
  // Stopping on an empty success counts as a normal end: the result is 0 and the record already
  // found stays.
  EXPECT_EQ(enumerateWith(Twin::wideOnUnicode, api, 2, &found), 0u);
  EXPECT_EQ(found.size(), 1u);
  EXPECT_EQ(api.script.closed.size(), 1u);
  EXPECT_LT(api.script.entries.size(), 10u);
}

// Fills the whole enumeration buffer with records whose texts lie wherever
// a test wants: inside, outside, or running past the end.
constexpr size_t kNoText = SIZE_MAX;
struct RawRecord {
  size_t slot;
  size_t localOffset;   // from the buffer's start; kNoText: none
  size_t remoteOffset;  // kNoText: a text outside the buffer
};
struct RawEnumeration {
  // What the system claims to have written, which may be more than there are records.
  DWORD count;
  std::vector<uint8_t> bytes;  // copied to the start of the buffer
  std::vector<RawRecord> records;
  // Makes the next call report the end, so the prepared buffer is handed out just once.
  bool done = false;
};
// Set around a single call only. rawOpen and rawEnum replace two of the fakes, while the others
// still work through net.
RawEnumeration* raw = nullptr;
const wchar_t kOutsideText[] = L"\\\\outside\\x";

DWORD WINAPI rawOpen(DWORD, DWORD, DWORD, LPNETRESOURCEW, LPHANDLE handle) {
  *handle = reinterpret_cast<HANDLE>(uintptr_t(1));
  return 0;
}
DWORD WINAPI rawEnum(HANDLE, LPDWORD count, LPVOID buffer, LPDWORD size) {
  if (raw->done) return ERROR_NO_MORE_ITEMS;
  raw->done = true;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  // This has to come first: it covers the whole buffer, and copying it later would wipe out the
  // records placed below.
  memcpy(bytes, raw->bytes.data(), std::min<size_t>(raw->bytes.size(), *size));
  NETRESOURCEW* placed = static_cast<NETRESOURCEW*>(buffer);
  for (const RawRecord& record : raw->records) {
    placed[record.slot].dwScope = RESOURCE_CONNECTED;
    placed[record.slot].dwType = RESOURCETYPE_DISK;
    placed[record.slot].dwUsage = RESOURCEUSAGE_CONNECTABLE;
    placed[record.slot].lpLocalName =
        record.localOffset == kNoText ? nullptr
                                      : reinterpret_cast<wchar_t*>(bytes + record.localOffset);
    placed[record.slot].lpRemoteName =
        record.remoteOffset == kNoText ? const_cast<wchar_t*>(kOutsideText)
                                       : reinterpret_cast<wchar_t*>(bytes + record.remoteOffset);
  }
  *count = raw->count;
  return 0;
}

TEST(EnumNetworkResources, RecordsAndNamesOutsideTheBufferAreNotRead) {
  ScriptedWNetApi api;
  api.WNetOpenEnumW = rawOpen;
  api.WNetEnumResourceW = rawEnum;
  // In a 64-bit build a record takes 48 bytes, which gives 341 slots and leaves 16 bytes over; in
  // a 32-bit build it takes 32, which gives 512 slots.
  const size_t slots = 16384 / sizeof(NETRESOURCEW);
  // The system counts 100 records more than the buffer holds.
  RawEnumeration enumeration{static_cast<DWORD>(slots + 100), std::vector<uint8_t>(16384, 0),
                             {}};
  // The texts live in the last slot, and one runs to the buffer's end
  // without its terminator.
  const size_t localAt = (slots - 1) * sizeof(NETRESOURCEW);
  // Clear of the text before it: "Q:" with its terminator takes 6 bytes.
  const size_t remoteAt = localAt + 8;
  // Room for exactly three characters, so "abc" fills the buffer to its last byte and a search for
  // the terminator would run out of it.
  const size_t unterminatedAt = 16384 - 6;
  memcpy(&enumeration.bytes[localAt], L"Q:", 6);
  memcpy(&enumeration.bytes[remoteAt], L"\\\\in\\a", 14);
  memcpy(&enumeration.bytes[unterminatedAt], L"abc", 6);
  // Slot 0 is sound. Slot 1 has its remote name outside the buffer, slot 2 has a remote name
  // without an end, and slot 3 has a local name without an end. One bad name is enough to drop a
  // record.
  enumeration.records.push_back({0, localAt, remoteAt});
  enumeration.records.push_back({1, localAt, kNoText});
  enumeration.records.push_back({2, localAt, unterminatedAt});
  enumeration.records.push_back({3, unterminatedAt, remoteAt});
  // Stops before the last slot, since a record written there would destroy the texts. Read as a
  // record, that slot has dwType 0, from the terminator of "Q:" and the zero bytes after it, so it
  // is not a disk resource.
  for (size_t i = 4; i + 1 < slots; ++i) enumeration.records.push_back({i, kNoText, remoteAt});
  raw = &enumeration;
  CADynArray<NetworkResourceRecordW> list;
  EXPECT_EQ(enumNetworkResources(NetCallContext{api, true}, 2, &list), 0u);
  raw = nullptr;
  // Slot 0 and slots 4 to the last but one; slots 1 to 3 name texts outside
  // the buffer, the last slot holds texts, and what is counted beyond the
  // buffer is never looked at.
  ASSERT_EQ(list.getCount(), 1u + (slots - 5));
  EXPECT_EQ(std::wstring(list.at(0)->localName), L"Q:");
  EXPECT_EQ(std::wstring(list.at(0)->remoteName), L"\\\\in\\a");
  // A null local name is no reason to drop a record; it arrives as an empty text.
  for (unsigned i = 1; i < list.getCount(); ++i) {
    EXPECT_EQ(std::wstring(list.at(i)->localName), L"");
    EXPECT_EQ(std::wstring(list.at(i)->remoteName), L"\\\\in\\a");
  }
}

TEST(EnumNetworkResources, NoMemoryForTheBufferGives8WithoutAsking) {
  for (Twin twin : kTwins) {
    SCOPED_TRACE(twinName(twin));
    ScriptedWNetApi api;
    api.script.enumerations[L""].batches = {
        {{RESOURCE_CONNECTED, RESOURCETYPE_DISK, 0, L"X:", L"\\\\a\\1"}}};
    // Reserved before the faults begin, so noting a call would not have to enlarge the vector
    // while memory is short.
    api.script.entries.reserve(16);
    uint32_t result = 0;
    const NetCallContext context{api, twin == Twin::wideOnUnicode};
    CADynArray<NetworkResourceRecord> narrow;
    CADynArray<NetworkResourceRecordW> wide;
    failing_heap::HeapFaults faults;
    // The enumeration buffer of 16384 bytes lies above this limit, while the small allocations of
    // the test's own recording stay below it.
    faults.failAbove = 8192;
    failing_heap::underHeap(faults, [&] {
      result = twin == Twin::narrow ? enumNetworkResources(context, 2, &narrow)
                                    : enumNetworkResources(context, 2, &wide);
    });
    // Checked after the faulty stretch, so that googletest can allocate freely if it has to report
    // something.
    EXPECT_EQ(result, 8u);
    EXPECT_TRUE(api.script.entries.empty());
  }
}

// --- Use state -----------------------------------------------------------------------------

struct UseScript {
  int calls = 0;
  // Starts as true because the tests expect a null server; without a call the check would fail and
  // not pass by chance.
  bool serverGiven = true;
  std::wstring name;
  DWORD level = 0;
  DWORD answer = 0;
  bool giveBuffer = true;
  DWORD status = 0;
  std::vector<void*> freed;
  // The answer lives in the script itself, so its address is known and a test can tell whether
  // exactly this pointer was handed back to be freed.
  USE_INFO_1 info = {};
};
UseScript* useScript = nullptr;

// Fills in the status and hands out the buffer whatever the answer is, so a test can pair an error
// code with a buffer that looks valid.
DWORD WINAPI fakeNetUseGetInfo(LPCWSTR server, LPCWSTR name, DWORD level, LPBYTE* buffer) {
  ++useScript->calls;
  useScript->serverGiven = server != nullptr;
  useScript->name = name ? name : L"<null>";
  useScript->level = level;
  useScript->info.ui1_status = useScript->status;
  *buffer = useScript->giveBuffer ? reinterpret_cast<LPBYTE>(&useScript->info) : nullptr;
  return useScript->answer;
}
DWORD WINAPI fakeNetApiBufferFree(LPVOID buffer) {
  useScript->freed.push_back(buffer);
  return 0;
}

// The NetUse counterpart of ScriptedWNetApi, with the same rule: the wrapper built last receives
// the calls, and none may follow its end.
class ScriptedNetUseApi : public CZNetUseApi {
 public:
  explicit ScriptedNetUseApi(bool usable = true) {
    NetUseGetInfo = fakeNetUseGetInfo;
    NetApiBufferFree = fakeNetApiBufferFree;
    ok = usable;
    useScript = &script;
  }
  ~ScriptedNetUseApi() override { useScript = nullptr; }
  UseScript script;
};

TEST(NetworkUseState, StatusesMapToStates) {
  struct Case {
    DWORD status;
    NetUseState state;
  };
  // USE_CONN and USE_RECONN share a state. USE_NETERR and the numbers past the last known status,
  // 6 and 0xFFFFFFFF, come out as unknown.
  const Case cases[] = {
      {USE_OK, kNetUseConnected},         {USE_PAUSED, kNetUsePaused},
      {USE_SESSLOST, kNetUseSessionLost}, {USE_NETERR, kNetUseUnknown},
      {USE_CONN, kNetUseConnecting},      {USE_RECONN, kNetUseConnecting},
      {6, kNetUseUnknown},                {0xFFFFFFFF, kNetUseUnknown},
  };
  // Values as lmuse.h gives them.
  static_assert(USE_OK == 0 && USE_PAUSED == 1 && USE_SESSLOST == 2 && USE_NETERR == 3 &&
                USE_CONN == 4 && USE_RECONN == 5);
  const std::wstring name = L"\\\\server\\\u00e9t\u00e9";
  for (const Case& c : cases) {
    for (bool narrow : {false, true}) {
      SCOPED_TRACE(testing::Message() << "status " << c.status << (narrow ? " 8-bit" : ""));
      ScriptedNetUseApi api;
      api.script.status = c.status;
      // The name reaches the system as UTF-16 either way, because the fake takes nothing else. The
      // 8-bit form has to be converted first, which the name check below accounts for.
      const NetUseState state = narrow ? getNetworkUseState(api, true, toAnsi(name).c_str())
                                       : getNetworkUseState(api, true, name.c_str());
      EXPECT_EQ(state, c.state);
      EXPECT_EQ(api.script.calls, 1);
      EXPECT_FALSE(api.script.serverGiven);
      EXPECT_EQ(api.script.level, 1u);
      EXPECT_EQ(api.script.name, narrow ? fromAnsi(toAnsi(name)) : name);
      // Freed exactly once, with the very pointer that the query handed out.
      EXPECT_EQ(api.script.freed, std::vector<void*>{&api.script.info});
    }
  }
}

TEST(NetworkUseState, FailuresGiveUnknown) {
  {
    // A failing call that still hands out an answer: it is freed, not read.
    ScriptedNetUseApi api;
    api.script.answer = 2250;  // NERR_UseNotFound
    // Were the buffer read despite the error, the state would be connected, so this value makes
    // such a mistake visible.
    api.script.status = USE_OK;
    EXPECT_EQ(getNetworkUseState(api, true, L"Q:"), kNetUseUnknown);
    EXPECT_EQ(api.script.freed.size(), 1u);
  }
  {
    ScriptedNetUseApi api;
    api.script.answer = 2250;
    api.script.giveBuffer = false;
    EXPECT_EQ(getNetworkUseState(api, true, L"Q:"), kNetUseUnknown);
    EXPECT_TRUE(api.script.freed.empty());
  }
  ScriptedNetUseApi api;
  api.script.status = USE_OK;
  // The second argument false, an empty name and a null name each give unknown without a call, in
  // both character widths, as the count of 0 below confirms.
  EXPECT_EQ(getNetworkUseState(api, false, L"Q:"), kNetUseUnknown);
  EXPECT_EQ(getNetworkUseState(api, true, L""), kNetUseUnknown);
  EXPECT_EQ(getNetworkUseState(api, true, static_cast<const wchar_t*>(nullptr)), kNetUseUnknown);
  EXPECT_EQ(getNetworkUseState(api, true, ""), kNetUseUnknown);
  EXPECT_EQ(getNetworkUseState(api, true, static_cast<const char*>(nullptr)), kNetUseUnknown);
  EXPECT_EQ(getNetworkUseState(api, false, "Q:"), kNetUseUnknown);
  EXPECT_EQ(api.script.calls, 0);
  // Comes after the count of api has been checked, because from here on useScript belongs to this
  // wrapper.
  ScriptedNetUseApi unusable(false);
  unusable.script.status = USE_OK;
  EXPECT_EQ(getNetworkUseState(unusable, true, L"Q:"), kNetUseUnknown);
  EXPECT_EQ(unusable.script.calls, 0);
}

// --- The system's own answers -----------------------------------------------------------------

TEST(NetworkOnThisSystem, TheWrappersBind) {
  EXPECT_TRUE(getWNetApi().isOk());
  EXPECT_TRUE(getNetUseApi().isOk());
}

// Wine exports wine_get_version from its ntdll and Windows does not. GetModuleHandleA takes no
// reference, so there is nothing to release.
bool isWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(NetworkOnThisSystem, APrefixWithoutNetworkDrivesListsNone) {
  // Wine has no network provider: it says there is no network at all.
  const uint32_t expected = isWine() ? ERROR_NO_NETWORK : 0;
  CADynArray<NetworkResourceRecordW> wide;
  CADynArray<NetworkResourceRecord> narrow;
  // The overloads without a context are used from here on, so these tests run through the real
  // functions.
  EXPECT_EQ(enumNetworkResources(2, &wide), expected);
  EXPECT_EQ(enumNetworkResources(2, &narrow), expected);
  if (isWine()) {
    EXPECT_EQ(wide.getCount(), 0u);
    EXPECT_EQ(narrow.getCount(), 0u);
  }
  // On Windows the machine may have network drives, so their number is left open and only the
  // scope of each record is checked.
  for (unsigned i = 0; i < wide.getCount(); ++i) EXPECT_EQ(wide.at(i)->scope, 2u);
  EXPECT_EQ(enumNetworkResources(4, &wide), 87u);
}

TEST(NetworkOnThisSystem, ALocalDriveHasNoConnection) {
  wchar_t wide[64];
  char narrow[64];
  // Relies on C: being a local drive on the machine that runs the test. The query must say so with
  // ERROR_NOT_CONNECTED, while the use state has no error code and can only answer unknown.
  EXPECT_EQ(getNetworkConnection(L"C:", wide, 64), uint32_t(ERROR_NOT_CONNECTED));
  EXPECT_EQ(getNetworkConnection("C:", narrow, 64), uint32_t(ERROR_NOT_CONNECTED));
  EXPECT_EQ(getNetworkUseState(L"C:"), kNetUseUnknown);
  EXPECT_EQ(getNetworkUseState("C:"), kNetUseUnknown);
}

TEST(NetworkOnThisSystem, WineAnswersWithTheLoggedOnUser) {
  if (!isWine()) GTEST_SKIP() << "Windows answers only for a connected name";
  wchar_t expected[256];
  // Counts characters, including the terminator. GetUserNameW overwrites it with the length used,
  // and it is not read again here.
  DWORD size = 256;
  ASSERT_TRUE(GetUserNameW(expected, &size));
  wchar_t wide[256];
  char narrow[256];
  ASSERT_EQ(getNetworkUser(L"Q:", wide, 256), 0u);
  EXPECT_EQ(std::wstring(wide), std::wstring(expected));
  ASSERT_EQ(getNetworkUser("Q:", narrow, 256), 0u);
  EXPECT_EQ(std::string(narrow), toAnsi(expected));
  // Too small for the name: the system's own answer is passed on (Wine's
  // is ERROR_INSUFFICIENT_BUFFER where Windows documents ERROR_MORE_DATA).
  EXPECT_EQ(getNetworkUser(L"Q:", wide, 1), uint32_t(ERROR_INSUFFICIENT_BUFFER));
  // Without a network provider the cancel fails too, and the code must come through unchanged.
  EXPECT_EQ(cancelNetworkConnection(L"Q:", false), uint32_t(ERROR_NO_NETWORK));
}

}  // namespace
