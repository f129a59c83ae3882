/*
 * Keeps typed configuration values in a hash table and converts them between binary, integer,
 * 8-bit and UTF-16 forms. A value travels from its caller's bytes into a fresh heap block, is
 * converted if the item and the caller disagree on type, and then takes the place of the old block
 * under the spin lock. Read brackets and walks share that lock through two counters: open brackets
 * postpone the freeing of replaced blocks, and open walks keep inserts from growing the table.
 * Removal only marks a node, so item pointers and walk positions outlive it until the table is
 * cleared.
 */
#include "platform/cfgmap.h"

#include "base/allocation.h"
#include "base/datetime.h"
#include "base/textcodings.h"
#include "base/textconv.h"
#include "platform/cfgbase64.h"

bool cfgServes(CfgFlags storageFlags, CfgFlags flags) {
  // The mask drops the read-only bit and the state bits from 0x01000000 up, so neither can count
  // as a match. Example: a text file storage 0x154 and a binary-format value 0x194 share 0x114,
  // which has kind, scope and plain bits but no format bit, so the answer is false.
  const CfgFlags common = storageFlags & flags & 0xFFFFFE;
  if ((common & kCfgKindMask) == 0 || (common & kCfgScopeMask) == 0) return false;
  if (storageFlags & (kCfgDiskFile | kCfgMemory)) {
    return (common & kCfgPlain) != 0 && (common & kCfgFormatMask) != 0;
  }
  return true;
}

bool cfgMakeBlock(const void* bytes, uint32_t length, CfgBlock& out) {
  out = CfgBlock();
  if (length == 0) return true;
  // The two zero bytes must still fit a 32-bit size: 0xFFFFFFFD + 2 is exactly 0xFFFFFFFF.
  if (length > 0xFFFFFFFDu) return false;
  uint8_t* data = static_cast<uint8_t*>(memAlloc(size_t(length) + 2));
  if (data == nullptr) return false;
  if (bytes != nullptr) {
    memcpy(data, bytes, length);
  } else {
    memset(data, 0, length);
  }
  data[length] = 0;
  data[length + 1] = 0;
  out.data = data;
  out.length = length;
  return true;
}

void cfgFreeBlock(CfgBlock& block) {
  memFree(block.data);
  block = CfgBlock();
}

// Takes off a single terminator: the bytes 41 00 00 00 as UTF-16 shrink from length 4 to 2. UTF-16
// data of odd length is left alone.
void cfgTrimTerminator(CfgBlock& block, CfgValueType type) {
  if (block.data == nullptr) return;
  if (type == kCfgText && block.length >= 1 && block.data[block.length - 1] == 0) {
    block.length -= 1;
  } else if (type == kCfgWideText && block.length >= 2 && block.length % 2 == 0 &&
             block.data[block.length - 1] == 0 && block.data[block.length - 2] == 0) {
    block.length -= 2;
  }
  // A text that was only its terminator is the empty value.
  if (block.length == 0) cfgFreeBlock(block);
}

namespace {

bool makeIntegerBlock(uint64_t value, bool narrow, CfgBlock& out) {
  uint8_t bytes[8];
  // Shifting fixes little-endian order whatever the host, and the narrow form is simply the first
  // four bytes: 300 becomes 2C 01 00 00, and -2 becomes FE FF FF FF.
  for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
  return cfgMakeBlock(bytes, narrow ? 4 : 8, out);
}

// From 8-bit text (as far as its first zero byte) to type to.
bool convertFromText(const CfgBlock& block, CfgValueType to, CfgBlock& out) {
  const char* text = reinterpret_cast<const char*>(block.data);
  const uint32_t length = uint32_t(strnlen(text, block.length));
  switch (to) {
    case kCfgBinary: {
      CADynArray<uint8_t> bytes;
      if (!decodeBase64(text, int32_t(length), bytes, kBase64Standard)) return false;
      return cfgMakeBlock(bytes.getData(), bytes.getCount(), out);
    }
    case kCfgUnsigned: {
      const uint64_t value = parseDecimalU64(text, int32_t(length));
      return makeIntegerBlock(value, value < 0xFFFFFFFFu, out);
    }
    case kCfgSigned: {
      const int64_t value = parseDecimalI64(text, int32_t(length));
      return makeIntegerBlock(uint64_t(value), value >= INT32_MIN && value <= INT32_MAX, out);
    }
    case kCfgWideText: {
      if (length == 0) return true;
      // The first call, without a buffer, only measures; the second fills a block of exactly that
      // many units.
      const int32_t units = utf8ToWide(text, int32_t(length), nullptr, 0, textConvUtf8);
      if (units <= 0) return false;
      if (!cfgMakeBlock(nullptr, uint32_t(units) * 2, out)) return false;
      const int32_t written = utf8ToWide(text, int32_t(length), reinterpret_cast<wchar_t*>(out.data),
                                         units, textConvUtf8);
      out.length = uint32_t(written) * 2;
      cfgTrimTerminator(out, kCfgWideText);
      return true;
    }
    default:
      return true;  // the value becomes empty
  }
}

}  // namespace

bool cfgConvertBlock(const CfgBlock& block, CfgValueType from, CfgValueType to, CfgBlock& out) {
  // Cleared first so that a failed conversion leaves out empty; out must therefore not be the same
  // object as block.
  out = CfgBlock();
  if (from == to || block.empty()) return cfgMakeBlock(block.data, block.length, out);
  if (from == kCfgWideText) {
    // One encoding for both directions: the files keep UTF-16 as UTF-8, so
    // reading it back as 8-bit text must give UTF-8 too.
    CfgBlock text;
    const wchar_t* wide = reinterpret_cast<const wchar_t*>(block.data);
    // An odd trailing byte is ignored: 5 bytes give 2 units.
    const int32_t units = int32_t(block.length / 2);
    if (units > 0) {
      const int32_t bytes = wideToUtf8(wide, units, nullptr, 0, textConvUtf8);
      if (bytes < 0) return false;
      if (bytes > 0) {
        if (!cfgMakeBlock(nullptr, uint32_t(bytes), text)) return false;
        text.length = uint32_t(
            wideToUtf8(wide, units, reinterpret_cast<char*>(text.data), bytes, textConvUtf8));
        cfgTrimTerminator(text, kCfgText);
      }
    }
    if (to == kCfgText || text.empty()) {
      // Ownership of the block passes to out here, whereas the path below frees it after the
      // second conversion step.
      out = text;
      return true;
    }
    const bool done = convertFromText(text, to, out);
    cfgFreeBlock(text);
    return done;
  }
  // Binary means the type was not known, so the bytes are taken over as they are and only a text
  // terminator is cut.
  if (from == kCfgBinary) {
    if (!cfgMakeBlock(block.data, block.length, out)) return false;
    cfgTrimTerminator(out, to);
    return true;
  }
  if (from == kCfgText) return convertFromText(block, to, out);
  // Integers convert to no other type, not even unsigned to signed.
  return false;
}

uint32_t cfgKeyHash(const CfgKey& key, uint32_t bucketCount) {
  uint32_t hash = 0;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(key.bytes);
  for (uint32_t i = 0; i + 4 <= key.length; i += 4) {
    // Example: "ABCDE" hashes to 0x44434241, the E taking no part, and lands in bucket 1 of 16.
    hash ^= uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8 | uint32_t(bytes[i + 2]) << 16 |
            uint32_t(bytes[i + 3]) << 24;
  }
  return bucketCount != 0 ? hash % bucketCount : 0;
}

CfgMap::CfgMap() = default;

CfgMap::~CfgMap() { clear(); }

void CfgMap::retire(CfgBlock& block) {
  if (block.data == nullptr) return;
  // A block that cannot be queued is left to leak rather than freed
  // beneath a reader.
  if (readers_ <= 0) {
    memFree(block.data);
  } else {
    deferred_.append(block.data);
  }
  block = CfgBlock();
}

bool CfgMap::set(const char* key, uint32_t keyLength, const void* data, uint32_t length,
                 CfgValueType type, CfgFlags flags) {
  if (key == nullptr || keyLength == 0) return false;
  const bool isDefault = (flags & kCfgDefault) != 0;
  if (isDefault) flags &= ~kCfgModified;
  CfgBlock fresh;
  // Null data means the empty value whatever the length says; passing the length on would produce
  // a block of zeros. The block is built before locking, and from here each path must either free
  // it or hand it to the item.
  if (!cfgMakeBlock(data, data != nullptr ? length : 0, fresh)) return false;
  cfgTrimTerminator(fresh, type);

  // The table's copy of the key is made before the lock is taken; it is
  // dropped again when the key was there already.
  char* own = static_cast<char*>(memAlloc(size_t(keyLength) + 1));
  if (own == nullptr) {
    cfgFreeBlock(fresh);
    return false;
  }
  memcpy(own, key, keyLength);
  own[keyLength] = 0;

  ScopedSpinLock guard(lock_);
  uint32_t bucket;
  bool inserted;
  Node* node = items_.findOrInsert(CfgKey{own, keyLength}, walkers_ > 0, bucket, inserted);
  if (!inserted) memFree(own);
  if (node == nullptr) {
    cfgFreeBlock(fresh);
    return false;
  }
  CfgItem& item = node->value;
  // A removed item had both blocks retired by finishSave, so it can be filled like a new one
  // without losing memory.
  if (inserted || item.removed) {
    item.removed = false;
    item.type = type;
    item.flags = flags;
    (isDefault ? item.defaultValue : item.currentValue) = fresh;
    return true;
  }
  const bool typed = (flags & kCfgTyped) != 0;
  const bool isLoad = !typed && !isDefault;
  if (isLoad && (item.flags & (kCfgModified | kCfgDeleted)) != 0) {
    cfgFreeBlock(fresh);
    // Success, because keeping the pending change is the intended outcome of such a load.
    return true;
  }
  if (!(flags & kCfgDeleted)) {
    // The first typed set fixes the type of an item loaded without one. Example: a loaded text
    // "42" set to unsigned 42 is first converted to 2A 00 00 00, then compares equal below, so the
    // item is not marked modified.
    if (typed && item.type != type && !(item.flags & kCfgTyped)) {
      // Both blocks change type together so that they stay comparable.
      CfgBlock current, fallback;
      if (!cfgConvertBlock(item.currentValue, item.type, type, current) ||
          !cfgConvertBlock(item.defaultValue, item.type, type, fallback)) {
        cfgFreeBlock(current);
        cfgFreeBlock(fallback);
        cfgFreeBlock(fresh);
        return false;
      }
      retire(item.currentValue);
      retire(item.defaultValue);
      item.currentValue = current;
      item.defaultValue = fallback;
      item.type = type;
      item.flags |= kCfgTyped;
    } else if (isLoad && (item.flags & kCfgTyped) && item.type != type) {
      CfgBlock converted;
      if (!cfgConvertBlock(fresh, type, item.type, converted)) {
        cfgFreeBlock(fresh);
        return false;
      }
      cfgFreeBlock(fresh);
      fresh = converted;
      // The item's flags and type are overwritten further down, so the fixed type has to travel in
      // these two variables.
      type = item.type;
      flags |= kCfgTyped;
    }
    if (!isDefault && fresh.equals(item.currentValue)) {
      cfgFreeBlock(fresh);
      return true;
    }
  }
  // A default set must not swallow a change that is still to be saved.
  if (isDefault) flags |= item.flags & (kCfgModified | kCfgDeleted);
  item.flags = flags;
  item.type = type;
  CfgBlock& slot = isDefault ? item.defaultValue : item.currentValue;
  retire(slot);
  slot = fresh;
  return true;
}

CfgItem* CfgMap::find(const char* key, uint32_t keyLength) {
  if (key == nullptr || keyLength == 0) return nullptr;
  ScopedSpinLock guard(lock_);
  CfgItem* item = items_.find(CfgKey{key, keyLength});
  return item != nullptr && !item->removed ? item : nullptr;
}

// Works optimistically: note the block under the lock, convert without it, then install only if
// nothing changed, else start over. The caller needs an open read bracket, or must be the thread
// that owns the saves, because the noted bytes are read unlocked. An open bracket also keeps a
// replaced block allocated, so an equal pointer cannot be a reused address.
bool CfgMap::convert(CfgItem& item, CfgValueType type) {
  for (;;) {
    CfgBlock seen;
    CfgValueType seenType;
    {
      ScopedSpinLock guard(lock_);
      if (item.flags & kCfgTyped) return item.type == type;
      // An empty value has no bytes to convert and can take on any type.
      if (item.currentValue.empty() || item.type == type) {
        item.type = type;
        item.flags |= kCfgTyped;
        return true;
      }
      seen = item.currentValue;
      seenType = item.type;
    }
    // The old bytes stay where they are while the new ones are built: a
    // reader may be looking at them.
    CfgBlock converted;
    if (!cfgConvertBlock(seen, seenType, type, converted)) return false;
    ScopedSpinLock guard(lock_);
    if (item.currentValue.data != seen.data || item.type != seenType ||
        (item.flags & kCfgTyped)) {
      cfgFreeBlock(converted);
      continue;  // another thread changed the item meanwhile
    }
    retire(item.currentValue);
    item.currentValue = converted;
    item.type = type;
    item.flags |= kCfgTyped;
    return true;
  }
}

CfgBlock CfgMap::currentOf(const CfgItem& item) {
  ScopedSpinLock guard(lock_);
  return item.currentValue;
}

void CfgMap::beginRead() {
  ScopedSpinLock guard(lock_);
  ++readers_;
}

void CfgMap::endRead() {
  ScopedSpinLock guard(lock_);
  // Brackets are counted across all threads, so with two open the first endRead frees nothing and
  // the second releases the whole queue.
  if (--readers_ < 1) {
    readers_ = 0;
    for (uint32_t i = 0; i < deferred_.getCount(); ++i) memFree(*deferred_.at(i));
    deferred_.clear();
  }
}

// Call with the lock held; the given node itself is returned if it is live.
CfgMap::Node* CfgMap::liveFrom(Node* node) {
  while (node != nullptr && node->value.removed) node = items_.next(node);
  return node;
}

CfgMap::Node* CfgMap::walkFirst() {
  ScopedSpinLock guard(lock_);
  // Counted under the same lock that fetches the first node, so no insert can grow the table
  // between the two.
  ++walkers_;
  return liveFrom(items_.first());
}

CfgMap::Node* CfgMap::walkNext(Node* node) {
  ScopedSpinLock guard(lock_);
  return liveFrom(items_.next(node));
}

void CfgMap::walkEnd() {
  ScopedSpinLock guard(lock_);
  --walkers_;
}

void CfgMap::finishSave() {
  for (Node* node = walkFirst(); node != nullptr; node = walkNext(node)) {
    // This guard ends with the loop body, before walkNext takes the same lock.
    ScopedSpinLock guard(lock_);
    CfgItem& item = node->value;
    if (item.flags & kCfgDeleted) {
      retire(item.currentValue);
      retire(item.defaultValue);
      item.flags = 0;
      item.type = kCfgBinary;
      // The node and its key stay in the table, which lets walkNext step on from it.
      item.removed = true;
    } else {
      item.flags &= ~kCfgModified;
    }
  }
  walkEnd();
}

// Frees blocks without regard to open brackets, so no other thread may still be using an item,
// block or node.
void CfgMap::clear() {
  ScopedSpinLock guard(lock_);
  // The next node is found through the key's hash: step before freeing it.
  for (Node* node = items_.first(); node != nullptr;) {
    Node* next = items_.next(node);
    memFree(node->value.currentValue.data);
    memFree(node->value.defaultValue.data);
    memFree(const_cast<char*>(node->key.bytes));
    node = next;
  }
  items_.reset(-1, PoolOptions(), false);
  for (uint32_t i = 0; i < deferred_.getCount(); ++i) memFree(*deferred_.at(i));
  deferred_.clear();
  readers_ = 0;
}

// Visits every node, since removed ones remain in the table and must be skipped.
uint32_t CfgMap::itemCount() {
  ScopedSpinLock guard(lock_);
  uint32_t count = 0;
  for (Node* node = items_.first(); node != nullptr; node = items_.next(node)) {
    if (!node->value.removed) ++count;
  }
  return count;
}

int32_t CfgMap::readers() {
  ScopedSpinLock guard(lock_);
  return readers_;
}
