// Reference-counting bases and the holder smart_ptr<T>.
//
// Reference-counted objects live on the heap (allocate them with
// new (std::nothrow)) and are destroyed through their virtual destructor by
// the drop that leaves their count at 0 or below. Counts change atomically,
// so separate holders of one object may live on separate threads; a single
// holder is not to be assigned from two threads at once.
#pragma once

#include <stdint.h>

namespace objects_counter {

// Polymorphic root: its virtual destructor is the first virtual operation of
// every derived class.
template <class T>
class CAutoKiller {
 public:
  virtual ~CAutoKiller() {}

  // Destroys and frees a heap object; null is ignored.
  static void killObject(CAutoKiller* object) {
    if (object) delete object;
  }
};

// Adds the reference count, which starts at 1: the reference of whoever
// created the object.
template <class T, class Killer = CAutoKiller<T>>
class CRefCount : public Killer {
 public:
  CRefCount() : refCount_(1) {}
  CRefCount(const CRefCount&) = delete;
  CRefCount& operator=(const CRefCount&) = delete;

  // Returns the count after adding one.
  int32_t addRef() { return __atomic_add_fetch(&refCount_, 1, __ATOMIC_SEQ_CST); }

  // Returns the count after dropping one; at 0 or below the object is
  // destroyed and must not be touched again.
  int32_t release() {
    int32_t left = __atomic_sub_fetch(&refCount_, 1, __ATOMIC_SEQ_CST);
    if (left <= 0) Killer::killObject(this);
    return left;
  }

 protected:
  int32_t refCount_;
};

}  // namespace objects_counter

// The base of every reference-counted class T of the program. Kind 1, the
// only kind in use, means atomic counts.
template <class T, int Kind = 1, class Killer = objects_counter::CAutoKiller<T>>
class smart_ptr_data : public objects_counter::CRefCount<T, Killer> {
  static_assert(Kind == 1, "only atomically counted objects are supported");

 public:
  smart_ptr_data() { this->refCount_ = 1; }
};

// Holds one reference to a T (derived from smart_ptr_data<T>) while not null.
//
// Factory convention: an object is born with count 1. The factory hands that
// first reference to a holder with adopt(), which takes it over without
// adding one; returning or copying that holder into the caller's holder adds
// the caller's reference, and the factory's holder drops the first when it
// goes away, so the caller ends with the only reference. Constructing or
// assigning a holder from a raw pointer adds a reference: doing that with a
// fresh object, without adopt(), leaks it.
template <class T>
class smart_ptr {
 public:
  smart_ptr() : ptr_(nullptr) {}
  smart_ptr(T* object) : ptr_(nullptr) { assign(object); }
  smart_ptr(const smart_ptr& other) : ptr_(nullptr) { assign(other.ptr_); }
  ~smart_ptr() { release(); }

  smart_ptr& operator=(const smart_ptr& other) {
    if (this != &other) assign(other.ptr_);
    return *this;
  }

  // Makes the holder hold object. Holding it already changes nothing (0).
  // The new reference is taken before the old one is dropped, so object may
  // be kept alive only by the old one (p = p->next). Returns object's new
  // count, or 0 when object is null.
  int32_t assign(T* object) {
    if (object == ptr_) return 0;
    int32_t count = object ? object->addRef() : 0;
    T* old = ptr_;
    ptr_ = object;
    if (old) old->release();
    return count;
  }

  // Takes over one reference that the caller owns (a fresh object's first
  // one) without adding a reference; drops the reference held before.
  void adopt(T* object) {
    T* old = ptr_;
    ptr_ = object;
    if (old) old->release();
  }

  // Drops the held reference and empties the holder. Returns the count left
  // (0 or below when the object was destroyed, 0 when the holder was empty).
  int32_t release() {
    T* old = ptr_;
    if (!old) return 0;
    ptr_ = nullptr;
    return old->release();
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_;
};
