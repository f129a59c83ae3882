// The WMI client: its conversions over a stand-in class object that holds
// exactly the VARIANTs a test gives it (every type, also those Wine's WMI
// never delivers), then against Wine's WMI service, judged by what Wine's
// own wmic tool and the registry say.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>
#include <wbemcli.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/cominit.h"
#include "platform/wmi.h"
#include "scratch_key.h"

namespace {

// --- A class object that keeps its properties in a map ---

// Put answers WBEM_E_TYPE_MISMATCH when its CIM type argument is given and
// differs from the property's, or when the property accepts only some
// VARTYPEs and the value has another; a new name is added. Every call is
// counted, Puts are recorded.
class FakeClassObject : public IWbemClassObject {
 public:
  // type is what Get reports and what Put compares with its type argument. The map entry owns
  // value, and it is cleared when the property is replaced, deleted or destroyed with the object.
  struct Property {
    CIMTYPE type = 0;
    std::vector<VARTYPE> accepted;  // empty: any
    VARIANT value;
  };
  // One entry for each Put, recorded before the checks, so refused attempts show up too. The retry
  // test relies on this to count the attempts and see what each one offered.
  struct PutCall {
    std::wstring name;
    VARTYPE valueType;
    CIMTYPE typeArgument;
  };

  FakeClassObject() = default;
  // Clearing a VARIANT that holds an interface releases it, so an object stored in a property has
  // to live until this runs, or the property has to be replaced before that object goes away.
  virtual ~FakeClassObject() {
    for (auto& entry : properties_) VariantClear(&entry.second.value);
  }

  // Adds or replaces a property; takes value over.
  void set(const std::wstring& name, VARIANT value, CIMTYPE type = 0,
           std::vector<VARTYPE> accepted = {}) {
    // Replacing a property frees the old value but keeps the name's place in order_, so a name
    // that is set over and over is still listed once.
    auto found = properties_.find(name);
    if (found != properties_.end()) VariantClear(&found->second.value);
    if (found == properties_.end()) order_.push_back(name);
    Property& property = properties_[name];
    // Without an explicit type the VARTYPE serves as the CIM type. The two numberings agree for
    // the types used here: VT_I4 and CIM_SINT32 are both 3, VT_BSTR and CIM_STRING both 8.
    property.type = type ? type : CIMTYPE(V_VT(&value));
    property.accepted = std::move(accepted);
    // A plain structure copy: the BSTR, array or interface inside now belongs to the map, and the
    // caller must not clear its own VARIANT afterwards.
    property.value = value;
  }
  // Points into the map, so the caller must not clear it. It stays valid until the property is
  // deleted, and a later set or Put changes what it points to.
  const VARIANT* value(const std::wstring& name) const {
    auto found = properties_.find(name);
    return found == properties_.end() ? nullptr : &found->second.value;
  }
  bool has(const std::wstring& name) const { return properties_.count(name) != 0; }

  ULONG refs() const { return refs_; }
  int calls() const { return calls_; }
  LONG lastNamesFlags() const { return lastNamesFlags_; }
  const std::vector<PutCall>& puts() const { return puts_; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    ++calls_;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IWbemClassObject)) {
      *out = static_cast<IWbemClassObject*>(this);
      // By COM's rule the returned pointer carries its own reference, which the caller gives back.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Reference counting leaves calls_ alone, so a test can demand that no method was called while
  // holders are still taken and dropped.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The test owns the object: it is never freed by a release.
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

  HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type,
                                LONG*) override {
    ++calls_;
    auto found = properties_.find(name);
    if (found == properties_.end()) return WBEM_E_NOT_FOUND;
    // The type is answered even when the caller asks for no value.
    if (type) *type = found->second.type;
    if (value) {
      // VariantCopy clears its destination first. The caller's VARIANT may be uninitialised, and
      // clearing garbage could free a wild pointer.
      VariantInit(value);
      // A deep copy: texts and arrays are duplicated and interfaces get another reference, so the
      // client must clear what it receives. The reference checks in the tests depend on that.
      return VariantCopy(value, &found->second.value);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Put(LPCWSTR name, LONG, VARIANT* value, CIMTYPE type) override {
    ++calls_;
    // Recorded before any check, so that a Put refused below still counts as an attempt. value is
    // read here and must not be null.
    puts_.push_back({name, V_VT(value), type});
    auto found = properties_.find(name);
    if (found == properties_.end()) {
      // set takes its value over, while the caller of Put keeps ownership of the VARIANT it
      // passed. The map therefore needs a copy of its own.
      VARIANT copy;
      VariantInit(&copy);
      VariantCopy(&copy, value);
      set(name, copy, type);
      return S_OK;
    }
    Property& property = found->second;
    // A type argument of 0 skips this check, as in the real interface where 0 leaves the type of
    // an existing property alone. The accepted list is examined only after the types agree.
    if (type && type != property.type) return WBEM_E_TYPE_MISMATCH;
    if (!property.accepted.empty()) {
      bool ok = false;
      for (VARTYPE t : property.accepted) ok = ok || t == V_VT(value);
      if (!ok) return WBEM_E_TYPE_MISMATCH;
    }
    VariantClear(&property.value);
    // The value is stored as given, without coercion, and property.type stays. A VT_I4 written to
    // a CIM_UINT32 property is afterwards a VT_I4 under type CIM_UINT32.
    return VariantCopy(&property.value, value);
  }
  HRESULT STDMETHODCALLTYPE Delete(LPCWSTR name) override {
    ++calls_;
    auto found = properties_.find(name);
    if (found == properties_.end()) return WBEM_E_NOT_FOUND;
    VariantClear(&found->second.value);
    // Only the map entry goes; the name stays behind in order_, and GetNames passes over it
    // because has no longer finds it.
    properties_.erase(found);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR, LONG flags, VARIANT*, SAFEARRAY** names) override {
    ++calls_;
    lastNamesFlags_ = flags;
    std::vector<std::wstring> chosen;
    for (const std::wstring& name : order_) {
      if (!has(name)) continue;
      // Names beginning with two underscores are WMI's system properties. A name shorter than two
      // characters compares unequal and is kept.
      if ((flags & WBEM_FLAG_NONSYSTEM_ONLY) && name.compare(0, 2, L"__") == 0) continue;
      chosen.push_back(name);
    }
    // With no names chosen this is a vector of zero elements, not a null array.
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, ULONG(chosen.size()));
    for (LONG i = 0; i < LONG(chosen.size()); ++i) {
      BSTR text = SysAllocString(chosen[i].c_str());
      // SafeArrayPutElement stores a copy of the BSTR, so the local one is freed right after. The
      // array and its copies go to the caller.
      SafeArrayPutElement(array, &i, text);
      SysFreeString(text);
    }
    *names = array;
    return S_OK;
  }

  // Not needed by the client.
  HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet**) override { return no(); }
  HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG) override { return no(); }
  HRESULT STDMETHODCALLTYPE Next(LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*) override {
    return no();
  }
  HRESULT STDMETHODCALLTYPE EndEnumeration() override { return no(); }
  HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override {
    return no();
  }
  HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject**) override { return no(); }
  HRESULT STDMETHODCALLTYPE GetObjectText(LONG, BSTR*) override { return no(); }
  HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG, IWbemClassObject**) override { return no(); }
  HRESULT STDMETHODCALLTYPE SpawnInstance(LONG, IWbemClassObject**) override { return no(); }
  HRESULT STDMETHODCALLTYPE CompareTo(LONG, IWbemClassObject*) override { return no(); }
  HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR, BSTR*) override { return no(); }
  HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR) override { return no(); }
  HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR, LONG, IWbemClassObject**,
                                      IWbemClassObject**) override {
    return no();
  }
  HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, LONG, IWbemClassObject*,
                                      IWbemClassObject*) override {
    return no();
  }
  HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override { return no(); }
  HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG) override { return no(); }
  HRESULT STDMETHODCALLTYPE NextMethod(LONG, BSTR*, IWbemClassObject**,
                                       IWbemClassObject**) override {
    return no();
  }
  HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override { return no(); }
  HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) override {
    return no();
  }
  HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR, BSTR*) override { return no(); }

 private:
  // Counts the call as well, so that a client touching one of the unsupported methods does not go
  // unnoticed where a test compares calls().
  HRESULT no() {
    ++calls_;
    return WBEM_E_NOT_SUPPORTED;
  }

  std::map<std::wstring, Property> properties_;
  // Keeps the order of insertion, which the map loses. The map would sort a name of capital L's
  // before Name and __CLASS last, while the test of the names expects __CLASS first, as it was
  // added.
  std::vector<std::wstring> order_;
  std::vector<PutCall> puts_;
  // Starts at 1 for the test's own reference. A count of 1 at the end therefore means that
  // everyone else gave theirs back.
  ULONG refs_ = 1;
  int calls_ = 0;
  // -1 until GetNames is called, which differs from both flag values the tests expect.
  LONG lastNamesFlags_ = -1;
};

// VARIANT builders.
VARIANT scalar(VARTYPE type, int64_t value) {
  VARIANT v;
  VariantInit(&v);
  // The type is set before the switch, so a VARTYPE without a case still gets its tag, though no
  // value is stored for it.
  V_VT(&v) = type;
  switch (type) {
    case VT_I1: V_I1(&v) = CHAR(value); break;
    case VT_I2: V_I2(&v) = SHORT(value); break;
    case VT_I4: V_I4(&v) = LONG(value); break;
    case VT_I8: V_I8(&v) = value; break;
    case VT_UI1: V_UI1(&v) = BYTE(value); break;
    case VT_UI2: V_UI2(&v) = USHORT(value); break;
    case VT_UI4: V_UI4(&v) = ULONG(value); break;
    case VT_UI8: V_UI8(&v) = ULONGLONG(value); break;
    // Stored unchanged, so callers pass VARIANT_TRUE, which is -1, and not 1.
    case VT_BOOL: V_BOOL(&v) = VARIANT_BOOL(value); break;
    case VT_R8: V_R8(&v) = double(value); break;
    default: break;
  }
  return v;
}

// The BSTR belongs to the returned VARIANT. Handing that to set passes the ownership on; otherwise
// the caller has to clear it.
VARIANT text(const wchar_t* value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = SysAllocString(value);
  return v;
}

// VT_NULL is what a WMI property without a value holds. VariantInit alone would leave VT_EMPTY, a
// different type.
VARIANT nullValue() {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_NULL;
  return v;
}

// An array of elementType with the given 64-bit values stored in each
// element's own width.
VARIANT integerArray(VARTYPE elementType, const std::vector<int64_t>& values) {
  VARIANT v;
  VariantInit(&v);
  SAFEARRAY* array = SafeArrayCreateVector(elementType, 0, ULONG(values.size()));
  for (LONG i = 0; i < LONG(values.size()); ++i) {
    VARIANT element = scalar(elementType, values[i]);
    // SafeArrayPutElement wants the address of the raw element and copies as many bytes as the
    // element type is wide. The members of the VARIANT's union share one address, so that of the
    // byte member serves for each width.
    SafeArrayPutElement(array, &i, &V_UI1(&element));
  }
  // From here the VARIANT owns the array, and clearing it destroys the array too.
  V_VT(&v) = VT_ARRAY | elementType;
  V_ARRAY(&v) = array;
  return v;
}

// An array of texts; a null entry stays a null element.
VARIANT textArray(const std::vector<const wchar_t*>& values) {
  VARIANT v;
  VariantInit(&v);
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, ULONG(values.size()));
  for (LONG i = 0; i < LONG(values.size()); ++i) {
    // SafeArrayCreateVector zeroes its elements, so an index that is passed over holds a null
    // BSTR, which differs from an allocated empty text.
    if (!values[i]) continue;
    BSTR element = SysAllocString(values[i]);
    // The array keeps its own copy of the text, which is why the local BSTR is freed next.
    SafeArrayPutElement(array, &i, element);
    SysFreeString(element);
  }
  V_VT(&v) = VT_ARRAY | VT_BSTR;
  V_ARRAY(&v) = array;
  return v;
}

// The value a scalar VARIANT holds, read in its own width and signedness.
int64_t valueOf(const VARIANT& v) {
  switch (V_VT(&v)) {
    // The cast makes the result signed even where the compiler treats plain char as unsigned;
    // otherwise -7 could come back as 249.
    case VT_I1: return static_cast<signed char>(V_I1(&v));
    case VT_I2: return V_I2(&v);
    case VT_I4: return V_I4(&v);
    case VT_I8: return V_I8(&v);
    case VT_UI1: return V_UI1(&v);
    case VT_UI2: return V_UI2(&v);
    case VT_UI4: return V_UI4(&v);
    // Values above INT64_MAX wrap to negative numbers, so an expected value has to be given in the
    // same wrapped form.
    case VT_UI8: return int64_t(V_UI8(&v));
    // Gives the raw 16-bit value, -1 for true, so it compares directly with VARIANT_TRUE.
    case VT_BOOL: return V_BOOL(&v);
    // A marker for types that hold no integer; no case in the tests expects this number.
    default: return INT64_MIN;
  }
}

// Puts a CAWmiObject without services over the fake, so the conversions can be tested without a
// WMI connection. Tests fill fake_ and read through wrapper_, or write through wrapper_ and
// inspect fake_.
class FakeObjectTest : public ::testing::Test {
 protected:
  FakeObjectTest() : wrapper_(new CAWmiObject(smart_ptr<CAWmiServices>(), &fake_)) {}
  ~FakeObjectTest() override {
    // Deleted in the destructor's body, while fake_ is still alive, because the wrapper gives its
    // reference back to fake_ and the count is checked right after.
    delete wrapper_;
    // The wrapper gave back every reference it took.
    EXPECT_EQ(fake_.refs(), 1u);
  }

  FakeClassObject fake_;
  CAWmiObject* wrapper_;
};

// The eight targets of getInteger, read at once.
struct AllWidths {
  // In the order of the fields below: ok[0] belongs to s8, ok[1] to u8, and so on up to ok[7] for
  // u64.
  bool ok[8];
  int8_t s8 = 0;
  uint8_t u8 = 0;
  int16_t s16 = 0;
  uint16_t u16 = 0;
  int32_t s32 = 0;
  uint32_t u32 = 0;
  int64_t s64 = 0;
  uint64_t u64 = 0;
};

// The type of the field passed by reference picks the overload, so each call converts the same
// property to another width.
AllWidths readAll(CAWmiObject& object, const char* name) {
  AllWidths r;
  r.ok[0] = object.getInteger(name, r.s8);
  r.ok[1] = object.getInteger(name, r.u8);
  r.ok[2] = object.getInteger(name, r.s16);
  r.ok[3] = object.getInteger(name, r.u16);
  r.ok[4] = object.getInteger(name, r.s32);
  r.ok[5] = object.getInteger(name, r.u32);
  r.ok[6] = object.getInteger(name, r.s64);
  r.ok[7] = object.getInteger(name, r.u64);
  return r;
}

// Conversion extends the stored value by its own signedness to 64 bits and then cuts it to the
// target. A narrow target is no failure: the call succeeds and the high bits are lost.
TEST_F(FakeObjectTest, IntegersConvertToEveryWidth) {
  // Expected values computed with Python: the value cut to the target's
  // low bits and read as signed or unsigned.
  struct Case {
    VARTYPE type;
    int64_t stored;
    int8_t s8;
    uint8_t u8;
    int16_t s16;
    uint16_t u16;
    int32_t s32;
    uint32_t u32;
    int64_t s64;
    uint64_t u64;
  };
  // 3000000000 is 0xB2D05E00: the low byte is 0, the low 16 bits 0x5E00 are 24064, and all 32 bits
  // read as signed are -1294967296. The same bits 0xFFFE give 65534 in 32 bits when stored as
  // VT_UI2, but -2 when stored as VT_I2. A true boolean reads as 1, not as its stored -1.
  const Case cases[] = {
      {VT_I4, 0x1234, 52, 52, 4660, 4660, 4660, 4660, 4660, 4660},
      {VT_I2, -2, -2, 254, -2, 65534, -2, 4294967294u, -2, 18446744073709551614ull},
      {VT_UI2, 0xFFFE, -2, 254, -2, 65534, 65534, 65534, 65534, 65534},
      {VT_UI4, 3000000000, 0, 0, 24064, 24064, -1294967296, 3000000000u, 3000000000,
       3000000000},
      {VT_I8, -5000000000, 0, 0, 3584, 3584, -705032704, 3589934592u, -5000000000,
       18446744068709551616ull},
      {VT_UI8, -1, -1, 255, -1, 65535, -1, 4294967295u, -1, 18446744073709551615ull},
      {VT_I1, -128, -128, 128, -128, 65408, -128, 4294967168u, -128, 18446744073709551488ull},
      {VT_UI1, 200, -56, 200, 200, 200, 200, 200, 200, 200},
      {VT_BOOL, VARIANT_TRUE, 1, 1, 1, 1, 1, 1, 1, 1},
      {VT_BOOL, VARIANT_FALSE, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " value " << c.stored);
    fake_.set(L"Value", scalar(c.type, c.stored));
    AllWidths r = readAll(*wrapper_, "Value");
    // Each width must report success, also where the value does not fit.
    for (bool ok : r.ok) EXPECT_TRUE(ok);
    EXPECT_EQ(r.s8, c.s8);
    EXPECT_EQ(r.u8, c.u8);
    EXPECT_EQ(r.s16, c.s16);
    EXPECT_EQ(r.u16, c.u16);
    EXPECT_EQ(r.s32, c.s32);
    EXPECT_EQ(r.u32, c.u32);
    EXPECT_EQ(r.s64, c.s64);
    EXPECT_EQ(r.u64, c.u64);
  }
}

// getInteger does not parse texts, round reals or take the first element of an array. Each of
// these is refused, just like a missing property.
TEST_F(FakeObjectTest, OtherTypesAreNoIntegers) {
  fake_.set(L"Number", text(L"5"));  // WMI's 64-bit integers come like this
  fake_.set(L"Nothing", nullValue());
  fake_.set(L"Real", scalar(VT_R8, 3));
  fake_.set(L"List", integerArray(VT_I4, {1, 2}));
  for (const char* name : {"Number", "Nothing", "Real", "List", "Missing"}) {
    SCOPED_TRACE(name);
    // A value none of the properties holds, to show that a refused read leaves the caller's
    // variable as it was.
    int32_t value = 77;
    EXPECT_FALSE(wrapper_->getInteger(name, value));
    EXPECT_EQ(value, 77);
  }
  int64_t value = 0;
  // An empty or null name is refused too, not just one the object does not know.
  EXPECT_FALSE(wrapper_->getInteger("", value));
  EXPECT_FALSE(wrapper_->getInteger(nullptr, value));
}

// Arrays go through the same extension and cutting as single integers, with one difference: a
// boolean element keeps its stored -1, where getInteger turns true into 1.
TEST_F(FakeObjectTest, IntegerArraysConvertEachElement) {
  fake_.set(L"Big", integerArray(VT_UI4, {3000000000, 7}));
  fake_.set(L"Flags", integerArray(VT_BOOL, {VARIANT_TRUE, VARIANT_FALSE}));
  fake_.set(L"Small", integerArray(VT_I2, {-2}));
  fake_.set(L"Empty", integerArray(VT_I4, {}));
  fake_.set(L"Texts", textArray({L"1"}));
  fake_.set(L"Single", scalar(VT_I4, 1));

  CADynArray<uint64_t> big;
  ASSERT_TRUE(wrapper_->getIntegerArray("Big", big));
  ASSERT_EQ(big.getCount(), 2u);
  EXPECT_EQ(*big.at(0), 3000000000ull);
  EXPECT_EQ(*big.at(1), 7ull);
  CADynArray<int32_t> bigSigned;
  ASSERT_TRUE(wrapper_->getIntegerArray("Big", bigSigned));
  // 3000000000 does not fit into a signed 32-bit target; its bits 0xB2D05E00 read as signed give
  // this number, without an error.
  EXPECT_EQ(*bigSigned.at(0), -1294967296);

  // Booleans keep their 16-bit value: all bits set for true.
  CADynArray<int32_t> flags;
  ASSERT_TRUE(wrapper_->getIntegerArray("Flags", flags));
  ASSERT_EQ(flags.getCount(), 2u);
  EXPECT_EQ(*flags.at(0), -1);
  EXPECT_EQ(*flags.at(1), 0);
  CADynArray<uint8_t> flagBytes;
  ASSERT_TRUE(wrapper_->getIntegerArray("Flags", flagBytes));
  // The low 8 bits of -1 are 0xFF.
  EXPECT_EQ(*flagBytes.at(0), 255u);
  CADynArray<uint64_t> flagWords;
  ASSERT_TRUE(wrapper_->getIntegerArray("Flags", flagWords));
  // The 16-bit -1 is sign-extended to 64 bits before it is read as unsigned, so all 64 bits are
  // set and not just 16.
  EXPECT_EQ(*flagWords.at(0), 18446744073709551615ull);

  // Appended after what the array held.
  CADynArray<uint16_t> small;
  uint16_t before = 9;
  small.append(before);
  ASSERT_TRUE(wrapper_->getIntegerArray("Small", small));
  ASSERT_EQ(small.getCount(), 2u);
  EXPECT_EQ(*small.at(0), 9u);
  EXPECT_EQ(*small.at(1), 65534u);

  CADynArray<int8_t> empty;
  // An array without elements is a success with nothing appended. Callers can thereby tell it from
  // a property that is no integer array.
  EXPECT_TRUE(wrapper_->getIntegerArray("Empty", empty));
  EXPECT_EQ(empty.getCount(), 0u);

  // Shared by the three refusals, so the count of 0 at the end shows that none of them appended
  // anything before failing.
  CADynArray<int32_t> refused;
  EXPECT_FALSE(wrapper_->getIntegerArray("Texts", refused));
  EXPECT_FALSE(wrapper_->getIntegerArray("Single", refused));
  EXPECT_FALSE(wrapper_->getIntegerArray("Missing", refused));
  EXPECT_EQ(refused.getCount(), 0u);
}

// Covers both text widths. The size argument counts characters including the terminator, and a
// text that is too long is cut and still reported as success.
TEST_F(FakeObjectTest, TextsAreCopiedAndCut) {
  fake_.set(L"Name", text(L"Hello"));
  fake_.set(L"Empty", text(L""));
  fake_.set(L"Nothing", nullValue());
  fake_.set(L"Number", scalar(VT_I4, 5));

  char narrow[16];
  ASSERT_TRUE(wrapper_->getString("Name", narrow, sizeof narrow));
  EXPECT_STREQ(narrow, "Hello");
  wchar_t wide[16];
  // The size of a wide buffer is given in characters, so sizeof, which counts bytes, would be
  // wrong here.
  ASSERT_TRUE(wrapper_->getString("Name", wide, 16));
  EXPECT_STREQ(wide, L"Hello");
  // Four places hold three characters and the terminator, so "Hello" becomes "Hel". The wide
  // buffer of three below holds "He".
  char cut[4];
  ASSERT_TRUE(wrapper_->getString("Name", cut, sizeof cut));
  EXPECT_STREQ(cut, "Hel");
  wchar_t wideCut[3];
  ASSERT_TRUE(wrapper_->getString("Name", wideCut, 3));
  EXPECT_STREQ(wideCut, L"He");
  // Filled beforehand, so the empty result must have been written by the call.
  strcpy(narrow, "old");
  ASSERT_TRUE(wrapper_->getString("Empty", narrow, sizeof narrow));
  EXPECT_STREQ(narrow, "");

  // A null value is no text, and the buffer holds nothing afterwards.
  for (const char* name : {"Nothing", "Number", "Missing"}) {
    SCOPED_TRACE(name);
    strcpy(narrow, "old");
    EXPECT_FALSE(wrapper_->getString(name, narrow, sizeof narrow));
    EXPECT_STREQ(narrow, "");
    wcscpy(wide, L"old");
    EXPECT_FALSE(wrapper_->getString(name, wide, 16));
    EXPECT_STREQ(wide, L"");
  }
  // Without room for even the terminator, or without a buffer, the call has to fail and write
  // nothing.
  EXPECT_FALSE(wrapper_->getString("Name", narrow, 0));
  EXPECT_FALSE(wrapper_->getString("Name", static_cast<char*>(nullptr), 8));
}

TEST_F(FakeObjectTest, EightBitTextsUseTheAnsiCodePage) {
  // The expected bytes hold for code page 1252 only; another system code page would map these
  // characters differently or not at all.
  if (GetACP() != 1252) GTEST_SKIP() << "the ANSI code page is " << GetACP();
  // U+00E9 and U+20AC in code page 1252 (Python: "\u00e9\u20ac".encode("cp1252")).
  fake_.set(L"Name", text(L"\u00e9\u20ac"));
  char narrow[8];
  ASSERT_TRUE(wrapper_->getString("Name", narrow, sizeof narrow));
  EXPECT_EQ(std::string(narrow), std::string("\xe9\x80"));
  // The way back: the setter must read the same two bytes in the ANSI code page and store the two
  // UTF-16 characters they stand for.
  EXPECT_TRUE(wrapper_->setString("Written", "\xe9\x80"));
  const VARIANT* written = fake_.value(L"Written");
  ASSERT_NE(written, nullptr);
  ASSERT_EQ(V_VT(written), VT_BSTR);
  EXPECT_STREQ(V_BSTR(written), L"\u00e9\u20ac");
}

// Pins the kind numbers themselves rather than the named constants, so renumbering the constants
// would show up here.
TEST_F(FakeObjectTest, KindsFollowTheVarType) {
  struct Case {
    VARIANT value;
    uint32_t kind;
  };
  // An array has the kind of its elements with 0x100 added: VT_I4 is 10, or 0x0A, so its array is
  // 0x10A. A type without a kind of its own, such as VT_R8, gives 1.
  const Case cases[] = {
      {nullValue(), 2},
      {scalar(VT_BOOL, VARIANT_TRUE), 3},
      {scalar(VT_UI1, 1), 4},
      {scalar(VT_UI2, 1), 5},
      {scalar(VT_UI4, 1), 6},
      {scalar(VT_UI8, 1), 7},
      {scalar(VT_I1, 1), 8},
      {scalar(VT_I2, 1), 9},
      {scalar(VT_I4, 1), 10},
      {scalar(VT_I8, 1), 11},
      {text(L"x"), 12},
      {scalar(VT_R8, 1), 1},
      {integerArray(VT_I4, {1}), 0x10A},
      {integerArray(VT_UI1, {1}), 0x104},
      {textArray({L"x"}), 0x10C},
  };
  for (const Case& c : cases) {
    // Read before set takes the value over. After that the fake owns what the VARIANT points to,
    // and the next round frees it.
    VARTYPE expected = V_VT(&c.value);
    SCOPED_TRACE(testing::Message() << "VARTYPE " << expected);
    fake_.set(L"Value", c.value);
    VARTYPE seen = 0;
    EXPECT_EQ(wrapper_->getPropertyKind("Value", &seen), c.kind);
    EXPECT_EQ(seen, expected);
    // The numeric kinds run from 3, boolean, to 11, signed 64-bit. Null, other types, texts and
    // arrays lie outside that range.
    EXPECT_EQ(isWmiNumericKind(c.kind), c.kind >= 3 && c.kind <= 11);
  }
  // Kind 0 means that there is no such property, unlike 2, which is a property holding null.
  EXPECT_EQ(wrapper_->getPropertyKind("Missing"), 0u);
  EXPECT_EQ(wrapper_->getPropertyKind(""), 0u);
}

// Follows the count of inner through each getter: whatever the client hands out carries exactly
// one reference, and its temporary copies leave none behind.
TEST_F(FakeObjectTest, ObjectValuesKeepTheirReferencesBalanced) {
  FakeClassObject inner;
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_UNKNOWN;
  V_UNKNOWN(&v) = &inner;
  inner.AddRef();  // the VARIANT's own
  fake_.set(L"Embedded", v);
  VARIANT list;
  VariantInit(&list);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, 3);
  // Putting an interface into the array takes a reference for each filled element. Element 1 is
  // left out and stays null.
  for (LONG i : {0L, 2L}) SafeArrayPutElement(array, &i, static_cast<IUnknown*>(&inner));
  V_VT(&list) = VT_ARRAY | VT_UNKNOWN;
  V_ARRAY(&list) = array;
  fake_.set(L"Objects", list);
  // Four at this point: the test's own, the one of the single VARIANT, and two from the array. set
  // takes the VARIANTs over without adding any.
  ULONG held = inner.refs();

  IUnknown* unknown = wrapper_->getUnknownProperty("Embedded");
  ASSERT_EQ(unknown, static_cast<IUnknown*>(&inner));
  EXPECT_EQ(inner.refs(), held + 1);
  // The raw pointer came with a reference, and giving it back is up to the caller.
  unknown->Release();
  {
    smart_ptr<CAWmiObject> object = wrapper_->getObjectProperty("Embedded");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->object(), static_cast<IWbemClassObject*>(&inner));
    // Just one more reference while the wrapper lives: the copy that was read out of the property
    // must already have been cleared. Leaving the block drops the wrapper and with it this
    // reference.
    EXPECT_EQ(inner.refs(), held + 1);
  }
  EXPECT_EQ(inner.refs(), held);

  CADynArray<IUnknown*> objects;
  ASSERT_TRUE(wrapper_->getUnknownArray("Objects", objects));
  EXPECT_EQ(objects.getCount(), 2u);  // the null element is left out
  EXPECT_EQ(inner.refs(), held + 2);
  // Each pointer in the array carries its own reference, and the array of raw pointers does not
  // release them by itself.
  for (unsigned i = 0; i < objects.getCount(); ++i) (*objects.at(i))->Release();
  EXPECT_EQ(inner.refs(), held);

  fake_.set(L"Number", scalar(VT_I4, 1));
  EXPECT_EQ(wrapper_->getUnknownProperty("Number"), nullptr);
  EXPECT_FALSE(wrapper_->getObjectProperty("Number"));
  EXPECT_FALSE(wrapper_->getUnknownArray("Number", objects));
  // inner is a local and goes away before fake_ does. Replacing both properties makes the fake
  // release its three references now, which leaves just the test's own.
  fake_.set(L"Embedded", nullValue());
  fake_.set(L"Objects", nullValue());
  EXPECT_EQ(inner.refs(), 1u);
}

TEST_F(FakeObjectTest, TextArraysAreCopiedForTheCaller) {
  // The null element is dropped and the empty text kept, so four elements come out as three, and
  // later ones move down by one index.
  fake_.set(L"Names", textArray({L"one", nullptr, L"", L"three"}));
  fake_.set(L"Numbers", integerArray(VT_I4, {1}));
  CADynArray<char*> narrow;
  ASSERT_TRUE(wrapper_->getStringArray("Names", narrow));
  ASSERT_EQ(narrow.getCount(), 3u);
  EXPECT_STREQ(*narrow.at(0), "one");
  EXPECT_STREQ(*narrow.at(1), "");
  EXPECT_STREQ(*narrow.at(2), "three");
  // The texts are allocated one by one for the caller and are released with free; the array holds
  // nothing but the pointers.
  for (unsigned i = 0; i < narrow.getCount(); ++i) free(*narrow.at(i));
  CADynArray<wchar_t*> wide;
  ASSERT_TRUE(wrapper_->getStringArray("Names", wide));
  ASSERT_EQ(wide.getCount(), 3u);
  EXPECT_STREQ(*wide.at(2), L"three");
  for (unsigned i = 0; i < wide.getCount(); ++i) free(*wide.at(i));
  CADynArray<char*> refused;
  EXPECT_FALSE(wrapper_->getStringArray("Numbers", refused));
  EXPECT_EQ(refused.getCount(), 0u);
}

// Checks both the VARTYPE and the value that reach the object. Without a kind, or with one that is
// no integer kind, the C++ type of the argument chooses the VARTYPE.
TEST_F(FakeObjectTest, IntegerSettersWriteTheChosenType) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, as the lambdas capture nothing and get the object as
    // their argument.
    bool (*write)(CAWmiObject&);
    VARTYPE type;
    int64_t stored;
  };
  // The value is extended by its own signedness first and then cut: int8_t -1 written as unsigned
  // 32-bit gives 4294967295, and 0x100000005 cut to 8 bits gives 5. For a boolean any non-zero
  // number, such as 5, becomes VARIANT_TRUE.
  const Case cases[] = {
      {"own kind signed 32", [](CAWmiObject& o) { return o.setInteger("V", int32_t(-7), 0); },
       VT_I4, -7},
      {"own kind signed 8", [](CAWmiObject& o) { return o.setInteger("V", int8_t(-7)); }, VT_I1,
       -7},
      {"own kind unsigned 8", [](CAWmiObject& o) { return o.setInteger("V", uint8_t(200)); },
       VT_UI1, 200},
      {"own kind signed 16", [](CAWmiObject& o) { return o.setInteger("V", int16_t(-300)); },
       VT_I2, -300},
      {"own kind unsigned 16", [](CAWmiObject& o) { return o.setInteger("V", uint16_t(60000)); },
       VT_UI2, 60000},
      {"own kind unsigned 32",
       [](CAWmiObject& o) { return o.setInteger("V", uint32_t(3000000000u)); }, VT_UI4,
       3000000000},
      {"own kind signed 64",
       [](CAWmiObject& o) { return o.setInteger("V", int64_t(-5000000000)); }, VT_I8,
       -5000000000},
      {"own kind unsigned 64",
       [](CAWmiObject& o) { return o.setInteger("V", uint64_t(5000000000u)); }, VT_UI8,
       5000000000},
      {"a string kind is no integer kind",
       [](CAWmiObject& o) { return o.setInteger("V", int16_t(5), kWmiString); }, VT_I2, 5},
      {"cut to 8 bits",
       [](CAWmiObject& o) { return o.setInteger("V", uint64_t(0x100000005ull), kWmiUnsigned8); },
       VT_UI1, 5},
      {"widened unsigned",
       [](CAWmiObject& o) { return o.setInteger("V", int8_t(-1), kWmiUnsigned32); }, VT_UI4,
       4294967295},
      {"widened signed",
       [](CAWmiObject& o) { return o.setInteger("V", int8_t(-1), kWmiSigned64); }, VT_I8, -1},
      {"cut to signed 16",
       [](CAWmiObject& o) { return o.setInteger("V", uint16_t(0xFFFF), kWmiSigned16); }, VT_I2,
       -1},
      {"boolean true", [](CAWmiObject& o) { return o.setInteger("V", int32_t(5), kWmiBoolean); },
       VT_BOOL, VARIANT_TRUE},
      {"boolean false",
       [](CAWmiObject& o) { return o.setInteger("V", uint64_t(0), kWmiBoolean); }, VT_BOOL,
       VARIANT_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.write(*wrapper_));
    ASSERT_FALSE(fake_.puts().empty());
    EXPECT_EQ(fake_.puts().back().valueType, c.type);
    // A new property carries the CIM type equal to the VARTYPE.
    EXPECT_EQ(fake_.puts().back().typeArgument, CIMTYPE(c.type));
    const VARIANT* stored = fake_.value(L"V");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(V_VT(stored), c.type);
    EXPECT_EQ(valueOf(*stored), c.stored);
    // Each case needs a new property. Were V left from the case before, its type would refuse the
    // first Put and the setter would go into its retries.
    fake_.Delete(L"V");
  }
}

// Each setter is checked by what the fake holds afterwards. An empty text is a value and gets
// stored, while a null pointer or a count of 0 is refused without creating the property.
TEST_F(FakeObjectTest, TextAndByteSetters) {
  ASSERT_TRUE(wrapper_->setString("Narrow", "abc"));
  ASSERT_TRUE(wrapper_->setString("Wide", L"d\u00e9f"));
  ASSERT_TRUE(wrapper_->setString("Empty", ""));
  EXPECT_FALSE(wrapper_->setString("Null", static_cast<const char*>(nullptr)));
  EXPECT_STREQ(V_BSTR(fake_.value(L"Narrow")), L"abc");
  EXPECT_STREQ(V_BSTR(fake_.value(L"Wide")), L"d\u00e9f");
  EXPECT_STREQ(V_BSTR(fake_.value(L"Empty")), L"");
  EXPECT_FALSE(fake_.has(L"Null"));

  // The null in the middle is stored as a null element, and reading the list back then leaves it
  // out.
  const char* texts[] = {"a", nullptr, "ccc"};
  ASSERT_TRUE(wrapper_->setStringArray("List", texts, 3));
  const VARIANT* list = fake_.value(L"List");
  ASSERT_EQ(V_VT(list), VT_ARRAY | VT_BSTR);
  CADynArray<wchar_t*> back;
  ASSERT_TRUE(wrapper_->getStringArray("List", back));
  ASSERT_EQ(back.getCount(), 2u);  // the null text is a null element
  EXPECT_STREQ(*back.at(0), L"a");
  EXPECT_STREQ(*back.at(1), L"ccc");
  for (unsigned i = 0; i < back.getCount(); ++i) free(*back.at(i));
  const wchar_t* wideTexts[] = {L"x"};
  ASSERT_TRUE(wrapper_->setStringArray("WideList", wideTexts, 1));
  EXPECT_FALSE(wrapper_->setStringArray("None", texts, 0));
  EXPECT_FALSE(wrapper_->setStringArray("None", static_cast<const char* const*>(nullptr), 2));

  const uint8_t bytes[] = {0, 1, 0xFE, 0xFF};
  ASSERT_TRUE(wrapper_->setByteArray("Bytes", bytes, 4));
  EXPECT_EQ(V_VT(fake_.value(L"Bytes")), VT_ARRAY | VT_UI1);
  CADynArray<uint8_t> read;
  ASSERT_TRUE(wrapper_->getIntegerArray("Bytes", read));
  ASSERT_EQ(read.getCount(), 4u);
  // Includes 0 and bytes above 0x7F, so neither a stop at a zero nor a sign extension would pass.
  EXPECT_EQ(memcmp(read.getData(), bytes, 4), 0);
  EXPECT_FALSE(wrapper_->setByteArray("NoBytes", bytes, 0));
  EXPECT_FALSE(fake_.has(L"None"));
  EXPECT_FALSE(fake_.has(L"NoBytes"));

  EXPECT_TRUE(wrapper_->deleteProperty("Bytes"));
  EXPECT_FALSE(fake_.has(L"Bytes"));
  // Deleting the same name again fails, since the first call has removed it.
  EXPECT_FALSE(wrapper_->deleteProperty("Bytes"));
  EXPECT_FALSE(wrapper_->deleteProperty(""));
}

TEST_F(FakeObjectTest, PutRetriesWithThePropertysTypeThenAsText) {
  // The property takes unsigned 32-bit values only as its own CIM type.
  fake_.set(L"Level", scalar(VT_UI4, 0), CIM_UINT32);
  // int32_t offers VT_I4, type 3, which the fake refuses because the property has type 19. The
  // second Put repeats the value with the property's own type and succeeds, so two Puts are
  // recorded.
  ASSERT_TRUE(wrapper_->setInteger("Level", int32_t(12)));
  ASSERT_EQ(fake_.puts().size(), 2u);
  EXPECT_EQ(fake_.puts()[0].typeArgument, CIMTYPE(VT_I4));
  EXPECT_EQ(fake_.puts()[1].typeArgument, CIMTYPE(CIM_UINT32));
  EXPECT_EQ(fake_.puts()[1].valueType, VT_I4);

  // A 64-bit property that takes texts only, as WMI's do.
  fake_.set(L"Size", text(L"0"), CIM_UINT64, {VT_BSTR});
  // VT_UI8 and CIM_UINT64 are the same number, so here it is the accepted list that refuses both
  // the first try and the one with the property's type. The third offers the decimal text, which
  // brings the total from 2 to 5.
  ASSERT_TRUE(wrapper_->setInteger("Size", uint64_t(18446744073709551615ull)));
  ASSERT_EQ(fake_.puts().size(), 5u);
  EXPECT_EQ(fake_.puts()[2].valueType, VT_UI8);
  EXPECT_EQ(fake_.puts()[3].valueType, VT_UI8);
  EXPECT_EQ(fake_.puts()[3].typeArgument, CIMTYPE(CIM_UINT64));
  EXPECT_EQ(fake_.puts()[4].valueType, VT_BSTR);
  EXPECT_EQ(fake_.puts()[4].typeArgument, CIMTYPE(CIM_UINT64));
  EXPECT_STREQ(V_BSTR(fake_.value(L"Size")), L"18446744073709551615");

  // A property that takes no text either: the third answer is the result.
  fake_.set(L"Fixed", scalar(VT_I2, 0), CIM_SINT16, {VT_I2});
  // The first Put fails on the type, 3 against 2; the second has the right type but offers a
  // VT_I4, and the third offers a text. Both are outside the accepted list, so the setter gives up
  // after three, at 8 in total.
  EXPECT_FALSE(wrapper_->setInteger("Fixed", int32_t(1)));
  EXPECT_EQ(fake_.puts().size(), 8u);
  EXPECT_EQ(putWmiProperty(nullptr, L"x", nullptr), E_INVALIDARG);
}

TEST_F(FakeObjectTest, PropertyNamesWithAndWithoutSystemNames) {
  fake_.set(L"__CLASS", text(L"Fake"));
  fake_.set(L"Name", text(L"n"));
  fake_.set(std::wstring(300, L'L'), scalar(VT_I4, 1));
  CADynArray<WmiPropertyName> names;
  // getPropertyNames replaces what the array held, unlike getIntegerArray, which appends. This
  // entry must be gone after the first call.
  WmiPropertyName stale = {"stale"};
  names.append(stale);
  ASSERT_TRUE(wrapper_->getPropertyNames(names, false));
  EXPECT_EQ(fake_.lastNamesFlags(), WBEM_FLAG_NONSYSTEM_ONLY);
  ASSERT_EQ(names.getCount(), 2u);
  EXPECT_STREQ(names.at(0)->text, "Name");
  // An entry takes 255 characters and a terminator, so the name of 300 is cut rather than left
  // out.
  EXPECT_EQ(std::string(names.at(1)->text), std::string(255, 'L'));
  ASSERT_TRUE(wrapper_->getPropertyNames(names, true));
  EXPECT_EQ(fake_.lastNamesFlags(), 0);
  // Three and not five: the second call starts over instead of adding to the names of the first.
  ASSERT_EQ(names.getCount(), 3u);
  EXPECT_STREQ(names.at(0)->text, "__CLASS");
}

TEST_F(FakeObjectTest, AnotherThreadIsRefusedWithoutTouchingTheObject) {
  fake_.set(L"Value", scalar(VT_I4, 5));
  // Compared after the join. The refusal has to come before the client calls any counted method of
  // the object, so the number may not change.
  int callsBefore = fake_.calls();
  // Start as true, so the checks pass only if the thread really ran and each call answered false.
  bool read = true, written = true, named = true;
  char buffer[8] = "old";
  // A second holder for the other thread to drop. wrapper_ is used afterwards and deleted by the
  // fixture, so dropping this holder must not destroy it.
  smart_ptr<CAWmiObject> shared(wrapper_);
  std::thread other([&] {
    int32_t value = 0;
    read = shared->getInteger("Value", value) || shared->getString("Value", buffer, 8);
    written = shared->setInteger("Value", int32_t(6));
    CADynArray<WmiPropertyName> names;
    named = shared->getPropertyNames(names, true);
    HRESULT result = S_OK;
    EXPECT_FALSE(shared->execMethod("M", smart_ptr<CAWmiObject>(), &result));
    // Dropping a holder on another thread is allowed.
    shared.release();
  });
  // The flags and the buffer are written by the thread without a lock, so they may be read only
  // after the join.
  other.join();
  EXPECT_FALSE(read);
  EXPECT_FALSE(written);
  EXPECT_FALSE(named);
  EXPECT_EQ(fake_.calls(), callsBefore);
  int32_t value = 0;
  // The creating thread can still use the object, and the 5 shows that the foreign setInteger did
  // not get through.
  EXPECT_TRUE(wrapper_->getInteger("Value", value));
  EXPECT_EQ(value, 5);
}

TEST(WmiObjectWithoutComObject, EverythingFails) {
  smart_ptr<CAWmiObject> object;
  // adopt takes over the reference the new object starts with, so the object goes away together
  // with this smart pointer.
  object.adopt(new CAWmiObject(smart_ptr<CAWmiServices>(), nullptr));
  int32_t value = 0;
  char buffer[8];
  CADynArray<WmiPropertyName> names;
  EXPECT_FALSE(object->getInteger("A", value));
  EXPECT_FALSE(object->getString("A", buffer, sizeof buffer));
  EXPECT_FALSE(object->getPropertyNames(names, true));
  EXPECT_FALSE(object->setInteger("A", value));
  EXPECT_FALSE(object->deleteProperty("A"));
  EXPECT_EQ(object->getPropertyKind("A"), 0u);
  HRESULT result = S_OK;
  EXPECT_FALSE(object->getMethodParameters("M", &result));
  // With no COM object there is no WMI code to pass on, so the client reports this fixed one.
  EXPECT_EQ(result, E_NOINTERFACE);
  // Set back to success, so that the second call has to write the failure itself.
  result = S_OK;
  EXPECT_FALSE(object->execMethod("M", smart_ptr<CAWmiObject>(), &result));
  EXPECT_EQ(result, E_NOINTERFACE);
}

// --- Against Wine's WMI ---

// CLASS.PROPERTY=VALUE lines that Wine's wmic printed (wmi_test.py).
std::map<std::string, std::string> readReference() {
  // A file that cannot be opened gives no lines and thus an empty map, which SetUp of the fixture
  // turns into a failure.
  std::map<std::string, std::string> values;
  std::ifstream in(SV_TESTDATA_DIR "/wmi/reference.txt");
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    // Split at the first equals sign, so a value may contain more of them. A key with nothing
    // after the sign is kept with an empty text, which is how a null property appears here.
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

class WineWmiTest : public ::testing::Test {
 protected:
  // Read once for all tests of the suite. StdRegProvTest inherits both functions, so the file is
  // read anew for that suite.
  static void SetUpTestSuite() {
    reference_ = new std::map<std::string, std::string>(readReference());
  }
  static void TearDownTestSuite() { delete reference_; }

  void SetUp() override {
    ASSERT_FALSE(reference_->empty()) << "no reference values from wmic";
    // Starts as a failure, so the check below passes only if connectWmi reports its success
    // through the pointer.
    HRESULT result = E_FAIL;
    services_ = connectWmi("root\\cimv2", &result);
    // HRESULTs of 0 and above are successes; comparing with S_OK would reject success codes that
    // carry extra information.
    ASSERT_GE(result, 0);
    ASSERT_TRUE(services_);
  }

  const std::string& expected(const std::string& key) {
    // A lookup with find does not insert the key, so a misspelled key fails the test instead of
    // quietly giving an empty text.
    auto found = reference_->find(key);
    EXPECT_NE(found, reference_->end()) << key;
    // Static because the function returns a reference, which has to stay valid after the call.
    static const std::string none = "<missing>";
    return found == reference_->end() ? none : found->second;
  }

  // Gives the first instance of the class, or a null pointer when the query fails or finds
  // nothing, which callers check before use. The enumerator is dropped on return, and the object
  // is used without it.
  smart_ptr<CAWmiObject> firstOf(const char* className) {
    std::string query = std::string("SELECT * FROM ") + className;
    HRESULT result = E_FAIL;
    smart_ptr<CAWmiEnumerator> enumerator = services_->execQuery(query.c_str(), &result);
    EXPECT_GE(result, 0);
    if (!enumerator) return smart_ptr<CAWmiObject>();
    return enumerator->next();
  }

  static std::map<std::string, std::string>* reference_;
  smart_ptr<CAWmiServices> services_;
};

std::map<std::string, std::string>* WineWmiTest::reference_ = nullptr;

TEST_F(WineWmiTest, TheOperatingSystemsCaptionIsWhatWmicSays) {
  char narrow[256] = "old";
  ASSERT_TRUE(services_->queryFirstString("Win32_OperatingSystem", "Caption", narrow,
                                          sizeof narrow));
  EXPECT_EQ(std::string(narrow), expected("Win32_OperatingSystem.Caption"));
  wchar_t wide[256];
  ASSERT_TRUE(services_->queryFirstString("Win32_OperatingSystem", "Caption", wide, 256));
  const std::string& caption = expected("Win32_OperatingSystem.Caption");
  // The reference text is widened byte by byte, which gives the right characters as long as the
  // caption is plain ASCII.
  EXPECT_EQ(std::wstring(wide), std::wstring(caption.begin(), caption.end()));
}

// A WMI date text ("yyyymmddHHMMSS.ffffff+zzz") as seconds since 1601; -1
// when it is not one.
int64_t wmiDateSeconds(const std::string& text) {
  // 25 is the length of the whole form, and index 14 is the dot behind the 14 digits of date and
  // time. The fraction and the zone offset are not examined and do not enter the result.
  if (text.size() != 25 || text[14] != '.') return -1;
  for (size_t i = 0; i < 14; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
  }
  // The digits were checked above, so stoi cannot fail, and four digits at most fit into a WORD.
  auto field = [&](size_t at, size_t length) { return WORD(std::stoi(text.substr(at, length))); };
  SYSTEMTIME time = {};
  time.wYear = field(0, 4);
  time.wMonth = field(4, 2);
  time.wDay = field(6, 2);
  time.wHour = field(8, 2);
  time.wMinute = field(10, 2);
  time.wSecond = field(12, 2);
  FILETIME ticks;
  // Also refuses digits that form no date, such as a month 13.
  if (!SystemTimeToFileTime(&time, &ticks)) return -1;
  // A FILETIME counts steps of 100 nanoseconds, ten million to the second.
  return int64_t((uint64_t(ticks.dwHighDateTime) << 32 | ticks.dwLowDateTime) / 10000000u);
}

TEST_F(WineWmiTest, PropertiesOfEachTypeMatchWmic) {
  // Integer properties in the types Wine delivers them: 8-bit unsigned,
  // 16-bit signed, 32-bit signed (WMI's 16- and 32-bit unsigned values),
  // and a boolean that wmic prints as -1.
  struct Case {
    const char* className;
    const char* property;
    uint32_t kind;
  };
  const Case integers[] = {
      {"Win32_BIOS", "SystemBiosMajorVersion", kWmiUnsigned8},
      {"Win32_OperatingSystem", "CurrentTimeZone", kWmiSigned16},
      {"Win32_OperatingSystem", "OSType", kWmiSigned32},
      {"Win32_OperatingSystem", "OSLanguage", kWmiSigned32},
      {"Win32_ComputerSystem", "NumberOfLogicalProcessors", kWmiSigned32},
      {"Win32_Processor", "AddressWidth", kWmiSigned32},
      {"Win32_OperatingSystem", "Primary", kWmiBoolean},
  };
  for (const Case& c : integers) {
    std::string key = std::string(c.className) + "." + c.property;
    SCOPED_TRACE(key);
    smart_ptr<CAWmiObject> object = firstOf(c.className);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->getPropertyKind(c.property), c.kind);
    int64_t printed = std::stoll(expected(key));
    // A boolean reads as 1 for true (wmic prints VARIANT_TRUE, -1).
    int64_t want = c.kind == kWmiBoolean ? (printed == -1 ? 1 : 0) : printed;
    int64_t wide = 0;
    ASSERT_TRUE(object->getInteger(c.property, wide));
    EXPECT_EQ(wide, want);
    uint8_t low = 0;
    ASSERT_TRUE(object->getInteger(c.property, low));
    // The narrow read keeps the low byte: a printed 1033, which is 0x409, has to come back as 9,
    // and a -60 as 196.
    EXPECT_EQ(low, uint8_t(want & 0xFF));
    char asText[32];
    // getString does not format numbers; it takes properties that hold a text and refuses the
    // others.
    EXPECT_FALSE(object->getString(c.property, asText, sizeof asText));
  }

  // Texts: a plain one, a date, and a 64-bit integer that WMI gives as text
  // and getInteger therefore refuses.
  const Case texts[] = {
      {"Win32_OperatingSystem", "BuildNumber", kWmiString},
      {"Win32_OperatingSystem", "Version", kWmiString},
      {"Win32_OperatingSystem", "InstallDate", kWmiString},
      {"Win32_OperatingSystem", "TotalVisibleMemorySize", kWmiString},
      {"Win32_ComputerSystem", "Name", kWmiString},
  };
  for (const Case& c : texts) {
    std::string key = std::string(c.className) + "." + c.property;
    SCOPED_TRACE(key);
    smart_ptr<CAWmiObject> object = firstOf(c.className);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->getPropertyKind(c.property), c.kind);
    char value[256];
    ASSERT_TRUE(object->getString(c.property, value, sizeof value));
    if (std::string(c.property) == "InstallDate") {
      // Wine 10 gives the moment of the query as the install date: the two
      // readings agree as dates within minutes of each other.
      int64_t ours = wmiDateSeconds(value), theirs = wmiDateSeconds(expected(key));
      ASSERT_GE(ours, 0) << value;
      ASSERT_GE(theirs, 0) << expected(key);
      EXPECT_LE(ours > theirs ? ours - theirs : theirs - ours, 600) << value << " " << expected(key);
    } else {
      EXPECT_EQ(std::string(value), expected(key));
    }
    uint64_t number = 0;
    // Holds for TotalVisibleMemorySize too, although its text is a plain number: callers have to
    // read it with getString and convert it themselves.
    EXPECT_FALSE(object->getInteger(c.property, number));
  }
}

TEST_F(WineWmiTest, ANullPropertyIsNoText) {
  // The key must be in the file with an empty value; a missing key would give a different text and
  // fail here.
  ASSERT_EQ(expected("Win32_BIOS.CurrentLanguage"), "");  // wmic prints nothing
  smart_ptr<CAWmiObject> bios = firstOf("Win32_BIOS");
  ASSERT_TRUE(bios);
  EXPECT_EQ(bios->getPropertyKind("CurrentLanguage"), kWmiNull);
  char value[32] = "old";
  EXPECT_FALSE(bios->getString("CurrentLanguage", value, sizeof value));
  EXPECT_STREQ(value, "");
  // The first instance without a text there is skipped, none has one.
  EXPECT_FALSE(services_->queryFirstString("Win32_BIOS", "CurrentLanguage", value, 32));
}

TEST_F(WineWmiTest, ArraysOfTextsAndIntegers) {
  smart_ptr<CAWmiObject> adapter = firstOf("Win32_NetworkAdapterConfiguration");
  ASSERT_TRUE(adapter);
  CADynArray<char*> servers;
  const std::string& printed = expected("Win32_NetworkAdapterConfiguration.DNSServerSearchOrder");
  // Without name servers on the host Wine leaves the list null.
  if (printed.empty() && adapter->getPropertyKind("DNSServerSearchOrder") == kWmiNull) {
    EXPECT_FALSE(adapter->getStringArray("DNSServerSearchOrder", servers));
    EXPECT_EQ(servers.getCount(), 0u);
  } else {
    ASSERT_TRUE(adapter->getStringArray("DNSServerSearchOrder", servers));
  }
  std::string joined;
  // Joins the texts with a bar to match the form of the reference value, freeing each one after
  // use. A null list leaves joined empty, just as printed is then.
  for (unsigned i = 0; i < servers.getCount(); ++i) {
    if (i) joined += "|";
    joined += *servers.at(i);
    free(*servers.at(i));
  }
  EXPECT_EQ(joined, printed);

  // __DERIVATION is an empty array of texts for Wine's classes; ChassisTypes
  // an array of 32-bit integers with one element.
  smart_ptr<CAWmiObject> enclosure = firstOf("Win32_SystemEnclosure");
  ASSERT_TRUE(enclosure);
  // The array flag combined with the kind of the elements, as for the arrays of the fake object.
  EXPECT_EQ(enclosure->getPropertyKind("ChassisTypes"), kWmiArrayFlag | kWmiSigned32);
  CADynArray<uint16_t> chassis;
  ASSERT_TRUE(enclosure->getIntegerArray("ChassisTypes", chassis));
  EXPECT_EQ(chassis.getCount(), 1u);
  CADynArray<char*> derivation;
  EXPECT_TRUE(enclosure->getStringArray("__DERIVATION", derivation));
  // The read succeeded and added nothing, so an empty list is not taken for a missing one.
  EXPECT_EQ(derivation.getCount(), 0u);
  EXPECT_FALSE(enclosure->getStringArray("ChassisTypes", derivation));
}

TEST_F(WineWmiTest, PropertyNamesAgreeWithThePropertyCount) {
  smart_ptr<CAWmiObject> os = firstOf("Win32_OperatingSystem");
  ASSERT_TRUE(os);
  int32_t count = 0;
  ASSERT_TRUE(os->getInteger("__PROPERTY_COUNT", count));
  CADynArray<WmiPropertyName> names;
  ASSERT_TRUE(os->getPropertyNames(names, false));
  // __PROPERTY_COUNT leaves the system properties out, so it has to equal the number of names
  // asked for without them. With them, the list below must be longer.
  EXPECT_EQ(int32_t(names.getCount()), count);
  bool caption = false;
  for (unsigned i = 0; i < names.getCount(); ++i) {
    EXPECT_NE(strncmp(names.at(i)->text, "__", 2), 0) << names.at(i)->text;
    caption = caption || strcmp(names.at(i)->text, "Caption") == 0;
  }
  EXPECT_TRUE(caption);
  ASSERT_TRUE(os->getPropertyNames(names, true));
  EXPECT_GT(int32_t(names.getCount()), count);
  char className[64];
  ASSERT_TRUE(os->getString("__CLASS", className, sizeof className));
  EXPECT_STREQ(className, "Win32_OperatingSystem");
}

TEST_F(WineWmiTest, FailuresAreReported) {
  HRESULT result = S_OK;
  EXPECT_FALSE(connectWmi("", &result));
  // An empty or null namespace gets the client's own code, whereas an unknown one gets a failure
  // code from WMI, of which only the sign is checked.
  EXPECT_EQ(result, E_NOINTERFACE);
  result = S_OK;
  EXPECT_FALSE(connectWmi(nullptr, &result));
  EXPECT_EQ(result, E_NOINTERFACE);
  result = S_OK;
  EXPECT_FALSE(connectWmi("root\\no-such-namespace", &result));
  EXPECT_LT(result, 0);

  result = S_OK;
  EXPECT_FALSE(services_->execQuery("", &result));
  EXPECT_EQ(result, E_NOINTERFACE);
  result = S_OK;
  EXPECT_FALSE(services_->execQuery("SELECT FROM WHERE", &result));
  EXPECT_LT(result, 0);
  result = S_OK;
  EXPECT_FALSE(services_->getObject("", &result));
  EXPECT_EQ(result, E_NOINTERFACE);
  result = S_OK;
  EXPECT_FALSE(services_->getObject("No_Such_Class", &result));
  EXPECT_LT(result, 0);

  // No printer instances in Wine: nothing found and the output cleared.
  char value[32] = "old";
  EXPECT_FALSE(services_->queryFirstString("Win32_Printer", "Name", value, sizeof value));
  EXPECT_STREQ(value, "");
  // The class has an instance here, but none with such a property, which gives the same failure as
  // finding no instance.
  EXPECT_FALSE(services_->queryFirstString("Win32_OperatingSystem", "NoSuchProperty", value,
                                           sizeof value));
  EXPECT_FALSE(services_->queryFirstString("Win32_OperatingSystem", "Caption", value, 0));
  // A class name the query cannot hold is refused, not cut.
  std::string longName(300, 'A');
  EXPECT_FALSE(services_->queryFirstString(longName.c_str(), "Caption", value, sizeof value));

  // An enumerator gives each object once.
  smart_ptr<CAWmiEnumerator> enumerator = services_->execQuery("SELECT * FROM Win32_BIOS");
  ASSERT_TRUE(enumerator);
  EXPECT_TRUE(enumerator->next());
  EXPECT_FALSE(enumerator->next());
  // Asked once more to show that the end is lasting and the enumeration does not start over.
  EXPECT_FALSE(enumerator->next());
}

// A connection belongs to the thread that made it: using it elsewhere is refused with a code,
// while the other thread can open and use one of its own at the same time.
TEST_F(WineWmiTest, EachThreadConnectsItsOwnServices) {
  smart_ptr<CAWmiServices> shared = services_;
  // Each starts as the opposite of what is expected, so a call that leaves its result unwritten
  // fails the test.
  HRESULT foreign = S_OK, own = E_FAIL;
  bool ownText = false;
  char caption[256] = "";
  std::thread other([&] {
    EXPECT_FALSE(shared->execQuery("SELECT * FROM Win32_BIOS", &foreign));
    smart_ptr<CAWmiServices> mine = connectWmi("root\\cimv2", &own);
    ownText = mine && mine->queryFirstString("Win32_OperatingSystem", "Caption", caption,
                                             sizeof caption);
    // Drops just this holder. services_ still keeps the connection, which is finally given up on
    // the thread that made it.
    shared.release();
  });
  other.join();
  EXPECT_EQ(foreign, RPC_E_WRONG_THREAD);
  EXPECT_GE(own, 0);
  EXPECT_TRUE(ownText);
  EXPECT_EQ(std::string(caption), expected("Win32_OperatingSystem.Caption"));
}

// StdRegProv's methods over a key of HKCU that the test writes and reads
// itself with the registry functions.
class StdRegProvTest : public WineWmiTest {
 protected:
  StdRegProvTest() : scratch_("wmi") {}

  void SetUp() override {
    WineWmiTest::SetUp();
    HRESULT result = E_FAIL;
    // The class object itself, not an instance: its methods are called on the class.
    provider_ = services_->getObject("StdRegProv", &result);
    ASSERT_GE(result, 0);
    ASSERT_TRUE(provider_);
    HKEY key = nullptr;
    // Creates the key before each test, so that the later RegOpenKeyExA calls and the registry
    // provider find it.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, scratch_.path().c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // The input parameters of method with the key and the sub-key filled in.
  smart_ptr<CAWmiObject> inputsFor(const char* method, const std::string& subKey) {
    HRESULT result = E_FAIL;
    smart_ptr<CAWmiObject> inputs = provider_->getMethodParameters(method, &result);
    EXPECT_GE(result, 0) << method;
    if (!inputs) return inputs;
    // hDefKey is a signed 32-bit property in Wine's class.
    EXPECT_TRUE(inputs->setInteger("hDefKey", uint32_t(0x80000001u), kWmiSigned32));
    // The path is relative to HKEY_CURRENT_USER, whose handle value 0x80000001 has just gone into
    // hDefKey as the signed number -2147483647.
    EXPECT_TRUE(inputs->setString("sSubKeyName", subKey.c_str()));
    return inputs;
  }

  // Checks two results. The HRESULT says whether WMI could run the method, and ReturnValue is the
  // method's own status, which can be an error even when the HRESULT is a success.
  smart_ptr<CAWmiObject> call(const char* method, const smart_ptr<CAWmiObject>& inputs) {
    HRESULT result = E_FAIL;
    smart_ptr<CAWmiObject> outputs = provider_->execMethod(method, inputs, &result);
    EXPECT_GE(result, 0) << method;
    if (outputs) {
      int32_t returned = -1;
      EXPECT_TRUE(outputs->getInteger("ReturnValue", returned));
      EXPECT_EQ(returned, 0) << method;
    }
    return outputs;
  }

  std::string readValue(const char* name, DWORD* type) {
    char data[512] = {};
    // One byte less than the buffer. A longer value makes the query fail and is reported as having
    // no value.
    DWORD size = sizeof data - 1;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, scratch_.path().c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
      return "<no key>";
    }
    LONG status = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    // Takes the size the registry gives, so the terminator of a REG_SZ is part of the result, and
    // binary data with zeros in it stays whole.
    return status == ERROR_SUCCESS ? std::string(data, size) : "<no value>";
  }

  ScratchKey scratch_;
  smart_ptr<CAWmiObject> provider_;
};

TEST_F(StdRegProvTest, GetStringValueReadsWhatTheRegistryHolds) {
  // The last character lies outside ASCII, so the text has to survive the way from the ANSI code
  // page to UTF-16 and back.
  const char written[] = "written by the test \xe4";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, scratch_.path().c_str(), 0, KEY_WRITE, &key),
            ERROR_SUCCESS);
  // sizeof counts the terminator, which belongs to the data of a REG_SZ.
  ASSERT_EQ(RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(written),
                           sizeof written),
            ERROR_SUCCESS);
  RegCloseKey(key);

  smart_ptr<CAWmiObject> inputs = inputsFor("GetStringValue", scratch_.path());
  ASSERT_TRUE(inputs);
  ASSERT_TRUE(inputs->setString("sValueName", "Text"));
  smart_ptr<CAWmiObject> outputs = call("GetStringValue", inputs);
  ASSERT_TRUE(outputs);
  char value[128];
  ASSERT_TRUE(outputs->getString("sValue", value, sizeof value));
  EXPECT_STREQ(value, written);
}

TEST_F(StdRegProvTest, SetMethodsWriteTheRegistry) {
  smart_ptr<CAWmiObject> inputs = inputsFor("SetStringValue", scratch_.path());
  ASSERT_TRUE(inputs);
  ASSERT_TRUE(inputs->setString("sValueName", L"Wide"));
  ASSERT_TRUE(inputs->setString("sValue", L"from WMI"));
  ASSERT_TRUE(call("SetStringValue", inputs));
  DWORD type = 0;
  // Nine bytes: eight characters and the terminator, which readValue keeps.
  EXPECT_EQ(readValue("Wide", &type), std::string("from WMI", 9));
  EXPECT_EQ(type, DWORD(REG_SZ));

  // An integer put into a text parameter goes in as its decimal text.
  inputs = inputsFor("SetStringValue", scratch_.path());
  ASSERT_TRUE(inputs);
  // sValueName is a text property, so the integer is refused until the setter's last attempt
  // offers it as text. The getString below shows what was stored.
  ASSERT_TRUE(inputs->setInteger("sValueName", int32_t(123)));
  char name[16];
  ASSERT_TRUE(inputs->getString("sValueName", name, sizeof name));
  EXPECT_STREQ(name, "123");
  ASSERT_TRUE(inputs->setString("sValue", "x"));
  ASSERT_TRUE(call("SetStringValue", inputs));
  EXPECT_EQ(readValue("123", &type), std::string("x", 2));

  inputs = inputsFor("SetDWORDValue", scratch_.path());
  ASSERT_TRUE(inputs);
  ASSERT_TRUE(inputs->setString("sValueName", "Number"));
  // uValue is an unsigned 32-bit parameter.
  ASSERT_TRUE(inputs->setInteger("uValue", int64_t(0xFEDCBA98), kWmiUnsigned32));
  ASSERT_TRUE(call("SetDWORDValue", inputs));
  // Four raw bytes. 0xFEDCBA98 is above the largest signed 32-bit number, so a conversion through
  // int32_t that went wrong would show here.
  std::string raw = readValue("Number", &type);
  EXPECT_EQ(type, DWORD(REG_DWORD));
  ASSERT_EQ(raw.size(), 4u);
  uint32_t number;
  memcpy(&number, raw.data(), 4);
  EXPECT_EQ(number, 0xFEDCBA98u);
}

TEST_F(StdRegProvTest, EnumMethodsGiveArrays) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, scratch_.path().c_str(), 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  const char* children[] = {"alpha", "beta"};
  for (const char* child : children) {
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyExA(key, child, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(sub);
  }
  DWORD four = 4;
  ASSERT_EQ(RegSetValueExA(key, "D", 0, REG_DWORD, reinterpret_cast<BYTE*>(&four), 4),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "S", 0, REG_SZ, reinterpret_cast<const BYTE*>("s"), 2),
            ERROR_SUCCESS);
  RegCloseKey(key);

  // EnumKey lists the sub-keys, of which there are exactly the two created above, and puts their
  // names into sNames.
  smart_ptr<CAWmiObject> outputs = call("EnumKey", inputsFor("EnumKey", scratch_.path()));
  ASSERT_TRUE(outputs);
  CADynArray<char*> names;
  ASSERT_TRUE(outputs->getStringArray("sNames", names));
  std::vector<std::string> seen;
  for (unsigned i = 0; i < names.getCount(); ++i) {
    seen.push_back(*names.at(i));
    free(*names.at(i));
  }
  // Sorted, because the test does not rely on the order in which the sub-keys are listed.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "beta"}));

  outputs = call("EnumValues", inputsFor("EnumValues", scratch_.path()));
  ASSERT_TRUE(outputs);
  CADynArray<wchar_t*> valueNames;
  CADynArray<uint8_t> types;
  ASSERT_TRUE(outputs->getStringArray("sNames", valueNames));
  ASSERT_TRUE(outputs->getIntegerArray("Types", types));
  // sNames and Types run in parallel, so the counts have to agree before an index of one is used
  // for the other.
  ASSERT_EQ(valueNames.getCount(), 2u);
  ASSERT_EQ(types.getCount(), 2u);
  // Each name with the registry type the test gave it.
  for (unsigned i = 0; i < 2; ++i) {
    // Copied before the client's text is freed, as the name is still needed for the comparison.
    std::wstring name = *valueNames.at(i);
    free(*valueNames.at(i));
    EXPECT_EQ(*types.at(i), uint8_t(name == L"D" ? REG_DWORD : REG_SZ));
  }
}

}  // namespace
