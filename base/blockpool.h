// Fixed-size items handed out from large heap blocks, freed all at once.
#pragma once

#include <cstdint>

// How a pool sizes its blocks. Negative values other than -1 count as 0.
struct PoolOptions {
  // Payload bytes of the first block: -1 keeps the current size, 0
  // chooses automatically, any other value is the size.
  int32_t blockBytes = 0;
  // Size beyond which blocks stop doubling: 0 is 1 MiB, -1 keeps the
  // current maximum, any other value is the maximum.
  int32_t maxBlockBytes = 0x100000;
  // Begin with a small block whatever the expected item count.
  bool smallStart = true;
};

// Items are never returned one by one: the pool only grows until clear()
// or destruction frees every block. Each block is one heap allocation: a
// link to the previous block, padded to 8 bytes so that items keep 8-byte
// alignment, followed by blockBytes of items.
class CABlockPool {
public:
  // An expected item count that stands for the items in use.
  static constexpr uint32_t kItemsInUse = 0xFFFFFFFFu;

  CABlockPool() = default;
  ~CABlockPool() { clear(); }
  CABlockPool(const CABlockPool&) = delete;
  CABlockPool& operator=(const CABlockPool&) = delete;

  // Sets the item size (sizes below a pointer are taken as a pointer's),
  // the first block size and the maximum. Allocates nothing.
  void setup(uint32_t expectedItems, uint32_t itemSize, const PoolOptions& options);
  // Payload bytes for the first block, before rounding to the item size.
  uint32_t chooseBlockSize(uint32_t expectedItems, uint32_t itemSize,
                           const PoolOptions& options) const;
  // A free item of itemSize bytes, or null when no block could be allocated
  // (or the pool was never set up).
  void* alloc();
  // Frees every block. The block size reached, the maximum and the item
  // size stay, so the next block is as large as the last one.
  void clear();

  uint32_t itemsInUse() const { return m_itemsInUse; }
  uint32_t blockCount() const { return m_blockCount; }
  uint32_t blockBytes() const { return m_blockBytes; }
  uint32_t maxBlockBytes() const { return m_maxBlockBytes; }
  uint32_t itemSize() const { return m_itemSize; }
  uint32_t totalBytes() const { return m_totalBytes; }
  const void* firstBlock() const { return m_firstBlock; }

private:
  bool addBlock();

  void* m_freeHead = nullptr;     // each free item's first word links on
  void* m_newestBlock = nullptr;  // each block's first word links back
  void* m_firstBlock = nullptr;
  uint32_t m_itemsInUse = 0;
  uint32_t m_blockCount = 0;
  uint32_t m_blockBytes = 0;  // payload of the next block
  uint32_t m_maxBlockBytes = 0x100000;
  uint32_t m_itemSize = 0;
  uint32_t m_totalBytes = 0;  // payload allocated since the last clear
};
