// The nodes a node-set or a result tree stands for when a page stores it or
// names values with it.
#pragma once

#include <vector>

#include <libxml/xpath.h>

// The nodes in order: a document node (a result tree fragment) and an
// element named like a fragment's root contribute their children instead
// of themselves; namespace nodes, which cannot be copied into a tree, are
// left out. Empty for an object that is neither a node-set nor a tree.
std::vector<xmlNodePtr> storedNodes(xmlXPathObjectPtr value);
