#include "fsimage/fstree.h"

#include <string.h>

#include <new>

#include "base/text.h"

FsTree::FsTree(const CADynArray<SimpleFsEntry>& entries, SortMode mode, uint32_t code)
    : mode_(mode), code_(code), entries_(entries), root_(-1) {}

FsTree::~FsTree() { clear(); }

void FsTree::clear() {
  for (uint32_t i = 0; i < nodes_.getCount(); ++i) delete nodes_.at(i)->children;
  nodes_.clear();
  root_ = -1;
}

FsTreeNode* FsTree::getNode(int32_t index) {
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

int32_t FsTree::findOrAddDirectory(const SimpleFsPath& path) {
  for (uint32_t i = 0; i < nodes_.getCount(); ++i) {
    const SimpleFsPath& p = nodes_.at(i)->path;
    if (p.pathLength != path.pathLength) continue;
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
  if (nodes_.getCount() == 0) {
    SimpleFsPath empty;
    empty.assign(nullptr);
    if (findOrAddDirectory(empty) < 0) return false;
  }
  return true;
}
