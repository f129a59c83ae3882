// Chained hash maps with prime bucket counts: CAHashMap grows by itself,
// CAFixedHashMap is sized once. Both only add entries; their nodes are
// freed all at once when the map is cleared or destroyed.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/allocation.h"
#include "base/blockpool.h"
#include "base/primes.h"

// Decides when a CAHashMap grows and to how many buckets.
struct HashSizingPolicy {
  uint32_t loadNumerator;
  uint32_t loadDenominator;
  uint32_t growNumerator;
  uint32_t growDenominator;
  // Items that may be in use before the map must grow.
  uint32_t threshold;

  // The program's ratios: load 3/4, grow 2/1.
  HashSizingPolicy();
  // A ratio with denominator 0 becomes 0xFFFFFFFF/1.
  HashSizingPolicy(uint32_t loadNum, uint32_t loadDen, uint32_t growNum,
                   uint32_t growDen);

  // 0 while itemCount does not exceed the threshold, else the bucket count
  // to grow to (0 when none fits in 32 bits).
  uint32_t neededBuckets(uint32_t itemCount) const;
  // Derives the threshold from a new bucket count.
  void setBucketCount(uint32_t buckets);
};

// The value type of a hash set.
struct CAHashNoValue {};

// The builder I/O's per-file record; new entries start as {0, -1}.
struct CAIndexPair {
  uint32_t first = 0;
  int32_t second = -1;
};

template <class K, class V>
struct CAHashNode {
  CAHashNode* next;
  K key;
  V value;
};

template <class K>
struct CAHashNode<K, CAHashNoValue> {
  CAHashNode* next;
  K key;
};

// How a CAHashMap handles its nodes. A key type without a modulus brings
// hooks of its own.
template <class K, class V>
struct CAHashNodeHooks {
  using Node = CAHashNode<K, V>;

  static uint32_t hash(const K& key, uint32_t bucketCount) {
    return uint32_t(key % bucketCount);
  }
  static bool keysEqual(const K& a, const K& b) { return a == b; }
  static void copyKey(Node& node, const K& key) { node.key = key; }
  static void assignValue(Node& node, const V& value) {
    if constexpr (!std::same_as<V, CAHashNoValue>) node.value = value;
  }
  static void initValue(Node& node) {
    if constexpr (!std::same_as<V, CAHashNoValue>) node.value = V{};
  }
};

// Not thread-safe; each map belongs to one owner.
template <class K, class V, class Hooks = CAHashNodeHooks<K, V>>
class CAHashMap {
public:
  using Node = typename Hooks::Node;
  static constexpr bool kIsSet = std::same_as<V, CAHashNoValue>;
  // Buckets for a reset to 0; sized for expected items this gives 1229.
  static constexpr uint32_t kBaseBuckets = 1021;

  // expectedItems -1 counts as 0. Without buckets (allocation failed) the
  // map finds nothing and inserts nothing.
  explicit CAHashMap(int32_t expectedItems = 0,
                     const PoolOptions& options = PoolOptions()) {
    const uint32_t n = expectedItems < 0 ? 0 : uint32_t(expectedItems);
    m_pool.setup(n, sizeof(Node), options);
    rehash(n, false);
  }
  ~CAHashMap() {
    m_pool.clear();
    memFree(m_buckets);
  }
  CAHashMap(const CAHashMap&) = delete;
  CAHashMap& operator=(const CAHashMap&) = delete;

  // The key's node; a missing key gets a new node at the head of its
  // bucket with the default value. Unless noGrow is set, the map may grow
  // first. Returns null, inserting nothing, when no node can be obtained.
  Node* findOrInsert(const K& key, bool noGrow, uint32_t& bucketIndex,
                     bool& inserted) {
    inserted = false;
    bucketIndex = 0;
    if (m_buckets == nullptr) return nullptr;
    bucketIndex = Hooks::hash(key, m_bucketCount);
    if (Node* node = findInBucket(key, bucketIndex)) return node;
    // A failed growth is not an error: the old buckets keep working.
    if (!noGrow && grow()) bucketIndex = Hooks::hash(key, m_bucketCount);
    void* storage = m_pool.alloc();
    if (storage == nullptr) return nullptr;
    Node* node = ::new (storage) Node;
    Hooks::copyKey(*node, key);
    Hooks::initValue(*node);
    node->next = m_buckets[bucketIndex];
    m_buckets[bucketIndex] = node;
    inserted = true;
    return node;
  }

  // Stores value for a new key; an existing key's value is overwritten
  // unless keepExisting is set. Returns the node, or null on failure.
  Node* set(const K& key, const V& value, bool keepExisting, bool& inserted)
    requires(!kIsSet)
  {
    uint32_t bucketIndex;
    Node* node = findOrInsert(key, false, bucketIndex, inserted);
    if (node != nullptr && (inserted || !keepExisting)) Hooks::assignValue(*node, value);
    return node;
  }
  // The same, answering only whether the key was new.
  bool set(const K& key, const V& value, bool keepExisting = false)
    requires(!kIsSet)
  {
    bool inserted;
    set(key, value, keepExisting, inserted);
    return inserted;
  }
  // Set forms: adds the key.
  Node* set(const K& key, bool& inserted)
    requires kIsSet
  {
    uint32_t bucketIndex;
    return findOrInsert(key, false, bucketIndex, inserted);
  }
  bool set(const K& key)
    requires kIsSet
  {
    bool inserted;
    set(key, inserted);
    return inserted;
  }

  V* find(const K& key)
    requires(!kIsSet)
  {
    Node* node = findNode(key);
    return node != nullptr ? &node->value : nullptr;
  }
  bool contains(const K& key) const
    requires kIsSet
  {
    return findNode(key) != nullptr;
  }

  // Resizes to n buckets (0 means 1021); unless exact, to the next prime
  // at or above n + n/5 (17 for n below 17). Returns false on failure with
  // the map unchanged.
  bool rehash(uint32_t n, bool exact) {
    if (n == 0) n = kBaseBuckets;
    if (!exact) {
      const uint64_t wanted = n < 17 ? 17 : uint64_t(n) + n / 5;
      n = wanted <= 0xFFFFFFFFu ? nextPrime(uint32_t(wanted)) : 0;
      if (n == 0) return false;
    }
    if (n == m_bucketCount) return true;
    if (n > SIZE_MAX / sizeof(Node*)) return false;
    if (itemCount() == 0 || m_buckets == nullptr) {
      void* resized = reallocZeroed(m_buckets, n * sizeof(Node*),
                                    m_buckets != nullptr ? m_bucketCount * sizeof(Node*) : 0);
      if (resized == nullptr) return false;
      m_buckets = static_cast<Node**>(resized);
    } else {
      Node** fresh = static_cast<Node**>(memAllocZeroed(n * sizeof(Node*)));
      if (fresh == nullptr) return false;
      for (uint32_t i = 0; i < m_bucketCount; ++i) {
        for (Node* node = m_buckets[i]; node != nullptr;) {
          Node* next = node->next;
          const uint32_t target = Hooks::hash(node->key, n);
          node->next = fresh[target];
          fresh[target] = node;
          node = next;
        }
      }
      memFree(m_buckets);
      m_buckets = fresh;
    }
    m_bucketCount = n;
    m_policy.setBucketCount(n);
    return true;
  }

  // Grows exactly to the policy's bucket count when itemCount calls for
  // it; true when the map was resized.
  bool grow(uint32_t itemCount) {
    const uint32_t needed = m_policy.neededBuckets(itemCount);
    return needed != 0 && rehash(needed, true);
  }
  bool grow() { return grow(itemCount()); }

  // Drops every entry and sizes the buckets: n = 0 gives exactly 1021,
  // n = -1 keeps the bucket count, else rehash(n, exact). The pool is set
  // up again with options. Returns false when the sizing failed (the old
  // buckets stay, emptied).
  bool reset(int32_t n, const PoolOptions& options, bool exact) {
    m_pool.clear();
    bool sized = true;
    if (n == 0) {
      sized = rehash(kBaseBuckets, true);
    } else if (n > 0) {
      sized = rehash(uint32_t(n), exact);
    }
    if (m_buckets != nullptr) memset(m_buckets, 0, m_bucketCount * sizeof(Node*));
    m_pool.setup(n < 0 ? CABlockPool::kItemsInUse : uint32_t(n), sizeof(Node), options);
    return sized;
  }

  // A walk in table order: bucket by bucket, each chain from its head.
  // first gives the first node, next the one after node; null at the end.
  // Nodes added meanwhile may or may not be met; a rehash between two steps
  // (an insert that grows the map) spoils the walk, so a walker that lets
  // others insert has them pass noGrow.
  Node* first() const { return firstFrom(0); }
  Node* next(const Node* node) const {
    if (node->next != nullptr) return node->next;
    return firstFrom(Hooks::hash(node->key, m_bucketCount) + 1);
  }

  uint32_t itemCount() const { return m_pool.itemsInUse(); }
  uint32_t bucketCount() const { return m_bucketCount; }
  // The chain heads, for owners that walk the map; null without buckets.
  Node* const* buckets() const { return m_buckets; }
  const CABlockPool& pool() const { return m_pool; }
  const HashSizingPolicy& policy() const { return m_policy; }

private:
  Node* firstFrom(uint32_t bucketIndex) const {
    if (m_buckets == nullptr) return nullptr;
    for (uint32_t i = bucketIndex; i < m_bucketCount; ++i) {
      if (m_buckets[i] != nullptr) return m_buckets[i];
    }
    return nullptr;
  }
  Node* findInBucket(const K& key, uint32_t bucketIndex) const {
    for (Node* node = m_buckets[bucketIndex]; node != nullptr; node = node->next) {
      if (Hooks::keysEqual(node->key, key)) return node;
    }
    return nullptr;
  }
  Node* findNode(const K& key) const {
    if (m_buckets == nullptr) return nullptr;
    return findInBucket(key, Hooks::hash(key, m_bucketCount));
  }

  CABlockPool m_pool;
  HashSizingPolicy m_policy;
  uint32_t m_bucketCount = 0;
  Node** m_buckets = nullptr;
};

static_assert(sizeof(CAHashNode<uint64_t, uint32_t>) == 24);
static_assert(sizeof(CAHashNode<uint32_t, uint32_t>) == 12);
static_assert(sizeof(CAHashNode<uint32_t, CAIndexPair>) == 16);
static_assert(sizeof(CAHashNode<uint32_t, CAHashNoValue>) == 8);

// Key and value of the resource-text caches.
struct CATextCacheKey {
  int32_t language;
  int32_t id;
};
struct CATextCacheValue {
  const void* text;
  int32_t length;
};

// How a CAFixedHashMap stores (as two 32-bit words) and hashes its keys.
template <class K>
struct CAFixedKeyHooks;

template <>
struct CAFixedKeyHooks<uint64_t> {
  static void toWords(uint64_t key, uint32_t words[2]) {
    words[0] = uint32_t(key);
    words[1] = uint32_t(key >> 32);
  }
  static uint32_t hash(uint64_t key, uint32_t bucketCount) {
    return uint32_t(key % bucketCount);
  }
};

template <>
struct CAFixedKeyHooks<CATextCacheKey> {
  static void toWords(const CATextCacheKey& key, uint32_t words[2]) {
    words[0] = uint32_t(key.language);
    words[1] = uint32_t(key.id);
  }
  static uint32_t hash(const CATextCacheKey& key, uint32_t bucketCount) {
    return (uint32_t(key.language) ^ uint32_t(key.id)) % bucketCount;
  }
};

// A map sized once for an expected item count, with nodes taken from
// chunks of nodesPerChunk. Not thread-safe, except that itemCount is
// raised with a locked add.
template <class K, class V, class KeyHooks = CAFixedKeyHooks<K>>
class CAFixedHashMap {
public:
  struct Node {
    Node* next;
    uint32_t bucketIndex;
    uint32_t key[2];
    V value;
  };

  CAFixedHashMap(uint32_t expectedItems, uint32_t nodesPerChunk)
      : m_nodesPerChunk(nodesPerChunk != 0 ? nodesPerChunk : 1) {
    init(expectedItems);
  }
  ~CAFixedHashMap() {
    clear();
    memFree(m_buckets);
  }
  CAFixedHashMap(const CAFixedHashMap&) = delete;
  CAFixedHashMap& operator=(const CAFixedHashMap&) = delete;

  // Drops everything and sizes the map for n items (0 counts as 17): the
  // next prime at or above n + n/5 buckets. False when the bucket array
  // could not be allocated; the map then has no buckets, finds nothing
  // and refuses every set.
  bool init(uint32_t n) {
    clear();
    memFree(m_buckets);
    m_buckets = nullptr;
    m_bucketCount = 0;
    if (n == 0) n = 17;
    m_requestedItems = n;
    const uint64_t wanted = uint64_t(n) + n / 5;
    const uint32_t count = wanted <= 0xFFFFFFFFu ? nextPrime(uint32_t(wanted)) : 0;
    if (count == 0 || count > SIZE_MAX / sizeof(Node*)) return false;
    m_buckets = static_cast<Node**>(memAllocZeroed(count * sizeof(Node*)));
    if (m_buckets == nullptr) return false;
    m_bucketCount = count;
    return true;
  }

  V* find(const K& key) {
    if (m_buckets == nullptr) return nullptr;
    uint32_t words[2];
    KeyHooks::toWords(key, words);
    Node* node = findInBucket(words, KeyHooks::hash(key, m_bucketCount));
    return node != nullptr ? &node->value : nullptr;
  }

  // Stores value for key, adding the key when it is new. False when there
  // are no buckets or no node could be allocated; the map is then unchanged.
  bool set(const K& key, const V& value) {
    if (m_buckets == nullptr) return false;
    uint32_t words[2];
    KeyHooks::toWords(key, words);
    const uint32_t bucketIndex = KeyHooks::hash(key, m_bucketCount);
    Node* node = findInBucket(words, bucketIndex);
    if (node == nullptr) {
      node = takeNode();
      if (node == nullptr) return false;
      node->bucketIndex = bucketIndex;
      node->key[0] = words[0];
      node->key[1] = words[1];
      node->next = m_buckets[bucketIndex];
      m_buckets[bucketIndex] = node;
      __atomic_fetch_add(&m_itemCount, 1, __ATOMIC_SEQ_CST);
    }
    node->value = value;
    return true;
  }

  // Empties every bucket and frees every chunk; the bucket array stays.
  void clear() {
    if (m_buckets != nullptr) memset(m_buckets, 0, m_bucketCount * sizeof(Node*));
    m_itemCount = 0;
    m_freeHead = nullptr;
    for (void* chunk = m_chunkList; chunk != nullptr;) {
      void* previous;
      memcpy(&previous, chunk, sizeof previous);
      memFree(chunk);
      chunk = previous;
    }
    m_chunkList = nullptr;
  }

  uint32_t bucketCount() const { return m_bucketCount; }
  uint32_t requestedItems() const { return m_requestedItems; }
  uint32_t itemCount() const { return __atomic_load_n(&m_itemCount, __ATOMIC_SEQ_CST); }
  uint32_t nodesPerChunk() const { return m_nodesPerChunk; }

private:
  // A chunk is a link to the previous chunk followed by its nodes.
  static constexpr size_t kChunkHeader =
      alignof(Node) > sizeof(void*) ? alignof(Node) : sizeof(void*);

  Node* findInBucket(const uint32_t words[2], uint32_t bucketIndex) const {
    for (Node* node = m_buckets[bucketIndex]; node != nullptr; node = node->next) {
      if (node->key[0] == words[0] && node->key[1] == words[1]) return node;
    }
    return nullptr;
  }

  Node* takeNode() {
    if (m_freeHead == nullptr) {
      if (m_nodesPerChunk > (SIZE_MAX - kChunkHeader) / sizeof(Node)) return nullptr;
      char* chunk = static_cast<char*>(memAlloc(kChunkHeader + m_nodesPerChunk * sizeof(Node)));
      if (chunk == nullptr) return nullptr;
      memcpy(chunk, &m_chunkList, sizeof m_chunkList);
      m_chunkList = chunk;
      Node* nodes = reinterpret_cast<Node*>(chunk + kChunkHeader);
      for (uint32_t i = 0; i < m_nodesPerChunk; ++i) {
        Node* node = ::new (&nodes[i]) Node;
        node->next = m_freeHead;
        m_freeHead = node;
      }
    }
    Node* node = m_freeHead;
    m_freeHead = node->next;
    return node;
  }

  Node** m_buckets = nullptr;
  uint32_t m_bucketCount = 0;
  uint32_t m_requestedItems = 0;
  uint32_t m_itemCount = 0;
  Node* m_freeHead = nullptr;
  void* m_chunkList = nullptr;  // newest chunk; each links to the previous
  uint32_t m_nodesPerChunk;
};

static_assert(sizeof(CAFixedHashMap<uint64_t, uint32_t>::Node) == 20);
static_assert(sizeof(CAFixedHashMap<CATextCacheKey, CATextCacheValue>::Node) == 24);
