// CADynArray<T>: the program's growable array of plain records.
//
// Elements are stored by value and moved as raw bytes (never constructed or
// destroyed one by one), so T must be trivially copyable. Positions and counts
// are in elements. Every operation that needs memory returns false (or -1)
// when the heap cannot give it, and then leaves data, count and capacity as
// they were; the same holds for requests whose element count or block size in
// bytes would not fit in 32 bits. Nothing throws. An array belongs to one
// owner at a time; sharing owners guard it with their own lock.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <type_traits>

namespace dynarray_detail {

// The storage fields without their element type, for the code that all
// element types share.
struct RawArray {
  void* data;
  unsigned count;
  unsigned capacity;
};

// The growth rule for elements of elementSize bytes: double while the
// capacity is below 1 MiB / elementSize elements, add half below
// 1 GiB / elementSize, a quarter beyond; never less than needed. Computed in
// 64 bits; the caller decides what fits.
uint64_t nextCapacity(size_t elementSize, uint64_t capacity, uint64_t needed);

// Opens room for n elements at position (see CTDynArrayStd::insertGap).
bool makeRoom(RawArray& array, size_t elementSize, unsigned position, unsigned n,
              bool reserveOnly);

// Opens room for n elements at position and copies them from source, which
// may lie among the array's own elements (see CTDynArrayStd::insert).
bool insertCopy(RawArray& array, size_t elementSize, const void* source,
                unsigned position, unsigned n);

void* allocateElements(size_t elementSize, unsigned n, bool zeroed);
void* reallocateElements(void* block, size_t elementSize, unsigned oldCount,
                         unsigned newCount);

}  // namespace dynarray_detail

// Order used by upperBound and insertSorted. Element types without a
// suitable operator< specialise this with their own strict weak order.
template <class T>
struct CADynArrayOrder {
  static bool less(const T& a, const T& b) { return a < b; }
};

// The storage: data (heap block, null while the capacity is 0), count
// (elements in use) and capacity (elements the block holds). It does not free
// the block itself; CADynArray does.
template <class T, class SizeT = unsigned>
class CAPlainDynArrayBase {
  static_assert(std::is_trivially_copyable_v<T>,
                "array elements are moved as raw bytes");
  static_assert(std::is_same_v<SizeT, unsigned>, "counts are unsigned 32-bit");

 public:
  CAPlainDynArrayBase() : data(nullptr), count(0), capacity(0) {}
  explicit CAPlainDynArrayBase(T* block) : data(block), count(0), capacity(0) {}
  CAPlainDynArrayBase(T* block, SizeT used, SizeT room)
      : data(block), count(used), capacity(room) {}
  CAPlainDynArrayBase(const CAPlainDynArrayBase&) = delete;
  CAPlainDynArrayBase& operator=(const CAPlainDynArrayBase&) = delete;

  SizeT getCount() const { return count; }
  SizeT getCapacity() const { return capacity; }
  T* getData() { return data; }
  const T* getData() const { return data; }
  // Address of element i; no bounds check.
  T* at(SizeT i) { return data + i; }
  const T* at(SizeT i) const { return data + i; }

  // Typed heap blocks of n elements; null when n is 0, when the size in bytes
  // would not fit in 32 bits, or when the heap fails.
  static T* allocElements(SizeT n) {
    return static_cast<T*>(dynarray_detail::allocateElements(sizeof(T), n, false));
  }
  static T* allocZeroedElements(SizeT n) {
    return static_cast<T*>(dynarray_detail::allocateElements(sizeof(T), n, true));
  }
  // Resizes block from oldCount to newCount elements, zero-filling the added
  // ones. On failure returns null and block stays valid; newCount 0 frees it.
  static T* reallocElements(T* block, SizeT oldCount, SizeT newCount) {
    return static_cast<T*>(
        dynarray_detail::reallocateElements(block, sizeof(T), oldCount, newCount));
  }

 protected:
  dynarray_detail::RawArray raw() const { return {data, count, capacity}; }
  void install(const dynarray_detail::RawArray& array) {
    data = static_cast<T*>(array.data);
    count = array.count;
    capacity = array.capacity;
  }

  T* data;
  SizeT count;
  SizeT capacity;
};

// Growth, insertion and removal.
template <class Base, class T, class SizeT>
class CTDynArrayStd : public Base {
 public:
  using Base::Base;

  // The capacity a block of capacity elements grows to when needed elements
  // must fit (see dynarray_detail::nextCapacity).
  static uint64_t nextCapacity(uint64_t capacity, uint64_t needed) {
    return dynarray_detail::nextCapacity(sizeof(T), capacity, needed);
  }

  // Opens room for n uninitialised elements at position (0..count): elements
  // [position, count) move up by n and count grows by n. With reserveOnly the
  // call is accepted only on an empty array at position 0 and only makes the
  // capacity at least n. n = 0 succeeds; position > count fails.
  bool insertGap(SizeT position, SizeT n, bool reserveOnly = false) {
    dynarray_detail::RawArray array = this->raw();
    if (!dynarray_detail::makeRoom(array, sizeof(T), position, n, reserveOnly))
      return false;
    this->install(array);
    return true;
  }

  // Inserts n elements copied from source at position. n = 0 succeeds, a null
  // source fails. source may point at the array's own elements.
  bool insert(const T* source, SizeT position, SizeT n) {
    dynarray_detail::RawArray array = this->raw();
    if (!dynarray_detail::insertCopy(array, sizeof(T), source, position, n))
      return false;
    this->install(array);
    return true;
  }

  // Adds a copy of element at the end; element may be one of the array's own.
  bool append(const T& element) { return insert(&element, this->count, 1); }

  // Removes n elements at position; fails without change when the range
  // passes count. The capacity never shrinks.
  bool remove(SizeT position, SizeT n) {
    if (n == 0) return true;
    if (uint64_t(position) + n > this->count) return false;
    moveRange(position, position + n, this->count - position - n);
    this->count -= n;
    return true;
  }

  // Moves n elements from index from to index to (ranges may overlap).
  // Fails without change when either range passes count.
  bool moveRange(SizeT to, SizeT from, SizeT n) {
    if (n == 0 || to == from) return true;
    if (uint64_t(to) + n > this->count || uint64_t(from) + n > this->count)
      return false;
    memmove(this->data + to, this->data + from, size_t(n) * sizeof(T));
    return true;
  }

  // Empties the array; the block and capacity stay.
  void clear() { this->count = 0; }
};

// Searches, sorted insertion and the byte and 32-bit helpers.
template <class Base, class T, class SizeT>
class CTDynArrayEx : public CTDynArrayStd<Base, T, SizeT> {
 public:
  using CTDynArrayStd<Base, T, SizeT>::CTDynArrayStd;

  // Inserts n copies of the byte *value at position (byte arrays).
  bool insertFilled(const T* value, SizeT position, SizeT n)
    requires(sizeof(T) == 1)
  {
    if (!value) return false;
    T fill = *value;  // read before the block may move
    if (!this->insertGap(position, n)) return false;
    if (n) memset(this->data + position, int(static_cast<unsigned char>(fill)), n);
    return true;
  }

  // First index >= start whose element equals *value (32-bit elements);
  // count when there is none.
  SizeT indexOf(const T* value, SizeT start = 0) const
    requires(sizeof(T) == 4)
  {
    if (!value) return this->count;
    for (SizeT i = start; i < this->count; ++i)
      if (memcmp(this->data + i, value, 4) == 0) return i;
    return this->count;
  }

  bool contains(const T* value) const
    requires(sizeof(T) == 4)
  {
    return indexOf(value, 0) < this->count;
  }

  // Appends *value unless it is present. True only when it was appended.
  bool addUnique(const T* value)
    requires(sizeof(T) == 4)
  {
    if (!value || contains(value)) return false;
    return this->append(*value);
  }

  // First position in the sorted range [low, high] (inclusive) whose element
  // is greater than key; high + 1 when none is, low when high < low.
  int upperBound(const T& key, int low, int high) const {
    if (high < low) return low;
    int64_t first = low, end = int64_t(high) + 1;
    while (first < end) {
      int64_t mid = first + (end - first) / 2;
      if (CADynArrayOrder<T>::less(key, this->data[mid]))
        end = mid;
      else
        first = mid + 1;
    }
    return int(first);
  }
  int upperBound(const T& key) const {
    return upperBound(key, 0, int(this->count) - 1);
  }

  // Inserts a copy of *element after every element in [low, high] that is not
  // greater than key, so equal keys keep their insertion order. low and high
  // are cut to the array. Returns the new element's index, -1 for a null
  // element or when no room could be made.
  int insertSorted(const T* element, const T& key, int low, int high) {
    if (!element) return -1;
    int position = 0;
    if (this->count > 0) {
      int last = int(this->count) - 1;
      if (high > last) high = last;
      if (low > high) low = high;
      if (low < 0) low = 0;
      position = upperBound(key, low, high);
    }
    if (!this->insert(element, SizeT(position), 1)) return -1;
    return position;
  }
  int insertSorted(const T* element, const T& key) {
    return insertSorted(element, key, 0, int(this->count) - 1);
  }
};

// The array users declare or derive from. Not copyable; moving hands the
// block over.
template <class T, class SizeT = unsigned>
class CADynArray
    : public CTDynArrayEx<CAPlainDynArrayBase<T, SizeT>, T, SizeT> {
 public:
  // A non-zero initialCapacity reserves exactly that many elements; when that
  // fails the array is simply empty.
  explicit CADynArray(SizeT initialCapacity = 0) {
    if (initialCapacity) this->insertGap(0, initialCapacity, true);
  }
  CADynArray(CADynArray&& other) { takeOver(other); }
  CADynArray& operator=(CADynArray&& other) {
    if (this != &other) {
      ::free(this->data);
      takeOver(other);
    }
    return *this;
  }
  ~CADynArray() { ::free(this->data); }

 private:
  void takeOver(CADynArray& other) {
    this->install(other.raw());
    other.install({nullptr, 0, 0});
  }
};

// Output callback over a CADynArray<unsigned char> (array): appends the low
// byte of value. Always reports success, also when the append failed.
bool appendByteSink(void* array, int value);
