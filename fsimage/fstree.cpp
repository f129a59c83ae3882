/*
 * Derives a directory tree from the paths in an entry table and can check that the names within a
 * directory stay distinct. rebuild() empties the tree, then sends the parent path of a file entry
 * to findOrAddDirectory() and hangs the file on that node with addChild(). Nodes sit in one array
 * and refer to one another by index, and a child reference is an index into either that array or
 * the entry table. So a tree is valid only for the table it was built from, and must be rebuilt
 * when the table changes.
 */
#include "fsimage/fstree.h"

#include <string.h>

#include <new>

#include "base/text.h"

// Keeps a reference to the table, so the table must outlive the tree. There is no node, not even a
// root, until rebuild() or findOrAddDirectory() runs.
FsTree::FsTree(const CADynArray<SimpleFsEntry>& entries, SortMode mode, uint32_t code)
    : mode_(mode), code_(code), entries_(entries), root_(-1) {}

FsTree::~FsTree() { clear(); }

void FsTree::clear() {
  // A node holds its child list by raw pointer, so the lists must be deleted before the array that
  // holds the only pointers to them is emptied.
  for (uint32_t i = 0; i < nodes_.getCount(); ++i) delete nodes_.at(i)->children;
  nodes_.clear();
  root_ = -1;
}

FsTreeNode* FsTree::getNode(int32_t index) {
  // Without a root, root_ is itself -1, so the next test still answers null.
  if (index == -1) index = root_;
  if (index < 0 || uint32_t(index) >= nodes_.getCount()) return nullptr;
  return nodes_.at(index);
}

const FsTreeNode* FsTree::getNode(int32_t index) const {
  return const_cast<FsTree*>(this)->getNode(index);
}

const SimpleFsPath* FsTree::resolveChild(FsTreeChildRef child) const {
  if (child.kind == FsTreeChildRef::kEntry)
    return child.index < entries_.getCount() ? &entries_.at(child.index)->path : nullptr;
  if (child.kind == FsTreeChildRef::kNode)
    return child.index < nodes_.getCount() ? &nodes_.at(child.index)->path : nullptr;
  return nullptr;
}

bool FsTree::addChild(int32_t nodeIndex, FsTreeChildRef child, const SimpleFsPath& childPath) {
  FsTreeNode* node = getNode(nodeIndex);
  if (!node || !node->children) return false;
  CADynArray<FsTreeChildRef>& children = *node->children;
  // The position stays at the end for insertion order, and for a sorted tree when the scan below
  // finds no place.
  uint32_t position = children.getCount();
  if (mode_ != kInsertionOrder) {
    for (uint32_t i = 0; i < children.getCount(); ++i) {
      const SimpleFsPath* existing = resolveChild(*children.at(i));
      if (existing && existing->nameSortsBefore(childPath, mode_ == kSortByEncoded, code_)) {
        position = i;
        break;
      }
    }
  }
  if (!children.insert(&child, position, 1)) return false;
  if (child.kind == FsTreeChildRef::kEntry) {
    node->fileCount += 1;
    node->fileCount2 += 1;
    // The walk starts above the node, because a direct file belongs in fileCount and not in
    // nestedCount. A file in A/B raises fileCount of B, and nestedCount of A and of the root.
    for (int32_t up = node->parent; up >= 0; up = nodes_.at(up)->parent)
      nodes_.at(up)->nestedCount += 1;
  }
  return true;
}

namespace {

bool samePathIgnoringCase(const wchar_t* a, const wchar_t* b, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    wchar_t x = a[i] == L'\\' ? L'/' : toUpperChar(a[i]);
    wchar_t y = b[i] == L'\\' ? L'/' : toUpperChar(b[i]);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Searches the nodes linearly and creates a missing directory after its parents, by recursion that
// ends at the empty path. For A/B in an empty tree the root becomes node 0, A node 1 and A/B node
// 2, so a parent has a lower index than its children.
int32_t FsTree::findOrAddDirectory(const SimpleFsPath& path) {
  for (uint32_t i = 0; i < nodes_.getCount(); ++i) {
    const SimpleFsPath& p = nodes_.at(i)->path;
    if (p.pathLength != path.pathLength) continue;
    // A negative length counts as zero, so that the byte count for memcmp cannot wrap to a huge
    // value.
    int32_t length = path.pathLength > 0 ? path.pathLength : 0;
    if (caseInsensitive_ ? samePathIgnoringCase(p.text, path.text, length)
                         : memcmp(p.text, path.text, sizeof(wchar_t) * length) == 0)
      return int32_t(i);
  }
  int32_t parent = -1;
  if (path.pathLength > 0) {
    SimpleFsPath parentPath;
    if (!path.getParent(parentPath)) return -1;
    parent = findOrAddDirectory(parentPath);
    if (parent < 0) return -1;
  }
  FsTreeNode node = {};
  node.path = path;
  node.parent = path.pathLength > 0 ? parent : -1;
  node.children = new (std::nothrow) CADynArray<FsTreeChildRef>();
  if (!node.children || !nodes_.append(node)) {
    // The list belongs to the tree only once the node is in the array; until then it has to be
    // freed here.
    delete node.children;
    return -1;
  }
  int32_t index = int32_t(nodes_.getCount() - 1);
  if (path.pathLength <= 0) {
    root_ = index;
    return index;
  }
  if (!addChild(parent, {FsTreeChildRef::kNode, uint32_t(index)}, path)) return -1;
  nodes_.at(parent)->directoryCount += 1;
  // Unlike the walk for files, this one starts at the parent itself, since nestedCount includes
  // direct subdirectories.
  for (int32_t up = parent; up >= 0; up = nodes_.at(up)->parent) nodes_.at(up)->nestedCount += 1;
  return index;
}

bool FsTree::rebuild() {
  clear();
  for (uint32_t i = 0; i < entries_.getCount(); ++i) {
    const SimpleFsEntry* entry = entries_.at(i);
    if (entry->kind != kExtentFile || entry->path.nameLength == 0) continue;
    SimpleFsPath parentPath;
    if (!entry->path.getParent(parentPath)) continue;
    int32_t directory = findOrAddDirectory(parentPath);
    if (directory < 0) return false;
    if (!addChild(directory, {FsTreeChildRef::kEntry, i}, entry->path)) return false;
  }
  // With no file placed, nothing has created a root yet. Callers rely on one being there, so the
  // empty path is added by itself.
  if (nodes_.getCount() == 0) {
    SimpleFsPath empty;
    empty.assign(nullptr);
    if (findOrAddDirectory(empty) < 0) return false;
  }
  return true;
}

namespace {

// One child of the directory being checked: its key in the key pool.
struct KeyedChild {
  uint32_t offset;    // first unit in the pool
  uint32_t length;    // units
  uint32_t position;  // index among the directory's children
};

// Key order, then the children's own order, so that of equal keys the
// earlier child comes first.
bool keyedBefore(const wchar_t* pool, const KeyedChild& a, const KeyedChild& b) {
  uint32_t shorter = a.length < b.length ? a.length : b.length;
  for (uint32_t i = 0; i < shorter; ++i) {
    // The cast makes the order unsigned and 16 bits wide, whatever the sign and size of wchar_t on
    // the platform.
    uint16_t x = uint16_t(pool[a.offset + i]);
    uint16_t y = uint16_t(pool[b.offset + i]);
    if (x != y) return x < y;
  }
  if (a.length != b.length) return a.length < b.length;
  return a.position < b.position;
}

bool sameKey(const wchar_t* pool, const KeyedChild& a, const KeyedChild& b) {
  return a.length == b.length &&
         memcmp(pool + a.offset, pool + b.offset, a.length * sizeof(wchar_t)) == 0;
}

// Heap sort: in place, no memory of its own, n log n for large folders.
void sortKeyed(const wchar_t* pool, KeyedChild* items, uint32_t count) {
  // Restores the heap below root, provided both subtrees are heaps already: the greater child
  // moves up until the item is no smaller than its children.
  auto sift = [&](uint32_t root, uint32_t end) {
    for (;;) {
      uint32_t child = 2 * root + 1;
      if (child >= end) return;
      if (child + 1 < end && keyedBefore(pool, items[child], items[child + 1])) ++child;
      if (!keyedBefore(pool, items[root], items[child])) return;
      KeyedChild swap = items[root];
      items[root] = items[child];
      items[child] = swap;
      root = child;
    }
  };
  for (uint32_t i = count / 2; i-- > 0;) sift(i, count);
  // The greatest remaining item goes to the end of the shrinking heap, which leaves the array in
  // ascending order.
  for (uint32_t end = count; end > 1; --end) {
    KeyedChild swap = items[0];
    items[0] = items[end - 1];
    items[end - 1] = swap;
    sift(0, end - 1);
  }
}

}  // namespace

// Collects the keys of one directory at a time, sorts them and compares neighbours, since equal
// keys end up side by side. The check stops at the first refused name or equal pair.
FsNameCheck FsTree::checkNames(FsNameKey key, void* context, FsNameClash* clash) const {
  // Keys may be longer than the names they come from.
  const int32_t kKeyUnits = 2 * (SimpleFsPath::kMaxUnits + 1);
  wchar_t unitBuffer[kKeyUnits];
  CADynArray<wchar_t> pool;
  CADynArray<KeyedChild> keyed;
  for (uint32_t n = 0; n < nodes_.getCount(); ++n) {
    const CADynArray<FsTreeChildRef>* children = nodes_.at(n)->children;
    if (!children) continue;
    pool.clear();
    keyed.clear();
    for (uint32_t i = 0; i < children->getCount(); ++i) {
      const SimpleFsPath* path = resolveChild(*children->at(i));
      // An unresolvable child or an empty name is treated like a name that the key function
      // refused.
      int32_t length = path && path->nameLength > 0
                           ? key(path->name(), path->nameLength, unitBuffer, kKeyUnits, context)
                           : -1;
      if (length < 0 || length > kKeyUnits) {
        if (clash) *clash = {int32_t(n), *children->at(i), *children->at(i)};
        return kNameNotStorable;
      }
      // Holds an offset and not a pointer, because the pool may move its memory while it grows.
      KeyedChild item = {pool.getCount(), uint32_t(length), i};
      if ((length && !pool.insert(unitBuffer, pool.getCount(), unsigned(length))) ||
          !keyed.append(item))
        return kNameCheckNoMemory;
    }
    if (keyed.getCount() < 2) continue;
    sortKeyed(pool.getData(), keyed.getData(), keyed.getCount());
    for (uint32_t i = 1; i < keyed.getCount(); ++i) {
      const KeyedChild& a = *keyed.at(i - 1);
      const KeyedChild& b = *keyed.at(i);
      if (!sameKey(pool.getData(), a, b)) continue;
      // The sort puts the lower position first among equal keys, so a is the earlier child.
      if (clash) *clash = {int32_t(n), *children->at(a.position), *children->at(b.position)};
      return kNamesEqual;
    }
  }
  return kNamesDistinct;
}
