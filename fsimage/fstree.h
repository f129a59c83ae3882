// The directory tree that a builder derives from its entries' paths. A
// directory exists only because some entry's path runs through it, so an
// empty directory cannot be made.
#pragma once

#include <stdint.h>

#include "base/dynarray.h"
#include "fsimage/builder.h"

// A child of a directory node: a file of the entry table or a directory node.
struct FsTreeChildRef {
  enum Kind : uint32_t { kEntry = 0, kNode = 1 };
  uint32_t kind;
  uint32_t index;
};

struct FsTreeNode {
  SimpleFsPath path;        // empty for the root
  uint32_t extentLocation;  // filled by the builder that writes the directory
  uint32_t extentSize;
  int32_t parent;           // -1 for the root
  int32_t directoryCount;   // direct subdirectories
  int32_t fileCount;        // direct files
  // Every directory created anywhere below, plus every file lying in one of
  // the subdirectories at any depth.
  int32_t nestedCount;
  int32_t fileCount2;       // always equals fileCount
  CADynArray<FsTreeChildRef>* children;  // owned by the tree
};

// The key under which one file system's readers look a name up: two names of
// one directory whose keys are equal are one name to those readers. Writes at
// most capacity units of key for name (UTF-16, length units) and returns the
// key's length; -1 when the file system cannot store the name at all.
typedef int32_t (*FsNameKey)(const wchar_t* name, int32_t length, wchar_t* key,
                             int32_t capacity, void* context);

// Outcome of FsTree::checkNames.
enum FsNameCheck : uint32_t {
  kNamesDistinct = 0,     // every directory's children are told apart
  kNamesEqual = 1,        // two children of one directory have equal keys
  kNameNotStorable = 2,   // the key refused a name
  kNameCheckNoMemory = 3,
};

// Where FsTree::checkNames stopped: the directory node and the children.
struct FsNameClash {
  int32_t node;
  FsTreeChildRef first;   // the earlier child in the directory's order
  FsTreeChildRef second;  // the later one; equals first for a refused name
};

class FsTree {
 public:
  enum SortMode : int32_t {
    kInsertionOrder = 0,
    kSortByUnits = 1,     // UTF-16 units, unsigned, no case mapping
    kSortByEncoded = 2,   // 8-bit text made with the tree's code, upper-cased
  };

  // entries is the owning builder's table; the tree only reads it.
  FsTree(const CADynArray<SimpleFsEntry>& entries, SortMode mode, uint32_t code = 0);
  ~FsTree();
  FsTree(const FsTree&) = delete;
  FsTree& operator=(const FsTree&) = delete;

  // Rebuilds the tree from the entry table: every file entry with a non-empty
  // name goes into its parent directory, created as needed. The tree of an
  // empty table is the root alone. False when memory ran out (the tree is
  // then incomplete and must not be used).
  bool rebuild();
  // Frees every node; no root.
  void clear();

  // The node with that path, created with its parents when missing. Paths
  // match exactly unless the tree is case-insensitive. Returns the node index
  // or -1.
  int32_t findOrAddDirectory(const SimpleFsPath& path);

  // Adds a child reference to a node, keeping the children sorted unless the
  // mode is insertion order; updates the file counts. False on memory failure.
  bool addChild(int32_t node, FsTreeChildRef child, const SimpleFsPath& childPath);

  // Whether every directory's children, files and subdirectories alike, have
  // keys of their own (so a file and a folder of one name clash too) and key
  // accepts every name. A builder that wrote both would give a reader one
  // name for two entries, and one of them would be lost. clash (may be null)
  // tells where the check stopped.
  FsNameCheck checkNames(FsNameKey key, void* context, FsNameClash* clash) const;

  // -1 means the root; null for an index not below the node count.
  FsTreeNode* getNode(int32_t index);
  const FsTreeNode* getNode(int32_t index) const;
  // The path of the entry or node a child reference names; null when invalid.
  const SimpleFsPath* resolveChild(FsTreeChildRef child) const;

  int32_t getRootIndex() const { return root_; }
  uint32_t getNodeCount() const { return nodes_.getCount(); }
  SortMode getSortMode() const { return mode_; }

  // For file systems whose names ignore case: directory paths that differ only
  // in case (or in the kind of separator) then name one node, the first one
  // created. Off by default.
  void setCaseInsensitive(bool on) { caseInsensitive_ = on; }

 private:
  SortMode mode_;
  uint32_t code_;
  const CADynArray<SimpleFsEntry>& entries_;
  CADynArray<FsTreeNode> nodes_;
  int32_t root_;
  bool caseInsensitive_ = false;
};
