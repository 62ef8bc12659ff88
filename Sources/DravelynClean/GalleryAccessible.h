#pragma once
// What a screen reader meets in the similar-images gallery: a list of the
// cards, each a group named by its title and size that holds its photos, so
// that a reader walking the photos hears a card's title as it enters it. A
// photo is a check box of its own, named by its file name and size and
// saying "Keep" while it is kept (checked = chosen for removal); its toggle
// action chooses or keeps it, as its round button does. The lines the
// delegate paints (a card's foot among them) are not objects.
//
// The bus hears where the keyboard's ring is: a photo becomes the focused
// object as the ring reaches it. An interface asked after the gallery
// changed or went away answers with nothing.
//
// Main thread only.

namespace dravelyn {

class GalleryView;

namespace GalleryAccessible {

// Installs, once per process, the gallery's interfaces.
void install();

// Tells the bus that the ring is on the view's current photo, when the view
// has the keyboard.
void currentMoved(GalleryView* view);

// Tells a listening reader that a photo was chosen or kept (`position` in
// the module's items).
void photoToggled(GalleryView* view, int position);

} // namespace GalleryAccessible
} // namespace dravelyn
