#pragma once
// Deleting a folder and everything below it through descriptors.
//
// Links are never followed and no other mount is entered (bind mounts and
// other devices included): a mount point met inside is left alone and the
// removal reports it. One folder is held open at a time, besides the parent,
// whatever the depth: going down opens the child and lets the folder go;
// going up opens ".." and checks that it is the very folder that was left, so
// that a folder moved away meanwhile stops the removal there instead of
// leading it elsewhere.
//
// Blocks on the file system; any thread.

#include "DravelynPlatform/PinnedItem.h"

#include <string>

namespace dravelyn {

struct Removal {
    int error = 0;            // the first errno met; ESTALE when something was swapped
    bool mountInside = false; // a mount point inside was left alone (error is then EBUSY)
};

// Removes the entry `name` of the open folder `parentFd`, which must still be
// `expected`, and everything below it.
Removal removeTree(int parentFd, const std::string& name, const FileIdentity& expected);

} // namespace dravelyn
