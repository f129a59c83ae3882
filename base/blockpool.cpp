/*
 * Hands out fixed-size items cut from larger heap blocks. Blocks are chained through their headers
 * from newest to oldest, and free items through their own first bytes, so no separate bookkeeping
 * is allocated. Sizes settled by setup steer addBlock, which alloc calls when the free list is
 * empty, and clear releases all blocks at once, making outstanding items invalid.
 */
#include "base/blockpool.h"

#include <cstring>

#include "base/allocation.h"

namespace {

const uint32_t kDefaultMaxBlockBytes = 0x100000;
// Room for the link to the previous block; m_blockBytes and m_totalBytes do not count it.
const uint32_t kBlockHeaderBytes = 8;

// Items need not be pointer-aligned, so links are copied bytewise.
void* readLink(const void* at) {
  void* link;
  memcpy(&link, at, sizeof link);
  return link;
}

void writeLink(void* at, void* link) { memcpy(at, &link, sizeof link); }

int32_t normalized(int32_t option) { return option < -1 ? 0 : option; }

}  // namespace

uint32_t CABlockPool::chooseBlockSize(uint32_t expectedItems, uint32_t itemSize,
                                      const PoolOptions& options) const {
  const int32_t requested = normalized(options.blockBytes);
  const uint32_t smallSize = 17 * itemSize > 4092 ? 17 * itemSize : 4092;
  if (expectedItems == kItemsInUse) expectedItems = m_itemsInUse;
  if (requested == -1) {
    // Setup stores the new item size first, so the current block size is kept only if it still
    // holds one such item.
    if (m_blockBytes != 0 && m_blockBytes >= m_itemSize) return m_blockBytes;
  } else if (requested != 0 && uint32_t(requested) >= itemSize) {
    return uint32_t(requested);
  }
  if (options.smallStart || expectedItems == 0) return smallSize;

  // A maximum of -1 turns into 0xFFFFFFFF here, the largest possible limit.
  uint32_t limit = uint32_t(normalized(options.maxBlockBytes));
  if (limit < kDefaultMaxBlockBytes) limit = kDefaultMaxBlockBytes;
  const uint64_t wanted = uint64_t(expectedItems) * itemSize;
  const uint32_t size = wanted <= limit ? uint32_t(wanted) : limit;
  // The size falls below one item only when the item itself exceeds the limit.
  return size < itemSize ? 17 * itemSize : size;
}

void CABlockPool::setup(uint32_t expectedItems, uint32_t itemSize,
                        const PoolOptions& options) {
  // A free item must have room for the link to the next one.
  m_itemSize = itemSize < sizeof(void*) ? uint32_t(sizeof(void*)) : itemSize;
  const uint32_t size = chooseBlockSize(expectedItems, m_itemSize, options);
  const int32_t maximum = normalized(options.maxBlockBytes);
  if (maximum == 0) {
    m_maxBlockBytes = kDefaultMaxBlockBytes;
  } else if (maximum != -1) {
    m_maxBlockBytes = uint32_t(maximum);
  }
  if (m_maxBlockBytes < size) m_maxBlockBytes = size;
  // Rounds up to whole items: 4092 bytes of 24-byte items become 171 items, or 4104 bytes. If that
  // passes 32 bits, one item is taken off.
  uint64_t rounded = (uint64_t(size) + m_itemSize - 1) / m_itemSize * m_itemSize;
  if (rounded > 0xFFFFFFFFu) rounded -= m_itemSize;
  m_blockBytes = uint32_t(rounded);
}

bool CABlockPool::addBlock() {
  uint32_t bytes = m_blockBytes;
  // The doubling may pass the maximum once; it is kept only when the block
  // is actually allocated.
  if (m_newestBlock != nullptr && bytes < m_maxBlockBytes && bytes <= 0x7FFFFFFFu) {
    bytes *= 2;
  }
  if (m_itemSize == 0 || bytes < m_itemSize) return false;
  // Keeps the sum with the header from wrapping where size_t has 32 bits.
  if (bytes > SIZE_MAX - kBlockHeaderBytes) return false;
  char* block = static_cast<char*>(memAlloc(kBlockHeaderBytes + bytes));
  if (block == nullptr) return false;

  writeLink(block, m_newestBlock);
  m_newestBlock = block;
  if (m_firstBlock == nullptr) m_firstBlock = block;
  m_blockBytes = bytes;
  m_totalBytes += bytes;
  ++m_blockCount;
  // Pushed in address order, so the block's last item is handed out first.
  char* item = block + kBlockHeaderBytes;
  for (uint32_t i = bytes / m_itemSize; i != 0; --i, item += m_itemSize) {
    writeLink(item, m_freeHead);
    m_freeHead = item;
  }
  return true;
}

void* CABlockPool::alloc() {
  if (m_freeHead == nullptr && !addBlock()) return nullptr;
  void* item = m_freeHead;
  // The link is read before the caller can overwrite it; the item is not cleared.
  m_freeHead = readLink(item);
  ++m_itemsInUse;
  return item;
}

void CABlockPool::clear() {
  for (void* block = m_newestBlock; block != nullptr;) {
    // The link lies inside the block, so it must be read before the block is freed.
    void* previous = readLink(block);
    memFree(block);
    block = previous;
  }
  m_freeHead = m_newestBlock = m_firstBlock = nullptr;
  // m_blockBytes keeps its grown value, so the next block starts at that size.
  m_itemsInUse = m_blockCount = m_totalBytes = 0;
}
