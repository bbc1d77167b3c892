#include "tls_library.h"

#ifdef VELMORA_OPENSSL_EXIT_CONTROL
#include <openssl/crypto.h>
#endif

void TlsLibrary::keepStateUntilExit()
{
#ifdef VELMORA_OPENSSL_EXIT_CONTROL
    // QNetworkAccessManager speaks TLS on a worker thread of its own. Deleting the manager
    // stops that thread and waits for it, but OpenSSL's per-thread state is freed by the
    // thread's exit handlers, which can still be running when a short command (`velmoravpn
    // login`) has already returned from main(). OpenSSL's own exit handler would then free
    // the same state from the main thread: a double free or a crash as the command ends,
    // after it has printed its result. Left alone, the state goes back with the process.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
#endif
}
