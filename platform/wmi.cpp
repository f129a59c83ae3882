/*
 * Reads and changes WMI data through reference-counted wrappers. A connection finds objects by
 * path or query, and the enumerators and objects it hands out hold a smart pointer to it, so it
 * outlives them. Property values travel in a VARIANT that is cleared at the end of its scope, and
 * are copied or converted on the way to the caller. Wrappers remember the thread that created
 * them, and their calls into WMI are refused on another. Objects can also build a method's input
 * parameters and run the method, with the outputs coming back as a further object.
 */
#include "platform/wmi.h"

#include <oleauto.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "base/format.h"
#include "base/textconv.h"
#include "platform/cominit.h"
#include "platform/file_internal.h"

namespace {

// A heap UTF-16 copy of 8-bit text in the ANSI code page; null for a null
// text or when the conversion or the heap fails.
wchar_t* wideCopy(const char* text) {
  if (!text) return nullptr;
  // An empty text gets its own one-unit block, so null keeps meaning a missing text or a failure.
  if (!*text) return static_cast<wchar_t*>(calloc(1, sizeof(wchar_t)));
  return textToWideAlloc(text, -1, textConvAnsi, nullptr, 0, -1);
}

// A heap copy of length UTF-16 units in the ANSI code page, NUL-terminated.
char* ansiCopy(const wchar_t* text, unsigned length) {
  // A null BSTR stands for an empty string, so it gives an allocated empty text; null is left to
  // mean failure.
  if (!text || length == 0) return static_cast<char*>(calloc(1, 1));
  return wideToTextAlloc(text, int32_t(length), textConvAnsi, nullptr, 0, -1);
}

// Copies by length and adds the NUL itself, so NULs inside the text are kept. The text may be null
// only with a length of 0; the result is null when the heap fails.
wchar_t* wideDuplicate(const wchar_t* text, unsigned length) {
  wchar_t* copy = static_cast<wchar_t*>(malloc((size_t(length) + 1) * sizeof(wchar_t)));
  if (!copy) return nullptr;
  if (length) memcpy(copy, text, size_t(length) * sizeof(wchar_t));
  copy[length] = 0;
  return copy;
}

// Owns a heap text.
template <class CharT>
class HeapText {
 public:
  explicit HeapText(CharT* text) : text_(text) {}
  // Releases with free, so the text must come from malloc or calloc, or from a converter whose
  // result is freed that way.
  ~HeapText() { free(text_); }
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;
  // Lends the pointer; it must not be freed or kept beyond this object.
  CharT* get() const { return text_; }

 private:
  CharT* text_;
};

// Owns a BSTR.
class Bstr {
 public:
  // The BSTR is null both for a null text and for a failed allocation. Callers test get() once and
  // report out of memory for either, which also covers a failed conversion before it.
  explicit Bstr(const wchar_t* text) : text_(text ? SysAllocString(text) : nullptr) {}
  // SysFreeString accepts null, so no check is needed.
  ~Bstr() { SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return text_; }

 private:
  BSTR text_;
};

// Owns one reference to a COM object.
template <class T>
class ComRef {
 public:
  ComRef() : object_(nullptr) {}
  ~ComRef() {
    if (object_) object_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  // For passing to a call that fills in a new reference. Use it on an empty ComRef only, as a
  // reference already held would be overwritten without a Release.
  T** out() { return &object_; }
  // Lends the pointer without adding a reference; whoever keeps it must call AddRef, as the
  // wrapper constructors do.
  T* get() const { return object_; }

 private:
  T* object_;
};

// Clears a VARIANT at the end of its scope.
class VariantHolder {
 public:
  // VariantClear reads the type field, so the value has to be initialised even if nothing is ever
  // stored in it.
  VariantHolder() { VariantInit(&value_); }
  // Frees whatever the type says is inside: a BSTR, an array with its elements, or an interface
  // reference. Anything taken out for longer use needs its own copy or reference.
  ~VariantHolder() { VariantClear(&value_); }
  VariantHolder(const VariantHolder&) = delete;
  VariantHolder& operator=(const VariantHolder&) = delete;
  VARIANT& get() { return value_; }

 private:
  VARIANT value_;
};

// Guards the COM pointers, which are used only on the thread recorded when their wrapper was made.
bool onThread(DWORD owner) { return GetCurrentThreadId() == owner; }

bool hasName(const char* name) { return name && *name; }

// The value of type V stored at data (which need not be aligned), widened.
template <class V>
int64_t loadAs(const void* data) {
  V v;
  // memcpy avoids a misaligned read and an access through a pointer of the wrong type.
  memcpy(&v, data, sizeof v);
  return int64_t(v);
}

// The value of one boolean or integer stored at data as type. A boolean is
// 1 or 0, or with keepBooleanBits its 16-bit value (-1 for true).
bool integerAt(VARTYPE type, const void* data, bool keepBooleanBits, int64_t& value) {
  switch (type) {
    case VT_I1: value = loadAs<int8_t>(data); return true;
    case VT_I2: value = loadAs<int16_t>(data); return true;
    case VT_I4: value = loadAs<int32_t>(data); return true;
    case VT_I8: value = loadAs<int64_t>(data); return true;
    case VT_UI1: value = loadAs<uint8_t>(data); return true;
    case VT_UI2: value = loadAs<uint16_t>(data); return true;
    case VT_UI4: value = loadAs<uint32_t>(data); return true;
    // Kept as its bit pattern: the narrowing conversion to the target cuts it.
    case VT_UI8: value = loadAs<uint64_t>(data); return true;
    case VT_BOOL: {
      int64_t bits = loadAs<int16_t>(data);
      // Without keepBooleanBits, only the exact VARIANT_TRUE (all 16 bits set) becomes 1; any
      // other pattern becomes 0.
      value = keepBooleanBits ? bits : (bits == VARIANT_TRUE ? 1 : 0);
      return true;
    }
    // Texts, floating-point numbers, nulls and arrays are refused, and value is left unset.
    default:
      return false;
  }
}

// The array of value when it holds elements of elementType (VT_EMPTY: any
// type), with the bounds of its first dimension; an array without a block
// is empty. False when value is no such array.
bool arrayOf(const VARIANT& value, VARTYPE elementType, SAFEARRAY*& array, LONG& lower,
             LONG& upper) {
  VARTYPE type = V_VT(&value);
  // By-reference arrays are refused because their field holds a pointer to the array pointer, not
  // the array itself.
  if (!(type & VT_ARRAY) || (type & VT_BYREF)) return false;
  if (elementType != VT_EMPTY && (type & VT_TYPEMASK) != elementType) return false;
  // The array is lent; it still belongs to value and goes away when that is cleared.
  array = V_ARRAY(&value);
  // Bounds of 0 and -1 make a loop from lower to upper run zero times, which is how callers see an
  // empty array.
  lower = 0;
  upper = -1;
  if (!array) return true;
  if (SafeArrayGetDim(array) < 1) return true;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(array, 1, &upper))) {
    return false;
  }
  return true;
}

// Element i of the first dimension; every other dimension at its lower
// bound. out must have room for the element type.
HRESULT elementOf(SAFEARRAY* array, LONG i, void* out) {
  UINT dims = SafeArrayGetDim(array);
  // SafeArrayGetElement copies: a BSTR is duplicated and an interface gets a further reference, so
  // the caller must free or release what arrives in out.
  if (dims == 1) return SafeArrayGetElement(array, &i, out);
  // Keeps the loop below inside the fixed index list.
  if (dims > 32) return E_INVALIDARG;
  LONG indices[32];
  // The first dimension is the last index of the list.
  for (UINT d = 0; d + 1 < dims; ++d) {
    // SafeArrayGetLBound numbers dimensions from the left, while the index list starts with the
    // rightmost. With three dimensions, indices[0] belongs to dimension 3, indices[1] to dimension
    // 2, and indices[2] takes i.
    if (FAILED(SafeArrayGetLBound(array, dims - d, &indices[d]))) return E_INVALIDARG;
  }
  indices[dims - 1] = i;
  return SafeArrayGetElement(array, indices, out);
}

// Lets the string templates below pick ANSI or UTF-16 output by character type alone. The result
// is a heap text to be released with free, or null on failure.
template <class CharT>
CharT* textCopy(const wchar_t* text, unsigned length);
template <>
char* textCopy<char>(const wchar_t* text, unsigned length) {
  return ansiCopy(text, length);
}
template <>
wchar_t* textCopy<wchar_t>(const wchar_t* text, unsigned length) {
  // A null BSTR is turned into an empty text with length 0, matching what ansiCopy does.
  return wideDuplicate(text ? text : L"", text ? length : 0);
}

// Copies length units of text into buffer, cut to size units with the NUL.
template <class CharT>
void copyCut(CharT* buffer, size_t size, const CharT* text, size_t length) {
  // size counts units including the NUL and must be at least 1, because size - 1 would wrap at 0.
  // A five-unit text in a buffer of size 4 keeps three units and the NUL.
  if (length > size - 1) length = size - 1;
  memcpy(buffer, text, length * sizeof(CharT));
  buffer[length] = 0;
}

// Overloads for the templates. Both stop at the first NUL, so a text with a NUL inside is copied
// only up to it.
size_t unitsOf(const char* text) { return strlen(text); }
size_t unitsOf(const wchar_t* text) { return wcslen(text); }

// What a BSTR for text needs: an 8-bit text is converted first.
class WideArgument {
 public:
  // The converted copy is owned here and freed with this object; it is null when the conversion
  // failed.
  explicit WideArgument(const char* text) : copy_(wideCopy(text)), text_(copy_) {}
  // A wide text is only borrowed, so it has to outlive this object. The null copy_ leaves the
  // destructor nothing to free.
  explicit WideArgument(const wchar_t* text) : copy_(nullptr), text_(text) {}
  ~WideArgument() { free(copy_); }
  WideArgument(const WideArgument&) = delete;
  WideArgument& operator=(const WideArgument&) = delete;
  const wchar_t* get() const { return text_; }

 private:
  // Must be declared before text_, because members are initialised in declaration order and the
  // 8-bit constructor sets text_ from copy_.
  wchar_t* copy_;
  const wchar_t* text_;
};

}  // namespace

// Splits off the array flag, maps the element type and puts the flag back: VT_ARRAY | VT_UI1 gives
// kWmiUnsigned8 | kWmiArrayFlag.
uint32_t wmiKindOfVarType(VARTYPE type) {
  uint32_t array = (type & VT_ARRAY) ? kWmiArrayFlag : 0;
  uint32_t kind;
  // Only VT_ARRAY is removed. A by-reference type keeps its extra bit, matches no case and ends as
  // kWmiOther.
  switch (type & ~VT_ARRAY) {
    case VT_NULL: kind = kWmiNull; break;
    case VT_BOOL: kind = kWmiBoolean; break;
    case VT_UI1: kind = kWmiUnsigned8; break;
    case VT_UI2: kind = kWmiUnsigned16; break;
    case VT_UI4: kind = kWmiUnsigned32; break;
    case VT_UI8: kind = kWmiUnsigned64; break;
    case VT_I1: kind = kWmiSigned8; break;
    case VT_I2: kind = kWmiSigned16; break;
    case VT_I4: kind = kWmiSigned32; break;
    case VT_I8: kind = kWmiSigned64; break;
    case VT_BSTR: kind = kWmiString; break;
    case VT_UNKNOWN: kind = kWmiObject; break;
    default: kind = kWmiOther; break;
  }
  return kind | array;
}

// Tries up to three times: with the value's own type, with the type the property already has, and
// with the value turned into text. Only a type mismatch leads to the next try; any other answer is
// returned at once.
HRESULT putWmiProperty(IWbemClassObject* object, const wchar_t* name, VARIANT* value) {
  if (!object || !name || !value) return E_INVALIDARG;
  // The cast works because the CIM type numbers match the VARIANT ones for the types used here,
  // for example 8 for strings and 3 for signed 32-bit integers.
  HRESULT result = object->Put(name, 0, value, CIMTYPE(V_VT(value)));
  if (result != HRESULT(WBEM_E_TYPE_MISMATCH)) return result;
  // An instance takes values only as the type its class gave the property.
  CIMTYPE propertyType = 0;
  // Asks for the type alone; the value pointer is null. A property that does not exist fails here,
  // and that error is returned.
  result = object->Get(name, 0, nullptr, &propertyType, nullptr);
  if (FAILED(result)) return result;
  result = object->Put(name, 0, value, propertyType);
  if (result != HRESULT(WBEM_E_TYPE_MISMATCH)) return result;
  // WMI carries 64-bit integers as texts, and converts texts to the
  // property's type itself.
  result = VariantChangeType(value, value, 0, VT_BSTR);
  if (FAILED(result)) return result;
  return object->Put(name, 0, value, propertyType);
}

// --- CAWmiServices ---

CAWmiServices::CAWmiServices(const char* namespacePath, HRESULT* result)
    : locator_(nullptr), services_(nullptr), ownerThread_(GetCurrentThreadId()) {
  // A stand-by variable for callers that pass no result, so the code below can write through the
  // pointer without testing it.
  HRESULT local;
  if (!result) result = &local;
  *result = S_OK;
  // COM must be initialised on this thread before CoCreateInstance. An empty path and failed
  // initialisation share one error code.
  if (!hasName(namespacePath) || !ensureComInitialized()) {
    *result = E_NOINTERFACE;
    return;
  }
  HRESULT answer = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWbemLocator, reinterpret_cast<void**>(&locator_));
  if (FAILED(answer)) {
    // Reset so that the destructor does not release a pointer from a failed call.
    locator_ = nullptr;
    *result = answer;
    return;
  }
  if (!locator_) {
    *result = E_NOINTERFACE;
    return;
  }
  WideText wide(namespacePath, textConvAnsi);
  Bstr path(wide.get());
  // Null when either the conversion or the BSTR allocation failed.
  if (!path.get()) {
    *result = E_OUTOFMEMORY;
    return;
  }
  // Null user, password and authority mean the current user's own logon. The blanket call at the
  // end then lets WMI impersonate the caller on this proxy; without it, calls could be turned down
  // for lack of access.
  answer = locator_->ConnectServer(path.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                   &services_);
  if (FAILED(answer)) {
    services_ = nullptr;
    *result = answer;
    return;
  }
  if (!services_) {
    *result = E_NOINTERFACE;
    return;
  }
  *result = CoSetProxyBlanket(services_, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                              RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                              EOAC_NONE);
}

CAWmiServices::~CAWmiServices() {
  // Releases in the reverse order of creation; either pointer may be null after a failed
  // constructor.
  if (services_) services_->Release();
  if (locator_) locator_->Release();
}

// Constructors cannot return a failure, so this function builds the connection, looks at the
// result and returns an empty pointer if any step failed.
smart_ptr<CAWmiServices> connectWmi(const char* namespacePath, HRESULT* result) {
  HRESULT local;
  if (!result) result = &local;
  CAWmiServices* made = new CAWmiServices(namespacePath, result);
  smart_ptr<CAWmiServices> holder;
  // Covers the blanket call too: its failure leaves a live services pointer inside, yet the
  // connection is still dropped.
  if (*result >= 0) holder.assign(made);
  // Gives up the creation reference. After a success holder keeps the object alive with its own;
  // after a failure nothing does, and the object is destroyed.
  made->release();
  return holder;
}

// Returns an empty pointer on failure, with the reason in result if the caller passed one. The
// path is 8-bit text in the ANSI code page.
smart_ptr<CAWmiObject> CAWmiServices::getObject(const char* path, HRESULT* result) {
  HRESULT local;
  if (!result) result = &local;
  smart_ptr<CAWmiObject> holder;
  if (!services_ || !hasName(path)) {
    *result = E_NOINTERFACE;
    return holder;
  }
  // Checked before any COM call, so a caller on another thread gets a clear error code instead of
  // touching the pointer.
  if (!onThread(ownerThread_)) {
    *result = RPC_E_WRONG_THREAD;
    return holder;
  }
  WideText wide(path, textConvAnsi);
  Bstr objectPath(wide.get());
  if (!objectPath.get()) {
    *result = E_OUTOFMEMORY;
    return holder;
  }
  // Holds the reference that GetObject returns. The wrapper adds its own, and this one is released
  // on leaving, whichever return is taken.
  ComRef<IWbemClassObject> object;
  *result = services_->GetObject(objectPath.get(), 0, nullptr, object.out(), nullptr);
  if (FAILED(*result)) return holder;
  // A success code with no object is treated as a failure, so callers need to test just one thing.
  if (!object.get()) {
    *result = E_NOINTERFACE;
    return holder;
  }
  // adopt takes over the reference that new created, so no release follows as in connectWmi. The
  // smart pointer to this object keeps the connection alive for as long as the child exists.
  holder.adopt(new CAWmiObject(smart_ptr<CAWmiServices>(this), object.get()));
  return holder;
}

smart_ptr<CAWmiEnumerator> CAWmiServices::execQuery(const char* query, HRESULT* result) {
  HRESULT local;
  if (!result) result = &local;
  smart_ptr<CAWmiEnumerator> holder;
  if (!services_ || !hasName(query)) {
    *result = E_NOINTERFACE;
    return holder;
  }
  if (!onThread(ownerThread_)) {
    *result = RPC_E_WRONG_THREAD;
    return holder;
  }
  WideText wide(query, textConvAnsi);
  Bstr text(wide.get());
  // WQL is the query language name that ExecQuery expects.
  Bstr language(L"WQL");
  if (!text.get() || !language.get()) {
    *result = E_OUTOFMEMORY;
    return holder;
  }
  // With these flags ExecQuery returns before the results are ready, so an error in the query may
  // show only at the first Next. Forward-only results can be walked once and are not kept for a
  // second pass.
  ComRef<IEnumWbemClassObject> enumerator;
  *result = services_->ExecQuery(language.get(), text.get(),
                                 WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                 enumerator.out());
  if (FAILED(*result)) return holder;
  if (!enumerator.get()) {
    *result = E_NOINTERFACE;
    return holder;
  }
  holder.adopt(new CAWmiEnumerator(smart_ptr<CAWmiServices>(this), enumerator.get()));
  return holder;
}

// Shared body of both queryFirstString forms. Walks the instances of a class and returns the first
// text found under the property name, skipping instances where it is missing, null or not a
// string.
template <class CharT>
static bool queryFirst(CAWmiServices& services, const char* className,
                       const char* propertyName, CharT* buffer, size_t size) {
  if (!hasName(className) || !hasName(propertyName) || !buffer || size == 0) return false;
  // Emptied before anything can fail, so that a false return leaves a readable, empty buffer.
  buffer[0] = 0;
  // The fixed words take 14 characters and the NUL one, which leaves 241 for the class name.
  char query[256];
  // A cut class name would name another class: refuse it.
  if (safeFormat(query, sizeof query, "SELECT * FROM %s", className) < 0) return false;
  smart_ptr<CAWmiEnumerator> enumerator = services.execQuery(query);
  if (!enumerator) return false;
  // The assignment in the loop header drops the previous object before the body sees the next one,
  // so a single object is held at a time.
  for (smart_ptr<CAWmiObject> object = enumerator->next(); object; object = enumerator->next()) {
    if (object->getString(propertyName, buffer, size)) return true;
  }
  buffer[0] = 0;
  return false;
}

// The overloads differ only in the buffer's character type, from which the template is deduced;
// size counts characters, not bytes.
bool CAWmiServices::queryFirstString(const char* className, const char* propertyName,
                                     char* buffer, size_t size) {
  return queryFirst(*this, className, propertyName, buffer, size);
}

bool CAWmiServices::queryFirstString(const char* className, const char* propertyName,
                                     wchar_t* buffer, size_t size) {
  return queryFirst(*this, className, propertyName, buffer, size);
}

// --- CAWmiEnumerator ---

CAWmiEnumerator::CAWmiEnumerator(const smart_ptr<CAWmiServices>& services,
                                 IEnumWbemClassObject* enumerator)
    : services_(services), enumerator_(enumerator), ownerThread_(GetCurrentThreadId()) {
  // Takes a reference of its own, because execQuery releases the one it received when it returns.
  // The destructor gives this one back.
  if (enumerator_) enumerator_->AddRef();
}

CAWmiEnumerator::~CAWmiEnumerator() {
  if (enumerator_) enumerator_->Release();
}

// Returns an empty pointer at the end of the results, on an error and on the wrong thread alike;
// the caller cannot tell these apart.
smart_ptr<CAWmiObject> CAWmiEnumerator::next() {
  smart_ptr<CAWmiObject> holder;
  if (!enumerator_ || !onThread(ownerThread_)) return holder;
  ComRef<IWbemClassObject> object;
  ULONG returned = 0;
  // Asks for one object and waits without a time limit, so a slow query blocks the calling thread
  // here.
  HRESULT answer = enumerator_->Next(LONG(WBEM_INFINITE), 1, object.out(), &returned);
  // The end of the results comes as a success code with returned at 0, so FAILED alone would miss
  // it.
  if (FAILED(answer) || returned != 1 || !object.get()) return holder;
  // The object gets the connection itself, not the enumerator, and stays usable after the
  // enumerator is gone.
  holder.adopt(new CAWmiObject(services_, object.get()));
  return holder;
}

// --- CAWmiObject ---

CAWmiObject::CAWmiObject(const smart_ptr<CAWmiServices>& services, IWbemClassObject* object)
    : services_(services), object_(object), ownerThread_(GetCurrentThreadId()) {
  // Pairs with the Release in the destructor; the code that creates the wrapper still releases its
  // own reference.
  if (object_) object_->AddRef();
}

CAWmiObject::~CAWmiObject() {
  if (object_) object_->Release();
}

// The single way in for reading a property: it checks object, name and thread, then converts the
// name. value must be an initialised, empty VARIANT, and the caller clears it, which the
// VariantHolder at each call site does.
bool CAWmiObject::readValue(const char* name, VARIANT& value) {
  if (!object_ || !hasName(name) || !onThread(ownerThread_)) return false;
  WideText wide(name, textConvAnsi);
  if (!wide.get()) return false;
  return SUCCEEDED(object_->Get(wide.get(), 0, &value, nullptr, nullptr));
}

// The counterpart of readValue for writing. value may come back converted to text, see
// putWmiProperty. Put alters this in-process copy of the object; it does not store the instance in
// WMI.
bool CAWmiObject::putValue(const char* name, VARIANT& value) {
  if (!object_ || !hasName(name) || !onThread(ownerThread_)) return false;
  WideText wide(name, textConvAnsi);
  if (!wide.get()) return false;
  return SUCCEEDED(putWmiProperty(object_, wide.get(), &value));
}

bool CAWmiObject::getPropertyNames(CADynArray<WmiPropertyName>& names, bool includeSystem) {
  // Unlike the array getters below, which append, this one starts from an empty list.
  names.clear();
  if (!object_ || !onThread(ownerThread_)) return false;
  SAFEARRAY* list = nullptr;
  // System properties are those whose names begin with two underscores, such as __CLASS; the flag
  // leaves them out.
  if (FAILED(object_->GetNames(nullptr, includeSystem ? 0 : WBEM_FLAG_NONSYSTEM_ONLY, nullptr,
                               &list)) ||
      !list) {
    return false;
  }
  // Hands the list to a VARIANT, so that it is destroyed on every return below and arrayOf can
  // check it.
  VariantHolder holder;
  V_VT(&holder.get()) = VT_ARRAY | VT_BSTR;
  V_ARRAY(&holder.get()) = list;
  SAFEARRAY* array;
  LONG lower, upper;
  if (!arrayOf(holder.get(), VT_BSTR, array, lower, upper)) return false;
  for (LONG i = lower; i <= upper; ++i) {
    BSTR name = nullptr;
    if (FAILED(elementOf(array, i, &name))) return false;
    HeapText<char> text(ansiCopy(name, SysStringLen(name)));
    // The element was a copy made for us, so it is freed as soon as the ANSI text exists, before
    // that text is tested.
    SysFreeString(name);
    if (!text.get()) return false;
    WmiPropertyName entry;
    // A name longer than the entry's fixed field is cut and still NUL-terminated.
    copyCut(entry.text, sizeof entry.text, text.get(), strlen(text.get()));
    // A failure part way leaves the names gathered so far in the list; the false return marks it
    // as incomplete.
    if (!names.append(entry)) return false;
  }
  return true;
}

// kWmiNoValue means that the property could not be read at all; a property that exists but holds
// null gives kWmiNull. type is written only on success.
uint32_t CAWmiObject::getPropertyKind(const char* name, VARTYPE* type) {
  VariantHolder value;
  if (!readValue(name, value.get())) return kWmiNoValue;
  if (type) *type = V_VT(&value.get());
  return wmiKindOfVarType(V_VT(&value.get()));
}

// Empties the buffer first, so a false return leaves an empty text. A text too long for the buffer
// is cut and still counts as success.
template <class CharT>
bool CAWmiObject::readString(const char* name, CharT* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  buffer[0] = 0;
  VariantHolder value;
  if (!readValue(name, value.get())) return false;
  // A null value is no text: a caller that got true could not tell an
  // absent value from an empty one.
  if (V_VT(&value.get()) != VT_BSTR) return false;
  // May be null even with type VT_BSTR, which stands for an empty string; the result is then true
  // with an empty buffer.
  BSTR text = V_BSTR(&value.get());
  HeapText<CharT> copy(textCopy<CharT>(text, SysStringLen(text)));
  if (!copy.get()) return false;
  copyCut(buffer, size, copy.get(), unitsOf(copy.get()));
  return true;
}

bool CAWmiObject::getString(const char* name, char* buffer, size_t size) {
  return readString(name, buffer, size);
}

bool CAWmiObject::getString(const char* name, wchar_t* buffer, size_t size) {
  return readString(name, buffer, size);
}

// Accepts a single boolean or integer of any width and casts it to T without a range check: 300
// read into a uint8_t becomes 44. A value held as text is refused, not parsed.
template <class T>
bool CAWmiObject::readInteger(const char* name, T& value) {
  VariantHolder holder;
  if (!readValue(name, holder.get())) return false;
  int64_t read;
  // The members of the VARIANT's union start at the same address, so the address of the byte
  // member serves for every type; integerAt reads the width that the type calls for.
  if (!integerAt(V_VT(&holder.get()), &V_UI1(&holder.get()), false, read)) return false;
  value = static_cast<T>(read);
  return true;
}

// Each overload fixes T for the template; value keeps its old content when the call fails.
bool CAWmiObject::getInteger(const char* name, int8_t& value) { return readInteger(name, value); }
bool CAWmiObject::getInteger(const char* name, uint8_t& value) { return readInteger(name, value); }
bool CAWmiObject::getInteger(const char* name, int16_t& value) { return readInteger(name, value); }
bool CAWmiObject::getInteger(const char* name, uint16_t& value) {
  return readInteger(name, value);
}
bool CAWmiObject::getInteger(const char* name, int32_t& value) { return readInteger(name, value); }
bool CAWmiObject::getInteger(const char* name, uint32_t& value) {
  return readInteger(name, value);
}
bool CAWmiObject::getInteger(const char* name, int64_t& value) { return readInteger(name, value); }
bool CAWmiObject::getInteger(const char* name, uint64_t& value) {
  return readInteger(name, value);
}

// Appends to values without clearing it. On a failure part way, the elements already appended
// remain.
template <class T>
bool CAWmiObject::readIntegerArray(const char* name, CADynArray<T>& values) {
  VariantHolder holder;
  if (!readValue(name, holder.get())) return false;
  SAFEARRAY* array;
  LONG lower, upper;
  if (!arrayOf(holder.get(), VT_EMPTY, array, lower, upper)) return false;
  VARTYPE type = V_VT(&holder.get()) & VT_TYPEMASK;
  int64_t probe;
  uint64_t zero = 0;
  // Tests the element type once on a dummy zero, so that an empty array of strings fails like a
  // filled one. It also ensures that elements fit the 8-byte raw below and own nothing that would
  // need freeing.
  if (!integerAt(type, &zero, true, probe)) return false;
  for (LONG i = lower; i <= upper; ++i) {
    uint64_t raw = 0;
    int64_t read;
    // Booleans keep their bits here, unlike in readInteger: true arrives as -1, which is 65535 in
    // a uint16_t array.
    if (FAILED(elementOf(array, i, &raw)) || !integerAt(type, &raw, true, read)) return false;
    if (!values.append(static_cast<T>(read))) return false;
  }
  return true;
}

bool CAWmiObject::getIntegerArray(const char* name, CADynArray<int8_t>& values) {
  return readIntegerArray(name, values);
}
bool CAWmiObject::getIntegerArray(const char* name, CADynArray<uint8_t>& values) {
  return readIntegerArray(name, values);
}
bool CAWmiObject::getIntegerArray(const char* name, CADynArray<int16_t>& values) {
  return readIntegerArray(name, values);
}
bool CAWmiObject::getIntegerArray(const char* name, CADynArray<uint16_t>& values) {
  return readIntegerArray(name, values);
}
bool CAWmiObject::getIntegerArray(const char* name, CADynArray<int32_t>& values) {
  return readIntegerArray(name, values);
}
bool CAWmiObject::getIntegerArray(const char* name, CADynArray<uint32_t>& values) {
  return readIntegerArray(name, values);
}
bool CAWmiObject::getIntegerArray(const char* name, CADynArray<int64_t>& values) {
  return readIntegerArray(name, values);
}
bool CAWmiObject::getIntegerArray(const char* name, CADynArray<uint64_t>& values) {
  return readIntegerArray(name, values);
}

// Appends heap copies that the caller must release with free, including those already appended
// when the result is false.
template <class CharT>
bool CAWmiObject::readStringArray(const char* name, CADynArray<CharT*>& texts) {
  VariantHolder holder;
  if (!readValue(name, holder.get())) return false;
  SAFEARRAY* array;
  LONG lower, upper;
  if (!arrayOf(holder.get(), VT_BSTR, array, lower, upper)) return false;
  for (LONG i = lower; i <= upper; ++i) {
    BSTR element = nullptr;
    if (FAILED(elementOf(array, i, &element))) return false;
    // Null elements are skipped, so positions in texts can differ from those in the array.
    if (!element) continue;
    CharT* copy = textCopy<CharT>(element, SysStringLen(element));
    SysFreeString(element);
    if (!copy) return false;
    // The copy belongs to the list only once append succeeds; until then it has to be freed here.
    if (!texts.append(copy)) {
      free(copy);
      return false;
    }
  }
  return true;
}

bool CAWmiObject::getStringArray(const char* name, CADynArray<char*>& texts) {
  return readStringArray(name, texts);
}

bool CAWmiObject::getStringArray(const char* name, CADynArray<wchar_t*>& texts) {
  return readStringArray(name, texts);
}

// Appends interface pointers that each carry a reference, which the caller must release, even
// after a false return. Null elements are skipped.
bool CAWmiObject::getUnknownArray(const char* name, CADynArray<IUnknown*>& objects) {
  VariantHolder holder;
  if (!readValue(name, holder.get())) return false;
  SAFEARRAY* array;
  LONG lower, upper;
  if (!arrayOf(holder.get(), VT_UNKNOWN, array, lower, upper)) return false;
  for (LONG i = lower; i <= upper; ++i) {
    IUnknown* element = nullptr;
    // The copy out of the array comes with its own reference.
    if (FAILED(elementOf(array, i, &element))) return false;
    if (!element) continue;
    if (!objects.append(element)) {
      element->Release();
      return false;
    }
  }
  return true;
}

IUnknown* CAWmiObject::getUnknownProperty(const char* name) {
  VariantHolder holder;
  if (!readValue(name, holder.get())) return nullptr;
  if (V_VT(&holder.get()) != VT_UNKNOWN) return nullptr;
  IUnknown* unknown = V_UNKNOWN(&holder.get());
  // The holder releases its own reference when this method returns, so the caller needs a separate
  // one and must release it.
  if (unknown) unknown->AddRef();
  return unknown;
}

// Reads an embedded object and wraps it like any other, sharing this object's connection. Empty
// when the property is missing, null or not a WMI object.
smart_ptr<CAWmiObject> CAWmiObject::getObjectProperty(const char* name) {
  smart_ptr<CAWmiObject> holder;
  IUnknown* unknown = getUnknownProperty(name);
  if (!unknown) return holder;
  ComRef<IWbemClassObject> object;
  HRESULT answer =
      unknown->QueryInterface(IID_IWbemClassObject, reinterpret_cast<void**>(object.out()));
  // QueryInterface added its own reference on success, so the first one is given back either way,
  // before the answer is tested.
  unknown->Release();
  if (FAILED(answer) || !object.get()) return holder;
  holder.adopt(new CAWmiObject(services_, object.get()));
  return holder;
}

template <class T>
bool CAWmiObject::writeInteger(const char* name, T value, uint32_t kind, uint32_t ownKind) {
  // A kind that is not numeric, such as a string or an array, falls back to the kind of the C++
  // argument type.
  if (!isWmiNumericKind(kind)) kind = ownKind;
  VariantHolder holder;
  VARIANT& v = holder.get();
  switch (kind) {
    case kWmiBoolean:
      // A boolean is stored as VARIANT_TRUE, which is -1, for any nonzero value; storing a plain 1
      // would not compare equal to it.
      V_VT(&v) = VT_BOOL;
      V_BOOL(&v) = value ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case kWmiUnsigned8:
      V_VT(&v) = VT_UI1;
      // Narrowed without a range check, here and in the cases below: 300 becomes 44, and -1 as
      // unsigned 16-bit becomes 65535.
      V_UI1(&v) = static_cast<uint8_t>(value);
      break;
    case kWmiUnsigned16:
      V_VT(&v) = VT_UI2;
      V_UI2(&v) = static_cast<uint16_t>(value);
      break;
    case kWmiUnsigned32:
      V_VT(&v) = VT_UI4;
      V_UI4(&v) = static_cast<uint32_t>(value);
      break;
    case kWmiUnsigned64:
      V_VT(&v) = VT_UI8;
      V_UI8(&v) = static_cast<uint64_t>(value);
      break;
    case kWmiSigned8:
      V_VT(&v) = VT_I1;
      V_I1(&v) = static_cast<CHAR>(static_cast<int8_t>(value));
      break;
    case kWmiSigned16:
      V_VT(&v) = VT_I2;
      V_I2(&v) = static_cast<int16_t>(value);
      break;
    case kWmiSigned32:
      V_VT(&v) = VT_I4;
      V_I4(&v) = static_cast<int32_t>(value);
      break;
    // Takes the signed 64-bit kind, which has no case of its own.
    default:
      V_VT(&v) = VT_I8;
      V_I8(&v) = static_cast<int64_t>(value);
      break;
  }
  return putValue(name, v);
}

// The overloads add the kind that matches their argument, which writeInteger uses when the
// caller's kind is not numeric.
bool CAWmiObject::setInteger(const char* name, int8_t value, uint32_t kind) {
  return writeInteger(name, value, kind, kWmiSigned8);
}
bool CAWmiObject::setInteger(const char* name, uint8_t value, uint32_t kind) {
  return writeInteger(name, value, kind, kWmiUnsigned8);
}
bool CAWmiObject::setInteger(const char* name, int16_t value, uint32_t kind) {
  return writeInteger(name, value, kind, kWmiSigned16);
}
bool CAWmiObject::setInteger(const char* name, uint16_t value, uint32_t kind) {
  return writeInteger(name, value, kind, kWmiUnsigned16);
}
bool CAWmiObject::setInteger(const char* name, int32_t value, uint32_t kind) {
  return writeInteger(name, value, kind, kWmiSigned32);
}
bool CAWmiObject::setInteger(const char* name, uint32_t value, uint32_t kind) {
  return writeInteger(name, value, kind, kWmiUnsigned32);
}
bool CAWmiObject::setInteger(const char* name, int64_t value, uint32_t kind) {
  return writeInteger(name, value, kind, kWmiSigned64);
}
bool CAWmiObject::setInteger(const char* name, uint64_t value, uint32_t kind) {
  return writeInteger(name, value, kind, kWmiUnsigned64);
}

bool CAWmiObject::setString(const char* name, const char* text) {
  // A null text is refused; an empty one is stored as an empty string.
  if (!text) return false;
  WideArgument wide(text);
  if (!wide.get()) return false;
  VariantHolder holder;
  // The type is set only after the allocation succeeded. Until then the holder counts as empty, so
  // an early return has nothing to free.
  V_BSTR(&holder.get()) = SysAllocString(wide.get());
  if (!V_BSTR(&holder.get())) return false;
  V_VT(&holder.get()) = VT_BSTR;
  return putValue(name, holder.get());
}

bool CAWmiObject::setString(const char* name, const wchar_t* text) {
  if (!text) return false;
  VariantHolder holder;
  V_BSTR(&holder.get()) = SysAllocString(text);
  if (!V_BSTR(&holder.get())) return false;
  V_VT(&holder.get()) = VT_BSTR;
  return putValue(name, holder.get());
}

// Builds a BSTR array and stores it under the name. No texts or a count of 0 is refused, so an
// empty array cannot be written this way.
template <class CharT>
bool CAWmiObject::writeStringArray(const char* name, const CharT* const* texts, unsigned count) {
  if (!texts || count == 0) return false;
  // The new vector's elements start as null, so stopping half way leaves nothing undefined to
  // free.
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, count);
  if (!array) return false;
  // From here the holder owns the array and destroys it on every path, including the failure to
  // get at its data.
  VariantHolder holder;
  V_VT(&holder.get()) = VT_ARRAY | VT_BSTR;
  V_ARRAY(&holder.get()) = array;
  BSTR* elements = nullptr;
  if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&elements)))) return false;
  bool complete = true;
  for (unsigned i = 0; i < count && complete; ++i) {
    // A null text leaves a null element, so later texts keep their positions.
    if (!texts[i]) continue;
    WideArgument wide(texts[i]);
    // The array owns each element it holds; VariantClear frees them.
    elements[i] = wide.get() ? SysAllocString(wide.get()) : nullptr;
    complete = elements[i] != nullptr;
  }
  // The lock must be lifted before the array is used or cleared: a locked SAFEARRAY cannot be
  // destroyed. That is why a failed element ends the loop instead of returning from inside it.
  SafeArrayUnaccessData(array);
  // An incomplete array is never written to the property.
  return complete && putValue(name, holder.get());
}

bool CAWmiObject::setStringArray(const char* name, const char* const* texts, unsigned count) {
  return writeStringArray(name, texts, count);
}

bool CAWmiObject::setStringArray(const char* name, const wchar_t* const* texts,
                                 unsigned count) {
  return writeStringArray(name, texts, count);
}

bool CAWmiObject::setByteArray(const char* name, const uint8_t* bytes, unsigned count) {
  if (!bytes || count == 0) return false;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, count);
  if (!array) return false;
  VariantHolder holder;
  V_VT(&holder.get()) = VT_ARRAY | VT_UI1;
  // The holder takes over the array, as in writeStringArray; access must likewise end before the
  // value is stored.
  V_ARRAY(&holder.get()) = array;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return false;
  memcpy(data, bytes, count);
  SafeArrayUnaccessData(array);
  return putValue(name, holder.get());
}

// Applies the same checks on object, name and thread as putValue, but goes straight to the COM
// object because there is no value to convert.
bool CAWmiObject::deleteProperty(const char* name) {
  if (!object_ || !hasName(name) || !onThread(ownerThread_)) return false;
  WideText wide(name, textConvAnsi);
  if (!wide.get()) return false;
  return SUCCEEDED(object_->Delete(wide.get()));
}

// Gives an empty set of input parameters for the method, to be filled with the setters and passed
// to execMethod. It goes from this object to its class, from the class to the method's signature,
// and from there to a new instance.
smart_ptr<CAWmiObject> CAWmiObject::getMethodParameters(const char* method, HRESULT* result) {
  HRESULT local;
  if (!result) result = &local;
  smart_ptr<CAWmiObject> holder;
  if (!object_ || !hasName(method) || !services_) {
    *result = E_NOINTERFACE;
    return holder;
  }
  if (!onThread(ownerThread_)) {
    *result = RPC_E_WRONG_THREAD;
    return holder;
  }
  char className[512];
  if (!getString("__CLASS", className, sizeof className)) {
    *result = E_NOINTERFACE;
    return holder;
  }
  // Method signatures are read from the class definition, so the class is fetched by name;
  // getObject has already set result if that fails.
  smart_ptr<CAWmiObject> classObject = services_->getObject(className, result);
  if (!classObject) return holder;
  WideText wide(method, textConvAnsi);
  if (!wide.get()) {
    *result = E_OUTOFMEMORY;
    return holder;
  }
  ComRef<IWbemClassObject> signature;
  *result = classObject->object()->GetMethod(wide.get(), 0, signature.out(), nullptr);
  if (FAILED(*result)) return holder;
  // GetMethod succeeds without a signature when the method takes no input. The pointer is then
  // empty with E_NOINTERFACE, and execMethod can be called without inputs.
  if (!signature.get()) {
    *result = E_NOINTERFACE;
    return holder;
  }
  // The signature is itself a class; values are set on an instance spawned from it.
  ComRef<IWbemClassObject> instance;
  *result = signature.get()->SpawnInstance(0, instance.out());
  if (FAILED(*result)) return holder;
  if (!instance.get()) {
    *result = E_NOINTERFACE;
    return holder;
  }
  holder.adopt(new CAWmiObject(services_, instance.get()));
  return holder;
}

// Runs the method on the object that this one's relative path names. inputs may be empty for a
// method without input. result tells whether the call went through; the method's own return code
// is the ReturnValue property of the returned object.
smart_ptr<CAWmiObject> CAWmiObject::execMethod(const char* method, smart_ptr<CAWmiObject> inputs,
                                               HRESULT* result) {
  HRESULT local;
  if (!result) result = &local;
  smart_ptr<CAWmiObject> holder;
  if (!object_ || !hasName(method) || !services_ || !services_->services()) {
    *result = E_NOINTERFACE;
    return holder;
  }
  // The inputs have an owner thread of their own, which may differ from this object's, so both are
  // checked.
  if (!onThread(ownerThread_) || (inputs && !onThread(inputs->ownerThread()))) {
    *result = RPC_E_WRONG_THREAD;
    return holder;
  }
  wchar_t relativePath[512];
  if (!getString("__RELPATH", relativePath, 512)) {
    *result = E_NOINTERFACE;
    return holder;
  }
  WideText wide(method, textConvAnsi);
  Bstr path(relativePath);
  // A failed name conversion gives a null BSTR and is caught by the same test as a failed
  // allocation.
  Bstr methodName(wide.get());
  if (!path.get() || !methodName.get()) {
    *result = E_OUTOFMEMORY;
    return holder;
  }
  ComRef<IWbemClassObject> outputs;
  *result = services_->services()->ExecMethod(path.get(), methodName.get(), 0, nullptr,
                                              inputs ? inputs->object() : nullptr,
                                              outputs.out(), nullptr);
  if (FAILED(*result)) return holder;
  if (!outputs.get()) {
    *result = E_NOINTERFACE;
    return holder;
  }
  holder.adopt(new CAWmiObject(services_, outputs.get()));
  return holder;
}
