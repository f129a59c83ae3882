// The item table of the configuration store: typed values under 8-bit keys,
// guarded by one spin lock, shared by the store and the storages that load
// into it.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/atomic.h"
#include "base/dynarray.h"
#include "base/hashmap.h"

// The type of a value.
typedef uint32_t CfgValueType;
inline constexpr CfgValueType kCfgBinary = 0;
inline constexpr CfgValueType kCfgUnsigned = 16;  // 4 or 8 bytes, little-endian
inline constexpr CfgValueType kCfgSigned = 17;    // 4 or 8 bytes, two's complement
inline constexpr CfgValueType kCfgText = 32;      // 8-bit text
inline constexpr CfgValueType kCfgWideText = 33;  // UTF-16LE text

// One word shared by storages (what they are and serve) and values (where
// they belong and their state).
typedef uint32_t CfgFlags;
inline constexpr CfgFlags kCfgReadOnly = 0x1;
inline constexpr CfgFlags kCfgRegistry = 0x2;
inline constexpr CfgFlags kCfgDiskFile = 0x4;
inline constexpr CfgFlags kCfgMemory = 0x8;
inline constexpr CfgFlags kCfgKindMask = 0xE;
inline constexpr CfgFlags kCfgPlain = 0x10;
inline constexpr CfgFlags kCfgTextFormat = 0x40;
inline constexpr CfgFlags kCfgBinaryFormat = 0x80;
inline constexpr CfgFlags kCfgFormatMask = 0xC0;
inline constexpr CfgFlags kCfgScopeMask = 0xFFFF00;
inline constexpr CfgFlags kCfgLoadOnAttach = 0x01000000;
inline constexpr CfgFlags kCfgCreateFolder = 0x02000000;
inline constexpr CfgFlags kCfgDefault = 0x04000000;
inline constexpr CfgFlags kCfgModified = 0x08000000;
inline constexpr CfgFlags kCfgDeleted = 0x20000000;
inline constexpr CfgFlags kCfgTyped = 0x40000000;

// Whether a storage with storageFlags serves a request or value with
// flags: a common kind bit and scope bit, and for files and memory also the
// plain bit and a common format bit.
bool cfgServes(CfgFlags storageFlags, CfgFlags flags);

// A heap block {data, length}; its allocation holds two zero bytes behind
// the length so that text can always be read up to a terminator. A null
// data pointer is the empty value.
struct CfgBlock {
  uint8_t* data = nullptr;
  uint32_t length = 0;

  bool empty() const { return data == nullptr; }
  bool equals(const CfgBlock& other) const {
    return length == other.length && (length == 0 || memcmp(data, other.data, length) == 0);
  }
};

// A new block holding a copy of length bytes (null bytes: zeros); the empty
// block for a length of 0. False when memory runs out or the length leaves
// no room for the two zero bytes.
bool cfgMakeBlock(const void* bytes, uint32_t length, CfgBlock& out);
void cfgFreeBlock(CfgBlock& block);

// One value.
struct CfgItem {
  CfgValueType type = kCfgBinary;
  CfgFlags flags = 0;
  CfgBlock defaultValue;
  CfgBlock currentValue;
  // Set when a save removed the value; the node keeps its key so that a
  // walk in progress never meets freed memory, and a later set revives it.
  bool removed = false;
};

// Turns block, of type from, into the bytes of type to (see CfgMap::convert
// for the rules). The block is not touched; out receives a new block (the
// empty one for an empty result). False when the conversion is not possible
// or memory ran out.
bool cfgConvertBlock(const CfgBlock& block, CfgValueType from, CfgValueType to, CfgBlock& out);

// Text values never count a terminator: a text of type 32 loses one
// trailing zero byte, one of type 33 one trailing zero unit. Shortens the
// length only; the block keeps its zero bytes behind it.
void cfgTrimTerminator(CfgBlock& block, CfgValueType type);

// A key as the table keeps it: bytes with one zero byte behind them.
struct CfgKey {
  const char* bytes;
  uint32_t length;
};

// The XOR of the key's whole little-endian 32-bit words (trailing 1 to 3
// bytes take no part) modulo the bucket count.
uint32_t cfgKeyHash(const CfgKey& key, uint32_t bucketCount);

struct CfgKeyHooks {
  using Node = CAHashNode<CfgKey, CfgItem>;
  static uint32_t hash(const CfgKey& key, uint32_t bucketCount) {
    return cfgKeyHash(key, bucketCount);
  }
  static bool keysEqual(const CfgKey& a, const CfgKey& b) {
    return a.length == b.length && memcmp(a.bytes, b.bytes, a.length) == 0;
  }
  // The table hands in its own copy of the key, made before the insert.
  static void copyKey(Node& node, const CfgKey& key) { node.key = key; }
  static void assignValue(Node& node, const CfgItem& value) { node.value = value; }
  static void initValue(Node& node) { node.value = CfgItem(); }
};

// The locked table. Items and their nodes live as long as the table, so an
// item pointer handed out stays valid; the blocks inside an item are
// replaced under the lock, and a replaced block is freed at once only while
// no read bracket is open, otherwise at the last endRead.
class CfgMap {
 public:
  using Node = CAHashNode<CfgKey, CfgItem>;

  CfgMap();
  ~CfgMap();
  CfgMap(const CfgMap&) = delete;
  CfgMap& operator=(const CfgMap&) = delete;

  // Sets, replaces, sets the default of, or deletes the value of key with
  // the given flags (the state bits included). A set that carries neither
  // the typed nor the default bit is a load: it takes the existing item's
  // type when that is fixed, and it never replaces a value with a pending
  // change (modified or deleted), so loading a storage cannot undo a set
  // that is not yet saved. A default set keeps the item's pending change.
  // False when memory ran out (the item is then as it was).
  bool set(const char* key, uint32_t keyLength, const void* data, uint32_t length,
           CfgValueType type, CfgFlags flags);

  // The item of key, or null when absent or removed. The pointer stays
  // valid for the table's life; read its blocks only inside a read bracket
  // or on the thread that owns the saves.
  CfgItem* find(const char* key, uint32_t keyLength);

  // Converts the item to type (see cfgConvertBlock): a typed item counts as
  // converted only when it has that type already. The new bytes are built
  // outside the lock and installed under it like a set, so the bytes a
  // reader holds are never rewritten or freed beneath it.
  bool convert(CfgItem& item, CfgValueType type);

  // The item's current block, read under the lock so that its pointer and
  // length belong together.
  CfgBlock currentOf(const CfgItem& item);

  void beginRead();
  void endRead();

  // Walk over the live items in table order, the lock taken for each step
  // only. While a walk is open, inserts do not grow the table. Every
  // walkFirst must be matched by walkEnd.
  Node* walkFirst();
  Node* walkNext(Node* node);
  void walkEnd();

  // After a save: clears the modified bit of every item and removes each
  // deleted one (its blocks freed, or queued while a bracket is open).
  void finishSave();

  // Drops everything (the table's destruction).
  void clear();

  uint32_t itemCount();
  int32_t readers();

 private:
  // Frees block now, or queues it while readers > 0. Under the lock.
  void retire(CfgBlock& block);
  Node* liveFrom(Node* node);

  SpinLock lock_;
  int32_t readers_ = 0;
  int32_t walkers_ = 0;
  CAHashMap<CfgKey, CfgItem, CfgKeyHooks> items_;
  CADynArray<uint8_t*> deferred_;
};
