#pragma once
// What a screen reader meets in the disk map's treemap: a list of its tiles,
// each an entry named as its help text says it (the folder or file and its
// size), in the strip's order. The tile the keyboard has chosen is the
// focused entry: each move along the strip, and each folder gone into, is
// news of a newly focused entry, which a reader speaks. An entry asked after
// the treemap shows another folder, or after it went, answers with nothing.
//
// Main thread only.

namespace dravelyn {

class TreemapView;

namespace TreemapAccessible {

// Installs, once per process, the treemap's interface.
void install();

// The tiles were laid out anew: the entries a reader holds for tiles that
// are gone (another folder's) go too.
void tilesChanged(TreemapView* view);

// Tells the bus that the chosen tile is focused, when the treemap has the
// keyboard.
void selectionMoved(TreemapView* view);

} // namespace TreemapAccessible
} // namespace dravelyn
