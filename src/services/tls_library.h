#pragma once

// The process-wide side of TLS.
namespace TlsLibrary {

// Keeps the TLS library's process-wide state until the process ends, instead of letting the
// library free it from an exit handler. Call just before the first certificate is read or
// the first connection made (it loads the library): the library's first initialisation
// decides, and Qt initialises it on first use. Later calls do nothing.
void keepStateUntilExit();

} // namespace TlsLibrary
