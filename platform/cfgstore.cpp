#include "platform/cfgstore.h"

#include <cstring>
#include <new>

CACfgCore* createCfgCore() { return new (std::nothrow) CACfgCore(); }

CACfgCore::~CACfgCore() { detachAll(); }

bool CACfgCore::attachStorage(CfgFlags flags, const CfgStorageParams& params) {
  CACfgStorage* storage = createCfgStorage(&table_, flags & 0x3FFFFFF, params);
  if (storage == nullptr) return false;
  if ((flags & kCfgLoadOnAttach) && !storage->load(nullptr, 0)) {
    delete storage;
    return false;
  }
  if (!storages_.append(storage)) {
    delete storage;
    return false;
  }
  storageFlags_ |= storage->flags();
  return true;
}

void CACfgCore::detachAll() {
  for (uint32_t i = 0; i < storages_.getCount(); ++i) delete *storages_.at(i);
  storages_.clear();
  storageFlags_ = 0;
}

const uint8_t* CACfgCore::getValue(const char* key, uint32_t* length, CfgValueType type,
                                   CfgFlags flags) {
  if (length != nullptr) *length = 0;
  if (key == nullptr || key[0] == 0) return nullptr;
  const uint32_t keyLength = uint32_t(strlen(key));
  const CfgFlags wanted = flags & 0xFFFFFE;
  CfgItem* item = table_.find(key, keyLength);
  for (uint32_t i = 0; i < storages_.getCount() && (item == nullptr || item->currentValue.empty());
       ++i) {
    CACfgStorage* storage = *storages_.at(i);
    if (!cfgServes(storage->flags(), wanted)) continue;
    if (storage->load(key, keyLength)) item = table_.find(key, keyLength);
  }
  if (item == nullptr) return nullptr;
  if (!table_.convert(*item, type) && !(item->flags & kCfgTyped)) return nullptr;
  const CfgBlock value = table_.currentOf(*item);
  if (length != nullptr) *length = value.length;
  return value.data;
}

bool CACfgCore::saveAll() {
  bool ok = true;
  for (uint32_t i = 0; i < storages_.getCount(); ++i) {
    if (!(*storages_.at(i))->save()) ok = false;
  }
  // Marks stay after a failure so that the next save tries again.
  if (ok) table_.finishSave();
  return ok;
}

bool CACfgCore::setValue(const char* key, const void* data, uint32_t length, CfgValueType type,
                         CfgFlags flags) {
  if (key != nullptr && key[0] != 0) {
    if (!table_.set(key, uint32_t(strlen(key)), data, length, type,
                    (flags & 0x3CFFFFFE) | kCfgTyped | kCfgModified)) {
      return false;
    }
  }
  if (deferredSave_ || (flags & (kCfgDefault | kCfgModified))) return true;
  return saveAll();
}

namespace {

bool appendLeb128(CADynArray<uint8_t>& out, uint32_t value) {
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    if (!out.append(byte)) return false;
  } while (value != 0);
  return true;
}

}  // namespace

CADynArray<uint8_t>* CACfgCore::exportKeys(CfgFlags flags) {
  if (flags & 0xFFFFFE) {
    for (uint32_t i = 0; i < storages_.getCount(); ++i) {
      CACfgStorage* storage = *storages_.at(i);
      if (storage->loadsInBulk() && !storage->isLoaded() && cfgServes(storage->flags(), flags)) {
        storage->load(nullptr, 0);
      }
    }
  }
  CADynArray<uint8_t>* list = new (std::nothrow) CADynArray<uint8_t>();
  if (list == nullptr) return nullptr;
  bool ok = true;
  for (CfgMap::Node* node = table_.walkFirst(); node != nullptr && ok;
       node = table_.walkNext(node)) {
    ok = list->append(uint8_t(node->value.type)) &&
         appendLeb128(*list, node->value.currentValue.length) &&
         list->insert(reinterpret_cast<const uint8_t*>(node->key.bytes), list->getCount(),
                      node->key.length) &&
         list->append(0);
  }
  table_.walkEnd();
  if (!ok) {
    delete list;
    return nullptr;
  }
  return list;
}

void CACfgCore::destroy() {
  setValue(nullptr, nullptr, 0, kCfgBinary, 0);
  delete this;
}

int32_t getCfgInt(CACfg* cfg, const char* key, int32_t defaultValue) {
  if (cfg == nullptr) return defaultValue;
  cfg->beginRead();
  uint32_t length = 0;
  const uint8_t* value = cfg->getValue(key, &length, kCfgSigned, 0xFFFFFE);
  int32_t result = defaultValue;
  if (value != nullptr) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    memcpy(bytes, value, length < 4 ? length : 4);
    result = int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                     uint32_t(bytes[3]) << 24);
  }
  cfg->endRead();
  return result;
}

bool CfgKeyListReader::start() {
  position = 0;
  return data != nullptr && size > 2;
}

bool CfgKeyListReader::hasEntry() const {
  return data != nullptr && uint64_t(position) + 3 <= size;
}

uint8_t CfgKeyListReader::type() const {
  return data != nullptr && position < size ? data[position] : 0;
}

uint32_t CfgKeyListReader::keyOffset() const {
  uint64_t offset = uint64_t(position) + 1;
  while (offset < size && (data[offset] & 0x80)) ++offset;
  return offset < size ? uint32_t(offset + 1) : size;
}

uint32_t CfgKeyListReader::length() const {
  if (!hasEntry()) return 0;
  uint64_t value = 0;
  uint32_t shift = 0;
  for (uint64_t offset = uint64_t(position) + 1; offset < size; ++offset, shift += 7) {
    if (shift < 35) value |= uint64_t(data[offset] & 0x7F) << shift;
    if (!(data[offset] & 0x80)) return value > 0xFFFFFFFFu ? 0 : uint32_t(value);
  }
  return 0;
}

const char* CfgKeyListReader::key() const {
  if (!hasEntry()) return nullptr;
  const uint32_t offset = keyOffset();
  if (offset >= size) return nullptr;
  // The key must end inside the list.
  if (memchr(data + offset, 0, size - offset) == nullptr) return nullptr;
  return reinterpret_cast<const char*>(data + offset);
}

bool CfgKeyListReader::next() {
  if (!hasEntry()) return false;
  const uint32_t offset = keyOffset();
  const void* end = offset < size ? memchr(data + offset, 0, size - offset) : nullptr;
  if (end == nullptr) {
    position = size;
    return false;
  }
  position = uint32_t(static_cast<const uint8_t*>(end) - data) + 1;
  return uint64_t(position) + 3 <= size;
}
