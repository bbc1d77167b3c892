#include "tls_library.h"

#ifdef VELMORA_OPENSSL_EXIT_CONTROL
#include <QLibrary>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>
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
    //
    // The library is the one Qt's TLS backend loads when TLS is first needed; it is looked
    // up then, not linked, so that a run that never speaks TLS (the sign-in screen) does not
    // load it.
    static const bool done = [] {
        QLibrary crypto(QStringLiteral("crypto"), OPENSSL_VERSION_MAJOR);
        const auto init =
            reinterpret_cast<decltype(&OPENSSL_init_crypto)>(crypto.resolve("OPENSSL_init_crypto"));
        return init && init(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    }();
    Q_UNUSED(done);
#endif
}
