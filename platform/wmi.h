// A small client of Windows Management Instrumentation: connect to a
// namespace, run WQL queries and walk their results, read and write
// properties of classes and instances with typed conversions, call methods.
//
// Every connection goes through ensureComInitialized (platform/cominit.h).
// Names, paths, queries and texts are 8-bit text in the ANSI code page
// unless a form takes UTF-16. HRESULT out-parameters may be null.
//
// Apartments: the COM pointers of a services object, an object or an
// enumerator belong to the thread that made it (each thread is initialised
// as a single-threaded apartment, or is in the multithreaded one). The
// wrappers are reference counted atomically, so a holder may be handed to
// another thread and dropped there, but every operation called on any thread
// other than the owner's refuses with RPC_E_WRONG_THREAD (false, an empty
// holder) instead of using a pointer outside its apartment. A thread that
// needs WMI connects its own services.
#pragma once

#include <windows.h>
#include <wbemcli.h>

#include <cstddef>
#include <cstdint>

#include "base/dynarray.h"
#include "base/refcount.h"

// The kind of a property value. kWmiArrayFlag is added for arrays.
enum WmiValueKind : uint32_t {
  kWmiNoValue = 0,  // the lookup failed
  kWmiOther = 1,
  kWmiNull = 2,
  kWmiBoolean = 3,
  kWmiUnsigned8 = 4,
  kWmiUnsigned16 = 5,
  kWmiUnsigned32 = 6,
  kWmiUnsigned64 = 7,
  kWmiSigned8 = 8,
  kWmiSigned16 = 9,
  kWmiSigned32 = 10,
  kWmiSigned64 = 11,
  kWmiString = 12,
  kWmiObject = 13,
};
inline constexpr uint32_t kWmiArrayFlag = 0x100;

// True for the boolean and integer kinds (3 to 11).
inline bool isWmiNumericKind(uint32_t kind) {
  return kind >= kWmiBoolean && kind <= kWmiSigned64;
}

// The kind of a VARTYPE without its array bit, plus kWmiArrayFlag when the
// bit is set.
uint32_t wmiKindOfVarType(VARTYPE type);

// One entry of a property-name list: NUL-terminated, cut to 255 bytes.
struct WmiPropertyName {
  char text[256];
};

// Puts value into the property name of object with the value's own VARTYPE
// as CIM type. When WMI answers WBEM_E_TYPE_MISMATCH, puts again with the
// property's own CIM type; when that too mismatches, changes value to a
// string in place and puts a third time. Returns the last answer;
// E_INVALIDARG for a null argument.
HRESULT putWmiProperty(IWbemClassObject* object, const wchar_t* name, VARIANT* value);

class CAWmiObject;
class CAWmiEnumerator;

// A connection to one WMI namespace.
class CAWmiServices : public smart_ptr_data<CAWmiServices> {
 public:
  // Connects to namespacePath (as "root\\cimv2") on the calling thread:
  // locator, ConnectServer as the current user, then the proxy blanket (NTLM,
  // call-level authentication, impersonation). *result receives the first
  // failure or the blanket's answer; E_NOINTERFACE for an empty path (which
  // leaves COM untouched) or when COM cannot be set up. Either pointer may
  // be null afterwards.
  CAWmiServices(const char* namespacePath, HRESULT* result);
  ~CAWmiServices() override;

  // The class or instance at path (as "Win32_OperatingSystem=@" or a class
  // name). E_NOINTERFACE without services, for an empty path or when WMI
  // answers success without an object.
  smart_ptr<CAWmiObject> getObject(const char* path, HRESULT* result = nullptr);

  // Runs a WQL query, forward-only and returning at once. Errors as getObject.
  smart_ptr<CAWmiEnumerator> execQuery(const char* query, HRESULT* result = nullptr);

  // The text of propertyName in the first instance of className that holds
  // a text there (a null value is no text). False with an empty output when
  // none does, the query fails, or an argument is missing.
  bool queryFirstString(const char* className, const char* propertyName, char* buffer,
                        size_t size);
  bool queryFirstString(const char* className, const char* propertyName, wchar_t* buffer,
                        size_t size);

  IWbemServices* services() const { return services_; }
  // The thread whose apartment holds the pointers.
  DWORD ownerThread() const { return ownerThread_; }

 private:
  IWbemLocator* locator_;
  IWbemServices* services_;
  DWORD ownerThread_;
};

// A connection, empty when *result (optional) is negative.
smart_ptr<CAWmiServices> connectWmi(const char* namespacePath, HRESULT* result = nullptr);

// A class, an instance or a set of method parameters. Every operation
// answers false (or an empty holder, null, kWmiNoValue) when the wrapper has
// no COM object, the name is missing or empty, the call comes from another
// thread than the owner's, or WMI fails.
class CAWmiObject : public smart_ptr_data<CAWmiObject> {
 public:
  // Takes a reference of its own to object; services may be empty.
  CAWmiObject(const smart_ptr<CAWmiServices>& services, IWbemClassObject* object);
  ~CAWmiObject() override;

  // The property names, system properties ("__CLASS" ...) only with
  // includeSystem. names is cleared first.
  bool getPropertyNames(CADynArray<WmiPropertyName>& names, bool includeSystem);

  // The kind of the value of name; *type (optional) receives its VARTYPE.
  uint32_t getPropertyKind(const char* name, VARTYPE* type = nullptr);

  // A text value, NUL-terminated and cut to size units (8-bit: in the ANSI
  // code page). A null value is no text: false, like every other type; the
  // buffer is emptied on every failure when size allows.
  bool getString(const char* name, char* buffer, size_t size);
  bool getString(const char* name, wchar_t* buffer, size_t size);

  // A boolean or integer value of any width, converted as integer
  // conversion does: sign-extended from a signed source, zero-extended from
  // an unsigned one, cut to the low bits of a narrower target; a boolean
  // gives 1 for true, 0 for false. Texts (as WMI gives its 64-bit values)
  // are not read. value is left alone on failure.
  bool getInteger(const char* name, int8_t& value);
  bool getInteger(const char* name, uint8_t& value);
  bool getInteger(const char* name, int16_t& value);
  bool getInteger(const char* name, uint16_t& value);
  bool getInteger(const char* name, int32_t& value);
  bool getInteger(const char* name, uint32_t& value);
  bool getInteger(const char* name, int64_t& value);
  bool getInteger(const char* name, uint64_t& value);

  // The elements of an array of booleans or integers, converted as
  // getInteger does except that a boolean keeps its 16-bit value (true is -1,
  // all bits set, in every width), appended to values. An element type
  // outside these gives false; an empty array gives true.
  bool getIntegerArray(const char* name, CADynArray<int8_t>& values);
  bool getIntegerArray(const char* name, CADynArray<uint8_t>& values);
  bool getIntegerArray(const char* name, CADynArray<int16_t>& values);
  bool getIntegerArray(const char* name, CADynArray<uint16_t>& values);
  bool getIntegerArray(const char* name, CADynArray<int32_t>& values);
  bool getIntegerArray(const char* name, CADynArray<uint32_t>& values);
  bool getIntegerArray(const char* name, CADynArray<int64_t>& values);
  bool getIntegerArray(const char* name, CADynArray<uint64_t>& values);

  // The non-null elements of an array of texts, each appended as a new heap
  // copy (8-bit in the ANSI code page, or UTF-16) that the caller frees with
  // free(), also after a failure.
  bool getStringArray(const char* name, CADynArray<char*>& texts);
  bool getStringArray(const char* name, CADynArray<wchar_t*>& texts);

  // The non-null elements of an array of objects, each with a reference
  // added that the caller releases, also after a failure.
  bool getUnknownArray(const char* name, CADynArray<IUnknown*>& objects);

  // An object value with a reference added, or null.
  IUnknown* getUnknownProperty(const char* name);
  // An object value as a class object sharing this object's services.
  smart_ptr<CAWmiObject> getObjectProperty(const char* name);

  // Puts an integer as the VARTYPE of kind (3 to 11); any other kind is
  // replaced by the form's own (its width and signedness). Kind 3 stores
  // true for a non-zero value. The value is widened or cut like an integer
  // conversion.
  bool setInteger(const char* name, int8_t value, uint32_t kind = kWmiNoValue);
  bool setInteger(const char* name, uint8_t value, uint32_t kind = kWmiNoValue);
  bool setInteger(const char* name, int16_t value, uint32_t kind = kWmiNoValue);
  bool setInteger(const char* name, uint16_t value, uint32_t kind = kWmiNoValue);
  bool setInteger(const char* name, int32_t value, uint32_t kind = kWmiNoValue);
  bool setInteger(const char* name, uint32_t value, uint32_t kind = kWmiNoValue);
  bool setInteger(const char* name, int64_t value, uint32_t kind = kWmiNoValue);
  bool setInteger(const char* name, uint64_t value, uint32_t kind = kWmiNoValue);

  // Puts a text; a null text fails.
  bool setString(const char* name, const char* text);
  bool setString(const char* name, const wchar_t* text);
  // Puts an array of count texts; null texts become null elements. No texts
  // (count 0 or a null list) fail.
  bool setStringArray(const char* name, const char* const* texts, unsigned count);
  bool setStringArray(const char* name, const wchar_t* const* texts, unsigned count);
  // Puts an array of count bytes; count 0 or null bytes fail.
  bool setByteArray(const char* name, const uint8_t* bytes, unsigned count);

  bool deleteProperty(const char* name);

  // A new instance of the input parameters of this object's class's method,
  // to fill and pass to execMethod. E_NOINTERFACE when the class, the
  // signature (a method without input parameters) or the instance is missing.
  smart_ptr<CAWmiObject> getMethodParameters(const char* method, HRESULT* result = nullptr);

  // Calls method on the object at this object's relative path with the
  // input parameters (may be empty) and returns the output parameters.
  // E_NOINTERFACE without services or when WMI answers success without
  // output parameters.
  smart_ptr<CAWmiObject> execMethod(const char* method, smart_ptr<CAWmiObject> inputs,
                                    HRESULT* result = nullptr);

  IWbemClassObject* object() const { return object_; }
  const smart_ptr<CAWmiServices>& services() const { return services_; }
  DWORD ownerThread() const { return ownerThread_; }

 private:
  // Get of name into value (VariantInit'ed); false when unusable or failing.
  bool readValue(const char* name, VARIANT& value);
  bool putValue(const char* name, VARIANT& value);
  template <class T>
  bool readInteger(const char* name, T& value);
  template <class T>
  bool readIntegerArray(const char* name, CADynArray<T>& values);
  template <class T>
  bool writeInteger(const char* name, T value, uint32_t kind, uint32_t ownKind);
  template <class CharT>
  bool readString(const char* name, CharT* buffer, size_t size);
  template <class CharT>
  bool readStringArray(const char* name, CADynArray<CharT*>& texts);
  template <class CharT>
  bool writeStringArray(const char* name, const CharT* const* texts, unsigned count);

  smart_ptr<CAWmiServices> services_;
  IWbemClassObject* object_;
  DWORD ownerThread_;
};

// The objects of a query's result, each returned once.
class CAWmiEnumerator : public smart_ptr_data<CAWmiEnumerator> {
 public:
  // Takes a reference of its own to enumerator.
  CAWmiEnumerator(const smart_ptr<CAWmiServices>& services, IEnumWbemClassObject* enumerator);
  ~CAWmiEnumerator() override;

  // The next object, waiting as long as WMI takes; empty at the end, on a
  // failure, or on another thread than the owner's.
  smart_ptr<CAWmiObject> next();

  DWORD ownerThread() const { return ownerThread_; }

 private:
  smart_ptr<CAWmiServices> services_;
  IEnumWbemClassObject* enumerator_;
  DWORD ownerThread_;
};
