#pragma once
// The one place where each module is bound to its scanner and where the
// scanners' thresholds, day counts, depth limit and switches are fixed. These
// are constants of the program; nothing changes them.
//
// Each call makes a new scanner owned by the caller, sharing nothing with any
// other. Scanners whose default folders depend on which folders exist test
// that here, on the caller's thread. No state: callable from any thread.

#include "DravelynCore/Scanning/Scanner.h"

#include <memory>

namespace dravelyn::ScannerFactory {

// The configured scanner of `kind`; its kind() is `kind`.
std::unique_ptr<Scanner> makeScanner(ModuleKind kind);

// The same scanner, made only when its scan starts, on the thread of the
// scan: making one reads which of the user's folders exist and where they
// lead, which the main thread never waits for. Making this one touches
// nothing.
std::unique_ptr<Scanner> makeScannerWhenScanning(ModuleKind kind);

} // namespace dravelyn::ScannerFactory
