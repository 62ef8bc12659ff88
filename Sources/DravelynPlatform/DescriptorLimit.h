#pragma once
// How many files this process may hold open at once.
//
// A desktop session starts programs with a soft limit of 1,024 descriptors
// and a far higher hard one; neither Qt nor the C library raises it. Reading
// the processes of a busy session, walking deep folders and hashing files
// on several threads at once may each need many, so the program raises the
// soft limit to the hard one when it starts. Plain POSIX; call it before
// any thread starts.

namespace dravelyn::DescriptorLimit {

// Raises the soft limit on open files to the hard limit. False when it could
// not be read or changed (it is then left as it was).
bool raiseToHardLimit();

} // namespace dravelyn::DescriptorLimit
