// Reference counts and smart_ptr: counts after each holder operation, the
// order of taking and dropping references, adopting fresh objects, and counts
// changed from eight threads. A counting destructor shows each object is
// destroyed exactly once.
#include <gtest/gtest.h>
#include <stdint.h>

#include <new>
#include <thread>
#include <vector>

#include "base/refcount.h"

namespace {

class Tracked : public smart_ptr_data<Tracked> {
 public:
  Tracked(int* destroyed, int id = 0) : destroyed_(destroyed), id(id) {}
  ~Tracked() override { ++*destroyed_; }
  int32_t count() const { return refCount_; }

  smart_ptr<Tracked> next;

 private:
  int* destroyed_;

 public:
  int id;
};

Tracked* fresh(int* destroyed, int id = 0) {
  return new (std::nothrow) Tracked(destroyed, id);
}

// A factory following the convention: the fresh object's first reference
// goes to a holder of the factory through adopt.
smart_ptr<Tracked> makeTracked(int* destroyed, int id = 0) {
  smart_ptr<Tracked> made;
  made.adopt(fresh(destroyed, id));
  return made;
}

TEST(RefCount, AddRefAndRelease) {
  int destroyed = 0;
  Tracked* object = fresh(&destroyed);
  EXPECT_EQ(object->count(), 1);
  EXPECT_EQ(object->addRef(), 2);
  EXPECT_EQ(object->addRef(), 3);
  EXPECT_EQ(object->release(), 2);
  EXPECT_EQ(object->release(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->release(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCount, KillObject) {
  int destroyed = 0;
  objects_counter::CAutoKiller<Tracked>::killObject(nullptr);
  objects_counter::CAutoKiller<Tracked>::killObject(fresh(&destroyed));
  EXPECT_EQ(destroyed, 1);
}

TEST(SmartPtr, HolderOperationsAndCounts) {
  int destroyed = 0;
  Tracked* object = fresh(&destroyed);  // count 1: this test's own reference
  {
    smart_ptr<Tracked> a(object);
    EXPECT_EQ(object->count(), 2);
    EXPECT_EQ(a.assign(object), 0);  // already held: no change
    EXPECT_EQ(object->count(), 2);

    smart_ptr<Tracked> b(a);
    EXPECT_EQ(object->count(), 3);
    b = b;  // self-assignment
    b = a;  // same pointer
    EXPECT_EQ(object->count(), 3);

    smart_ptr<Tracked> c;
    EXPECT_FALSE(c);
    EXPECT_EQ(c.get(), nullptr);
    c = a;
    EXPECT_TRUE(c);
    EXPECT_EQ(c.get(), object);
    EXPECT_EQ(&*c, object);
    EXPECT_EQ(c->count(), 4);

    EXPECT_EQ(c.release(), 3);
    EXPECT_FALSE(c);
    EXPECT_EQ(c.release(), 0);  // empty holder
    EXPECT_EQ(b.assign(nullptr), 0);
    EXPECT_EQ(object->count(), 2);
  }
  EXPECT_EQ(object->count(), 1);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(object->release(), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(SmartPtr, AssigningAwayTheLastReferenceDestroysOnce) {
  int destroyedFirst = 0, destroyedSecond = 0;
  smart_ptr<Tracked> holder = makeTracked(&destroyedFirst);
  ASSERT_EQ(holder->count(), 1);
  smart_ptr<Tracked> other = makeTracked(&destroyedSecond);
  Tracked* second = other.get();

  EXPECT_EQ(holder.assign(second), 2);
  EXPECT_EQ(destroyedFirst, 1);
  EXPECT_EQ(holder.get(), second);
  other.release();
  EXPECT_EQ(second->count(), 1);
  holder = smart_ptr<Tracked>();
  EXPECT_EQ(destroyedFirst, 1);
  EXPECT_EQ(destroyedSecond, 1);
}

// Walking a list whose nodes each hold the only reference to the next:
// p = p->next must take the next node before dropping the current one.
TEST(SmartPtr, WalkChainHoldingOnlyReferences) {
  const int kNodes = 6;
  int destroyed = 0;
  smart_ptr<Tracked> head = makeTracked(&destroyed, 0);
  Tracked* tail = head.get();
  for (int i = 1; i < kNodes; ++i) {
    tail->next = makeTracked(&destroyed, i);
    tail = tail->next.get();
    ASSERT_EQ(tail->count(), 1);
  }
  smart_ptr<Tracked> p = head;
  head.release();
  for (int i = 0; i < kNodes; ++i) {
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, i);
    EXPECT_EQ(p->count(), 1);
    EXPECT_EQ(destroyed, i);
    p = p->next;
  }
  EXPECT_FALSE(p);
  EXPECT_EQ(destroyed, kNodes);
}

TEST(SmartPtr, AdoptTakesOverTheFirstReference) {
  int destroyed = 0;
  {
    smart_ptr<Tracked> p = makeTracked(&destroyed);
    EXPECT_EQ(p->count(), 1);

    smart_ptr<Tracked> q;
    q = makeTracked(&destroyed);  // into an existing holder
    EXPECT_EQ(q->count(), 1);

    Tracked* held = q.get();
    q.adopt(fresh(&destroyed));  // replaces: the old object is dropped
    EXPECT_EQ(destroyed, 1);
    EXPECT_NE(q.get(), held);
    EXPECT_EQ(q->count(), 1);

    held = q.get();
    held->addRef();  // an extra reference handed to the holder that has it
    q.adopt(held);
    EXPECT_EQ(held->count(), 1);

    // Without adopt, a holder made from a fresh pointer adds a reference.
    Tracked* raw = fresh(&destroyed);
    smart_ptr<Tracked> r(raw);
    EXPECT_EQ(raw->count(), 2);
    raw->release();
  }
  EXPECT_EQ(destroyed, 4);
}

TEST(SmartPtr, CopiesOnEightThreads) {
  int destroyed = 0;
  smart_ptr<Tracked> shared = makeTracked(&destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 100000; ++i) {
        smart_ptr<Tracked> copy(shared);  // separate holders of one object
        smart_ptr<Tracked> another;
        another = copy;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(shared->count(), 1);
  shared.release();
  EXPECT_EQ(destroyed, 1);
}

// Eight threads drop the last eight references at once, many times over:
// every object is destroyed exactly once.
TEST(SmartPtr, RacingLastDropsDestroyOnce) {
  const int kObjects = 2000;
  std::vector<int> destroyed(kObjects, 0);
  std::vector<Tracked*> objects;
  for (int i = 0; i < kObjects; ++i) {
    Tracked* object = fresh(&destroyed[i]);
    for (int r = 1; r < 8; ++r) object->addRef();
    objects.push_back(object);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&objects] {
      for (Tracked* object : objects) {
        smart_ptr<Tracked> holder;
        holder.adopt(object);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kObjects; ++i) ASSERT_EQ(destroyed[i], 1) << "object " << i;
}

}  // namespace
